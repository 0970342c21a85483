/* The client connection record and the records it embeds.
 *
 * A connection is created by rcConnect() and released only by
 * rcDisconnect(); the fields below are shared by the request engine, the
 * transfer code and the SSL layer. */
#ifndef TEVRA_RC_COMM_H
#define TEVRA_RC_COMM_H

#include <stdint.h>

#include <tevra/error_stack.h>
#include <tevra/export.h>
#include <tevra/limits.h>
#include <tevra/protocol.h>

TEVRA_BEGIN_C

struct ssl_ctx_st; /* OpenSSL's SSL_CTX */
struct ssl_st;     /* OpenSSL's SSL */
struct thread_context;

/* What the server tells about itself at start-up ("Version_PI").
 * reconnPort > 0 allows a switch of connection. */
typedef struct Version {
    int status;
    char relVersion[NAME_LEN];
    char apiVersion[NAME_LEN];
    int reconnPort;
    char reconnAddr[LONG_NAME_LEN];
    int cookie;
} version_t;

typedef struct UserInfo {
    char userName[NAME_LEN];
    char zone[NAME_LEN];
    char authScheme[NAME_LEN];
    int privLevel;
} userInfo_t;

/* Transfer statistics of the last transfer ("TransferStat_PI"). */
typedef struct TransferStat {
    int numThreads;
    int flags;
    int64_t bytesWritten;
} transferStat_t;
typedef transferStat_t TransferStat;

#define MIN_RESTART_SIZE 67108864LL  /* restart kept only for files above 64 MiB */
#define RESTART_FILE_UPDATE_SIZE 33554432LL /* checkpoint every 32 MiB */

typedef struct FileRestartSegment {
    int64_t len;
    int64_t offset;
} fileRestartSegment_t;

/* The state of one resumable transfer; the restart file holds it packed
 * with "FileRestartInfo_PI" in the XML protocol. */
typedef struct FileRestartInfo {
    char fileName[MAX_NAME_LEN];
    char objPath[MAX_NAME_LEN];
    int numSeg;
    int status;
    int64_t fileSize;
    fileRestartSegment_t dataSeg[MAX_RESTART_SEGMENTS];
} FileRestartInfo;
typedef FileRestartInfo fileRestartInfo_t;

#define FILE_RESTART_ON 1

typedef struct FileRestart {
    int flags;
    int64_t writtenSinceUpdated;
    char infoFile[MAX_NAME_LEN];
    FileRestartInfo info;
} FileRestart;
typedef FileRestart fileRestart_t;

/* Progress of a utility run, shown through gGuiProgressCB. */
typedef struct OperProgress {
    int oprType;
    int flag;
    int64_t totalNumFiles;
    int64_t totalFileSize;
    int64_t totalNumFilesDone;
    int64_t totalFileSizeDone;
    char curFileName[MAX_NAME_LEN];
    int64_t curFileSize;
    int64_t curFileSizeDone;
} operProgress_t;

typedef struct RcComm {
    TevraProtocol protocol; /* packing protocol of request and reply bodies */
    char host[NAME_LEN];
    int sock;
    int portNum;
    int loggedIn;
    userInfo_t proxyUser;
    userInfo_t clientUser;
    version_t* svrVersion;
    rError_t* rError;
    int flag;
    transferStat_t transStat;
    int apiInx; /* API number of the exchange in progress */
    int status;
    int windowSize;
    int reconnectFlag;
    int reconnectedSock;
    int clientState;
    int agentState;
    struct thread_context* thread_ctx; /* holds the lock around a switch */
    operProgress_t operProgress;
    char negotiation_results[MAX_NAME_LEN];
    unsigned char shared_secret[SHARED_SECRET_LEN];
    int key_size;
    int salt_size;
    int num_hash_rounds;
    char encryption_algorithm[NAME_LEN];
    int ssl_on;
    struct ssl_ctx_st* ssl_ctx;
    struct ssl_st* ssl;
    FileRestart fileRestart;
    /* 0, or the code of a failure part-way through an exchange (a reply that
     * timed out or broke off, a request that did not go out whole). The
     * stream is then out of step: every later request on the connection
     * fails at once with SYS_CONNECTION_BROKEN. */
    int broken;
    /* 0, or the code of the last failure of the local side of a put or get
     * on the connection: a local file, or standard output, that could not be
     * opened, read, written, flushed or closed. A caller tells it from a
     * failure the server reported with the same code. Cleared when a put or
     * get starts. */
    int localFailure;
} rcComm_t;
typedef rcComm_t RcComm;

/* The server-side connection record, as far as the shared network and SSL
 * code needs it; the reference server keeps its own state beside it. */
typedef struct RsComm {
    TevraProtocol protocol;
    char host[NAME_LEN];
    int sock;
    userInfo_t proxyUser;
    userInfo_t clientUser;
    rError_t rError;
    char negotiation_results[MAX_NAME_LEN];
    unsigned char shared_secret[SHARED_SECRET_LEN];
    int key_size;
    int salt_size;
    int num_hash_rounds;
    char encryption_algorithm[NAME_LEN];
    int ssl_on;
    struct ssl_ctx_st* ssl_ctx;
    struct ssl_st* ssl;
} rsComm_t;
typedef rsComm_t RsComm;

/* Error record of rcConnect(). */
typedef rErrMsg_t rErrMsg;

TEVRA_END_C

#endif
