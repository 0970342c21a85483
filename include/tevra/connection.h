/* Connection, login and message transport. */
#ifndef TEVRA_CONNECTION_H
#define TEVRA_CONNECTION_H

#include <netinet/in.h>
#include <sys/time.h>

#include <tevra/bytes_buf.h>
#include <tevra/data_object.h>
#include <tevra/export.h>
#include <tevra/grix_env.h>
#include <tevra/msg_header.h>
#include <tevra/rc_comm.h>

TEVRA_BEGIN_C

/* Default port of a grid server. */
#define TEVRA_DEFAULT_PORT 1247

/* Opens a connection and runs the start-up exchange. Returns null on
 * failure, with errMsg (when given) holding the status and a message. */
TEVRA_EXPORT rcComm_t* rcConnect(const char* host, int port, const char* userName, const char* zone, int reconnFlag,
                                 rErrMsg_t* errMsg);
/* As rcConnect with a proxy user and a client user (proxy first). */
TEVRA_EXPORT rcComm_t* _rcConnect(const char* host, int port, const char* proxyUserName, const char* proxyZone,
                                  const char* clientUserName, const char* clientZone, rErrMsg_t* errMsg,
                                  int connectCnt, int reconnFlag);
/* Logs in with the scheme of the environment (null: "native"); 0 on success. */
TEVRA_EXPORT int clientLogin(rcComm_t* conn, const char* context, const char* scheme);
/* Sends the disconnect message, closes and frees the connection. */
TEVRA_EXPORT int rcDisconnect(rcComm_t* conn);
/* Connects and logs in to newHost with the environment's settings; on
 * success the old connection is closed and *connPtr replaced. */
TEVRA_EXPORT int rcReconnect(rcComm_t** connPtr, char* newHost, grixEnv* env, int reconnFlag);
/* Moves the connection to the server that holds the object's resource, as
 * the server names it (host for put, or for get when oprType is 2); the
 * connection stays when that is the host it reaches already. */
TEVRA_EXPORT int redirectConnToRescSvr(rcComm_t** connPtr, dataObjInp_t* dataObjInp, grixEnv* env, int reconnFlag);

/* Reconnection hooks around every exchange. */
TEVRA_EXPORT int cliChkReconnAtSendStart(rcComm_t* conn);
TEVRA_EXPORT int cliChkReconnAtSendEnd(rcComm_t* conn);
TEVRA_EXPORT int cliChkReconnAtReadStart(rcComm_t* conn);
TEVRA_EXPORT int cliChkReconnAtReadEnd(rcComm_t* conn);
/* Greater than 0 when the connection was switched. */
TEVRA_EXPORT int cliSwitchConnect(rcComm_t* conn);

/* Byte-exact socket I/O: the count moved, or a negative code. */
TEVRA_EXPORT int myRead(int sock, void* buf, int len, int* bytesRead, struct timeval* tv);
TEVRA_EXPORT int myWrite(int sock, const void* buf, int len, int* bytesWritten);

/* Opens a portal stream and presents the cookie; the socket or negative. */
TEVRA_EXPORT int connectToRhostPortal(const char* host, int port, int cookie, int windowSize);
/* Fills localAddr with the socket's local address; its port number, or a
 * negative code. */
TEVRA_EXPORT int setLocalAddr(int sock, struct sockaddr_in* localAddr);
TEVRA_EXPORT int mySockClose(int sock);

TEVRA_END_C

#endif
