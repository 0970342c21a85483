/* The sending end of a UDP blast: a chunk in memory or a file, blast after
 * blast until the receiver's bitmap is full; and the server-role set-up,
 * where the sender listens for the receiver's control connection.
 *
 * The record is named struct QUANTAnet_rbudpSender_c: the operation of the
 * same name sets one up for the server role. */
#ifndef TEVRA_UDP_BLAST_RBUDP_SENDER_H
#define TEVRA_UDP_BLAST_RBUDP_SENDER_H

#include "udp_blast/rbudp_base.h"

TEVRA_BEGIN_C

struct QUANTAnet_rbudpSender_c {
    QUANTAnet_rbudpBase_c rbudpBase;
};
typedef struct QUANTAnet_rbudpSender_c rbudpSender_t;

/* Sends size bytes of buffer. 0 once the receiver has every packet;
 * SYS_UDP_TRANSFER_ERR - errno after RBUDP_MAX_STALLED_BLASTS blasts without
 * fewer missing packets, after too many failed sends in a blast, or when the
 * end signal cannot be written or the bitmap arrives short; minus errno
 * (-1) when the bitmap cannot be read; SYS_MALLOC_ERR. */
int sendBuf(struct QUANTAnet_rbudpSender_c* sender, void* buffer, int size, int sendRate, int packetSize);
/* Prepares one chunk: packet layout, rate, bitmap and the missing list of
 * every packet. sendRate <= 0 and a packet size outside
 * 1..RBUDP_MAX_PAYLOAD take the defaults. 0 or SYS_MALLOC_ERR. */
int initSendRudp(struct QUANTAnet_rbudpSender_c* sender, void* buffer, int size, int sendRate, int packetSize);
/* One blast of the missing list at the send rate. 0, SYS_MALLOC_ERR or
 * SYS_UDP_TRANSFER_ERR - errno after RBUDP_MAX_SEND_FAILURES failed sends. */
int udpSend(struct QUANTAnet_rbudpSender_c* sender);
/* Sends the size (8 bytes, network order) on the control connection, then
 * the file in chunks of at most RBUDP_MAX_CHUNK bytes. */
int sendfileByFd(struct QUANTAnet_rbudpSender_c* sender, int sendRate, int packetSize, int fd);
/* Opens fileName and sends it; a null name is refused (-1). */
int rbSendfile(struct QUANTAnet_rbudpSender_c* sender, int sendRate, int packetSize, char* fileName);
/* Closes the UDP socket and, unless the control connection is reused, the
 * control and listening sockets. Descriptors of 0 or less are left alone. */
int sendClose(struct QUANTAnet_rbudpSender_c* sender);

/* ---- Server role ---- */

/* A zeroed record for a sender that listens on TCP port and sends from UDP
 * port to the receiver's port + 1. */
void QUANTAnet_rbudpSender_c(struct QUANTAnet_rbudpSender_c* sender, int port);
/* A sender on someone else's control connection, sending from and to
 * udpPort. */
void QUANTAnet_rbudpSender_reuse(struct QUANTAnet_rbudpSender_c* sender, int tcpSocket, int udpPort);
int openSession(struct QUANTAnet_rbudpSender_c* sender, char* host);
int listenAndInit(struct QUANTAnet_rbudpSender_c* sender);
int initSender(struct QUANTAnet_rbudpSender_c* sender, char* host);
/* UDP socket with address reuse bound to the local UDP port, sending to
 * host and the remote UDP port. 0 or minus errno. */
int connectUDP(QUANTAnet_rbudpBase_c* base, char* host);
/* Connects to host and the TCP port, retrying for up to 5 seconds. */
int connectTCP(QUANTAnet_rbudpBase_c* base, char* host);
int initTCPServer(QUANTAnet_rbudpBase_c* base);
int listenTCPServer(QUANTAnet_rbudpBase_c* base);
/* Waits for one byte on the control connection, then sends what fd yields
 * in pieces of bufSize bytes, each announced by its length (8 bytes,
 * network order); a length of 0 ends the stream. */
int sendstream(struct QUANTAnet_rbudpSender_c* sender, int fd, int sendRate, int packetSize, int bufSize);

TEVRA_END_C

#endif
