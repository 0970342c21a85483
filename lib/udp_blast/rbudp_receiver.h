/* The receiving end of a UDP blast: reads the file size from the control
 * connection, takes the datagrams of each chunk, answers every end signal
 * with the bitmap of what arrived and writes the file. */
#ifndef TEVRA_UDP_BLAST_RBUDP_RECEIVER_H
#define TEVRA_UDP_BLAST_RBUDP_RECEIVER_H

#include "udp_blast/rbudp_base.h"

TEVRA_BEGIN_C

typedef struct QUANTAnet_rbudpReceiver_c {
    QUANTAnet_rbudpBase_c rbudpBase;
} QUANTAnet_rbudpReceiver_c;

/* Receives into destName (created or truncated, mode 0640). origName must be
 * null: the sender decides what it sends. 0, or SYS_INVALID_INPUT_PARAM,
 * UNIX_FILE_OPEN_ERR - errno, or a failure of getfileByFd. */
int getfile(QUANTAnet_rbudpReceiver_c* receiver, char* origName, char* destName, int packetSize);
/* Receives into fd at offsets from 0 (a descriptor that cannot seek, such as
 * a pipe, gets each chunk in order once it is complete). packetSize outside
 * 1..RBUDP_MAX_PAYLOAD takes the default; the sender must use the same.
 * 0, or SYS_UDP_TRANSFER_ERR - errno for a sender that breaks the protocol
 * (a negative size, a bad end signal, a closed control connection) or stays
 * silent past the peer time-out (ETIMEDOUT), UNIX_FILE_WRITE_ERR - errno,
 * SYS_MALLOC_ERR. */
int getfileByFd(QUANTAnet_rbudpReceiver_c* receiver, int fd, int packetSize);
/* Closes the UDP socket and, unless reused, the control connection. */
int recvClose(QUANTAnet_rbudpReceiver_c* receiver);

TEVRA_END_C

#ifdef __cplusplus
namespace tevra::udp_blast {

// getfileByFd that also refuses an announced size other than expected_size
// (when that is 0 or more) and reports the size through received.
int receive_file(QUANTAnet_rbudpReceiver_c* receiver, int fd, int packetSize, int64_t expected_size,
                 int64_t* received);

} // namespace tevra::udp_blast
#endif

#endif
