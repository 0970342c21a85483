/* Reliable blast UDP: the record both ends share and the operations on it.
 *
 * One TCP control connection and one UDP data socket carry a file. The
 * sender blasts every packet of a chunk over UDP at a fixed rate, sends an
 * 8-byte end signal over TCP and reads back a bitmap of the packets that
 * arrived; it blasts the missing ones again until the bitmap is full.
 * docs/protocol.md ("UDP blast") has the wire format.
 *
 * Operations return an int: 0 or a count on success, negative on failure.
 * Nothing here ends the process or reads a file name from the peer. */
#ifndef TEVRA_UDP_BLAST_RBUDP_BASE_H
#define TEVRA_UDP_BLAST_RBUDP_BASE_H

#include <stdint.h>

#include <netinet/in.h>
#include <sys/time.h>

#include <tevra/export.h>

TEVRA_BEGIN_C

#define RBUDP_DEFAULT_SEND_RATE 600000 /* kilobits per second */
#define RBUDP_DEFAULT_PACKET_SIZE 8192 /* payload bytes of a datagram */
#define RBUDP_MAX_PAYLOAD 65503        /* largest IPv4 datagram less the header */
#define RBUDP_HEADER_SIZE 4
#define RBUDP_SOCK_BUF_SIZE 8388608
#define RBUDP_MAX_CHUNK 1610612736 /* 1.5 GiB, page aligned */
#define RBUDP_MAX_SEND_FAILURES 1000
#define RBUDP_MAX_STALLED_BLASTS 10
#define RBUDP_END_SIGNAL_LEN 8
#define RBUDP_SIZE_LEN 8

/* Sent over TCP after every blast: the blast counter in the sender's byte
 * order, then "EEE" and a NUL. */
typedef struct RbudpEndSignal {
    int32_t blastCount;
    char mark[4];
} rbudpEndSignal_t;

typedef struct QUANTAnet_rbudpBase_c {
    char* mainBuffer;          /* start of the chunk being sent */
    int dataSize;              /* bytes in the chunk */
    int sendRate;              /* kilobits per second */
    int payloadSize;           /* data bytes per packet */
    int headerSize;            /* RBUDP_HEADER_SIZE */
    int packetSize;            /* payloadSize + headerSize */
    int totalNumberOfPackets;  /* packets in the chunk */
    int remainNumberOfPackets; /* packets to send in the next blast */
    int lastPayloadSize;       /* data bytes of the last packet */
    int usecsPerPacket;        /* payloadSize * 8 * 1000 / sendRate */
    int udpSockBufSize;
    int verbose;               /* > 0 loss report, > 1 every trace line */
    int isReuse;               /* the TCP connection is someone else's */
    int udpSockfd;
    int listenfd;              /* server role only */
    int tcpSockfd;             /* the control connection */
    int tcpPort;
    int localUdpPort;
    int remoteUdpPort;
    int peerSwapped;           /* peer sequence numbers are in the other byte order */
    struct sockaddr_in udpServerAddr; /* for sendto; IP 0: the socket is connected */
    int64_t* hashTable;        /* sequence numbers to send in the next blast */
    unsigned char* errorBitmap;
    int sizeofErrorBitmap;     /* totalNumberOfPackets / 8 + 2 */
    int isFirstBlast;
    rbudpEndSignal_t endOfUdp;
    int packetHeader;          /* sequence number of the packet being sent */
    /* Fault injection for tests, never set by the client: drops about this
     * percentage of the datagrams sent or received. */
    int lossPercent;
    uint32_t lossState;
} QUANTAnet_rbudpBase_c;

/* UDP socket bound to the local UDP port (0: any free one) and connected to
 * host and the remote UDP port; its buffers set to udpSockBufSize. 0, or
 * minus errno (-1 when errno is 0). */
int passiveUDP(QUANTAnet_rbudpBase_c* base, char* host);

/* Resolves a host name or dotted address; 0 or -1. */
int load_in_addr_from_hostname(const char* host, struct in_addr* address);

/* Read or write n bytes on a socket, waiting at most the peer time-out for
 * each step. readn returns n, the count before the end of the stream, or -1
 * (errno ETIMEDOUT when the peer stayed silent); writen returns n or the
 * failing call's result (0 or -1). */
int readn(int fd, char* buf, int n);
int writen(int fd, char* buf, int n);

/* Microseconds since *tv, which then holds the current time. */
int64_t reportTime(struct timeval* tv);
/* Sets both buffers of sock to size when size > 0; prints them when verbose. */
int checkbuf(int sock, int size, int verbose);

/* Receiver side: an empty bitmap of the chunk whose packet count is set,
 * with the bits past the last packet set. */
void initErrorBitmap(QUANTAnet_rbudpBase_c* base);
/* Marks packet seq arrived; a number outside the chunk is ignored. */
void updateErrorBitmap(QUANTAnet_rbudpBase_c* base, int64_t seq);
/* A received sequence number in host order, or -1 when it names no packet
 * of the chunk in either byte order. The first number that is valid only
 * byte-swapped flips the peer byte order flag. */
int ptohseq(QUANTAnet_rbudpBase_c* base, int seq);
int swab32(int value);

/* Sender side: rebuilds the missing list from the peer's bitmap (packets
 * below the total only) and returns its length; sets byte 0 when none is
 * missing. */
int updateHashTable(QUANTAnet_rbudpBase_c* base);

uint64_t rb_htonll(uint64_t value);
uint64_t rb_ntohll(uint64_t value);
/* Both UDP buffers to RBUDP_SOCK_BUF_SIZE; 0 or -1. */
int setUdpSockOpt(int sock);
void setverbose(QUANTAnet_rbudpBase_c* base, int verbose);
/* The formatted text and a newline on standard error. */
void TRACE_DEBUG(const char* format, ...) __attribute__((format(printf, 1, 2)));

TEVRA_END_C

#ifdef __cplusplus
#include <chrono>
#include <cstdint>

namespace tevra::udp_blast {

// Longest silence of the peer a transfer waits through (default 60 s).
std::chrono::milliseconds peer_timeout();
void set_peer_timeout(std::chrono::milliseconds timeout);

// Largest chunk of a file; RBUDP_MAX_CHUNK unless a test sets a smaller
// multiple of the page size. Both ends of a transfer must agree on it.
int64_t chunk_limit();
void set_chunk_limit(int64_t bytes);

// The payload size to use: requested when it is 1..RBUDP_MAX_PAYLOAD, else
// the default.
int settle_payload_size(int64_t requested);

// A socket of type (SOCK_DGRAM or SOCK_STREAM) bound to port on every
// address (port 0: any free one), with SO_REUSEADDR when reuse is set. The
// socket, or minus errno (-1) after perror with what failed.
int bound_socket(int type, int port, bool reuse);

// Whether the loss filter of base drops the next datagram.
bool drop_datagram(QUANTAnet_rbudpBase_c* base);

// Packet count and size of the last packet of a chunk.
struct chunk_layout {
    int64_t packets = 0;
    int last_payload = 0;
};
chunk_layout layout_of(int64_t size, int payload);

// The sequence number a received datagram names, or -1 when the datagram is
// junk: wrong length for that packet or a number outside the chunk in both
// byte orders. Flips the byte order flag only for a datagram that is valid
// byte-swapped.
int64_t accept_sequence(QUANTAnet_rbudpBase_c* base, int32_t raw, int payload_len);

} // namespace tevra::udp_blast
#endif

#endif
