/* Moving file contents by reliable blast UDP, when the server's portal
 * description offers a UDP port: one TCP control connection and one UDP
 * data socket, a single stream, never encrypted.
 *
 * The port list's portNum carries both ports of such a portal: the TCP port
 * in its low 16 bits and the UDP port in its high 16 bits (0: no UDP). */
#ifndef TEVRA_UDP_BLAST_H
#define TEVRA_UDP_BLAST_H

#include <tevra/api_structs.h>
#include <tevra/export.h>

TEVRA_BEGIN_C

struct QUANTAnet_rbudpBase_c;

/* The two ports of the portal; 0 for none (or a null list). */
TEVRA_EXPORT int getTcpPortFromPortList(portList_t* thisPortList);
TEVRA_EXPORT int getUdpPortFromPortList(portList_t* thisPortList);

/* Opens the control connection (presenting the cookie) and the UDP socket
 * of base, and tells the server the local UDP port. 0, SYS_INVALID_PORTAL_OPR
 * when the list offers no UDP port, the connection's failure, the UDP
 * socket's failure r as r + SYS_UDP_CONNECT_ERR, or SYS_UDP_CONNECT_ERR. On
 * failure nothing stays open. */
TEVRA_EXPORT int initRbudpClient(struct QUANTAnet_rbudpBase_c* base, portList_t* myPortList);

/* Sends the local file locFilePath (or, when it is null, the descriptor
 * locFd). sendRate (kilobits per second) and packetSize (payload bytes) of
 * 0 or less come from the environment variables "rbudpSendRate" and
 * "rbudpPackSize" when those hold a number of at least 1, else 600000 and
 * 8192. veryVerbose > 0 prints the loss report, > 1 every trace line.
 * 0 or a negative code. */
TEVRA_EXPORT int putFileToPortalRbudp(portalOprOut_t* portalOprOut, char* locFilePath, int locFd, int veryVerbose,
                                      int sendRate, int packetSize);
/* Receives into locFilePath ("-": standard output; null: the descriptor
 * locFd), with packetSize settled as for the put. 0 or a negative code. */
TEVRA_EXPORT int getFileToPortalRbudp(portalOprOut_t* portalOprOut, char* locFilePath, int locFd, int veryVerbose,
                                      int packetSize);

TEVRA_END_C

#endif
