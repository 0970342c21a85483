/* SSL sessions on a connection and the message framing over them.
 *
 * A connection switches to TLS with sslStart (asking the server with API
 * 1100) and back with sslEnd (API 1101); a negotiated connection runs over
 * TLS from its start-up on. While TLS is on, the connection's negotiation
 * result is CS_NEG_USE_SSL and the network factory hands out ssl_objects.
 *
 * Codes: -2102000 context, session or server-name set-up failed; -2103000
 * handshake failed; -2104000 shutdown incomplete; -2105000 the server's
 * certificate failed the host-name check; -115000 a read timed out before
 * any byte came; -116000 - errno waiting for the socket failed. */
#ifndef TEVRA_SSL_H
#define TEVRA_SSL_H

#include <sys/time.h>

#include <tevra/bytes_buf.h>
#include <tevra/export.h>
#include <tevra/msg_header.h>
#include <tevra/protocol.h>
#include <tevra/rc_comm.h>

TEVRA_BEGIN_C

struct ssl_ctx_st;
struct ssl_st;
struct x509_store_ctx_st;

/* Client side. sslStart on a connection already on TLS sends nothing and
 * returns 0; sslEnd on a plain one likewise. A start that fails after the
 * server agreed leaves the connection unusable (rcComm_t.broken): its stream
 * can no longer be read as either TLS or plain messages. */
TEVRA_EXPORT int sslStart(rcComm_t* conn);
TEVRA_EXPORT int sslEnd(rcComm_t* conn);

/* Server side: accepts TLS on conn->sock. A context the caller put in
 * conn->ssl_ctx is used (and referenced), else one is made from the
 * environment's chain, key and DH files. sslShutdown ends the session and
 * releases both. */
TEVRA_EXPORT int sslAccept(rsComm_t* conn);
TEVRA_EXPORT int sslShutdown(rsComm_t* conn);

/* Byte-exact loops. The counters and the time-out may be null. sslRead
 * returns the bytes read or -115000 / -116000 - errno; sslWrite the bytes
 * written. */
TEVRA_EXPORT int sslRead(int sock, void* buffer, int length, int* bytesRead, struct timeval* timeout,
                         struct ssl_st* ssl);
TEVRA_EXPORT int sslWrite(const void* buffer, int length, int* bytesWritten, struct ssl_st* ssl);

/* The message framing of plain connections, over a TLS session. A body part
 * that does not go out whole gives -5000 - errno; a byte-stream buffer whose
 * storage is smaller than the part gives -11000 and stays the caller's. */
TEVRA_EXPORT int sslReadMsgHeader(int sock, msgHeader_t* header, struct timeval* timeout, struct ssl_st* ssl);
TEVRA_EXPORT int sslReadMsgBody(int sock, msgHeader_t* header, bytesBuf_t* structBBuf, bytesBuf_t* bsBBuf,
                                bytesBuf_t* errorBBuf, TevraProtocol protocol, struct timeval* timeout,
                                struct ssl_st* ssl);
TEVRA_EXPORT int sslWriteMsgHeader(msgHeader_t* header, struct ssl_st* ssl);
TEVRA_EXPORT int sslSendGrixMsg(const char* messageType, bytesBuf_t* structBBuf, bytesBuf_t* bsBBuf,
                                bytesBuf_t* errorBBuf, int info, TevraProtocol protocol, struct ssl_st* ssl);

/* Building blocks. sslInit makes a context (with a certificate chain and
 * key for a server, both null for a client) or returns null;
 * sslInitSocket a session on sock; sslPostConnectionCheck returns 1 when the
 * peer passes the host-name check the settings ask for, else 0 or a negative
 * code; sslLoadDHParams 0 or -1; get_dh2048 the built-in 2048-bit group
 * (an EVP_PKEY the caller frees) or null. */
TEVRA_EXPORT struct ssl_ctx_st* sslInit(const char* certificateChainFile, const char* keyFile);
TEVRA_EXPORT struct ssl_st* sslInitSocket(struct ssl_ctx_st* context, int sock);
TEVRA_EXPORT int sslPostConnectionCheck(struct ssl_st* ssl, const char* host);
TEVRA_EXPORT int sslLoadDHParams(struct ssl_ctx_st* context, const char* file);
TEVRA_EXPORT int sslVerifyCallback(int ok, struct x509_store_ctx_st* store);
TEVRA_EXPORT void sslLogError(const char* text);
TEVRA_EXPORT void* get_dh2048(void);

TEVRA_END_C

#endif
