// Operations both ends of a UDP blast share: sockets, control-connection
// I/O, the bitmap and the sequence numbers.
#include "udp_blast/rbudp_base.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <endian.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tevra/log.h>

namespace tevra::udp_blast {

namespace {

// Atomic, so a timeout set on one thread is seen by transfers running on others.
std::atomic<int64_t> peer_timeout_ms{60000};
std::atomic<int64_t> chunk_limit_bytes{RBUDP_MAX_CHUNK};

int timeout_ms()
{
    // Capped at one day so the value fits the int that poll takes; set_peer_timeout keeps it at
    // least 1 ms, so poll never gets 0 (no wait) or a negative value (wait forever).
    return static_cast<int>(std::min<int64_t>(peer_timeout_ms.load(), 24LL * 3600 * 1000));
}

// Minus errno, or -1 when errno says nothing.
int minus_errno()
{
    return errno != 0 ? -errno : -1;
}

// Waits until fd is ready for events; false (errno ETIMEDOUT on a time-out)
// when it does not become so.
bool wait_ready(int fd, short events)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // Each retry after EINTR starts a full timeout again.
        const int r = poll(&p, 1, timeout_ms());
        if (r > 0) {
            return true;
        }
        if (r == 0) {
            // poll leaves errno alone on a time-out, so ETIMEDOUT is set here for readn and writen
            // callers to report.
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// The bare sequence number check, with the datagram's payload length when
// one is known (payload_len < 0: any).
bool names_packet(const QUANTAnet_rbudpBase_c* base, int64_t seq, int payload_len)
{
    if (seq < 0 || seq >= base->totalNumberOfPackets) {
        return false;
    }
    if (payload_len < 0) {
        return true;
    }
    // Only the last packet may be short: with 3 packets, payloadSize 8192 and lastPayloadSize 100,
    // seq 2 must carry exactly 100 bytes and seqs 0 and 1 exactly 8192.
    const int expected = seq == base->totalNumberOfPackets - 1 ? base->lastPayloadSize : base->payloadSize;
    return payload_len == expected;
}

int64_t host_sequence(QUANTAnet_rbudpBase_c* base, int32_t raw, int payload_len)
{
    // Once peerSwapped is set, numbers are always swapped and the unswapped form is never tried
    // again until initErrorBitmap clears the flag.
    const int64_t as_is = base->peerSwapped ? swab32(raw) : raw;
    if (names_packet(base, as_is, payload_len)) {
        return as_is;
    }
    // Example: total 5, raw 0x01000000 is far out of range as it stands but is 1 when swapped, so
    // the flag is latched and 1 is returned.
    if (!base->peerSwapped) {
        const int64_t swapped = swab32(raw);
        if (names_packet(base, swapped, payload_len)) {
            base->peerSwapped = 1;
            if (base->verbose > 0) {
                std::fprintf(stderr, "peer has opposite endian-ness to ours, swapping seqno bytes\n");
            }
            return swapped;
        }
    }
    if (base->verbose > 1) {
        std::fprintf(stderr, "Unreasonable RBUDP sequence number %d = %x\n", raw, static_cast<unsigned>(raw));
    }
    return -1;
}

} // namespace

std::chrono::milliseconds peer_timeout()
{
    return std::chrono::milliseconds(peer_timeout_ms.load());
}

void set_peer_timeout(std::chrono::milliseconds timeout)
{
    // Values below 1 ms become 1.
    peer_timeout_ms = std::max<int64_t>(1, timeout.count());
}

int64_t chunk_limit()
{
    return chunk_limit_bytes.load();
}

void set_chunk_limit(int64_t bytes)
{
    const int64_t page = sysconf(_SC_PAGESIZE);
    bytes = std::clamp<int64_t>(bytes, page, RBUDP_MAX_CHUNK);
    // Clamped to [page, RBUDP_MAX_CHUNK], then rounded down to whole pages: with a 4096-byte page,
    // 10000 becomes 8192.
    chunk_limit_bytes = bytes / page * page;
}

int settle_payload_size(int64_t requested)
{
    return requested >= 1 && requested <= RBUDP_MAX_PAYLOAD ? static_cast<int>(requested)
                                                            : RBUDP_DEFAULT_PACKET_SIZE;
}

bool drop_datagram(QUANTAnet_rbudpBase_c* base)
{
    if (base->lossPercent <= 0) {
        return false;
    }
    // Xorshift step on lossState; a zero state is replaced by a fixed seed because zero would stay
    // zero forever.
    uint32_t x = base->lossState != 0 ? base->lossState : 0x9e3779b9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    base->lossState = x;
    // x % 100 lies in 0..99, so lossPercent 100 or more drops every datagram.
    return static_cast<int>(x % 100) < base->lossPercent;
}

chunk_layout layout_of(int64_t size, int payload)
{
    chunk_layout out;
    if (size <= 0 || payload <= 0) {
        out.last_payload = payload;
        return out;
    }
    // Rounds up: size 20000 with payload 8192 gives 3 packets, the last of 3616 bytes; size 16384
    // gives 2 packets with the last full at 8192.
    out.packets = size / payload + (size % payload != 0 ? 1 : 0);
    out.last_payload = size % payload != 0 ? static_cast<int>(size % payload) : payload;
    return out;
}

int bound_socket(int type, int port, bool reuse)
{
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs started with exec.
    const int sock = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        std::perror("socket error");
        return minus_errno();
    }
    if (reuse) {
        const int one = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        std::perror(type == SOCK_DGRAM ? "UDP bind error" : "TCP bind error");
        // The status is taken before close, which could change errno.
        const int status = minus_errno();
        close(sock);
        return status;
    }
    return sock;
}

int64_t accept_sequence(QUANTAnet_rbudpBase_c* base, int32_t raw, int payload_len)
{
    // Unlike ptohseq, this also checks the datagram length against the packet it names.
    return host_sequence(base, raw, payload_len);
}

} // namespace tevra::udp_blast

using tevra::udp_blast::minus_errno;

extern "C" {

int load_in_addr_from_hostname(const char* host, in_addr* address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // Only IPv4 is asked for, and only the first result is used.
    if (!host || getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
        return -1;
    }
    *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

int passiveUDP(QUANTAnet_rbudpBase_c* base, char* host)
{
    const int sock = tevra::udp_blast::bound_socket(SOCK_DGRAM, base->localUdpPort, false);
    if (sock < 0) {
        return sock;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(base->remoteUdpPort));
    // errno is cleared so perror does not print a stale error if the lookup fails without setting
    // it.
    errno = 0;
    if (load_in_addr_from_hostname(host, &remote.sin_addr) != 0) {
        std::perror("can't get host entry");
        close(sock);
        return -1;
    }
    // A connected UDP socket only delivers datagrams from this remote address and port.
    if (connect(sock, reinterpret_cast<sockaddr*>(&remote), sizeof remote) < 0) {
        std::perror("connect() error");
        const int status = minus_errno();
        close(sock);
        return status;
    }
    // udpSockfd is set only on success; every failure path closes the socket.
    base->udpSockfd = sock;
    checkbuf(sock, base->udpSockBufSize, base->verbose);
    return 0;
}

int readn(int fd, char* buf, int n)
{
    int done = 0;
    while (done < n) {
        if (!tevra::udp_blast::wait_ready(fd, POLLIN)) {
            return -1;
        }
        const ssize_t got = read(fd, buf + done, static_cast<size_t>(n - done));
        if (got < 0) {
            // EINTR and EAGAIN go back to poll, which again waits up to the full timeout.
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            // End of stream: the count read so far is returned, which may be below n.
            break;
        }
        done += static_cast<int>(got);
    }
    return done;
}

int writen(int fd, char* buf, int n)
{
    int done = 0;
    bool is_socket = true;
    while (done < n) {
        if (!tevra::udp_blast::wait_ready(fd, POLLOUT)) {
            return -1;
        }
        // send() with MSG_NOSIGNAL: a peer that went away gives an error,
        // not a SIGPIPE.
        const ssize_t put = is_socket ? send(fd, buf + done, static_cast<size_t>(n - done), MSG_NOSIGNAL)
                                      : write(fd, buf + done, static_cast<size_t>(n - done));
        // send fails with ENOTSOCK on a file or pipe; from then on this call uses write.
        if (put < 0 && is_socket && errno == ENOTSOCK) {
            is_socket = false;
            continue;
        }
        if (put < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (put <= 0) {
            return static_cast<int>(put);
        }
        done += static_cast<int>(put);
    }
    return done;
}

int64_t reportTime(struct timeval* tv)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    // The microsecond difference may be negative and the seconds term makes up for it: from
    // 10.900000 s to 11.100000 s is 1000000 - 800000 = 200000.
    const int64_t usecs = (static_cast<int64_t>(now.tv_sec) - tv->tv_sec) * 1000000 + (now.tv_usec - tv->tv_usec);
    *tv = now;
    return usecs;
}

int checkbuf(int sock, int size, int verbose)
{
    int send_was = 0;
    int recv_was = 0;
    socklen_t len = sizeof(int);
    // Returns -1 only when the current sizes cannot be read; later set and get calls do not change
    // the result.
    if (getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &send_was, &len) < 0 ||
        getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &recv_was, &len) < 0) {
        return -1;
    }
    int send_now = send_was;
    int recv_now = recv_was;
    if (size > 0) {
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // Sizes are read back after setting because the kernel may store a value other than the
        // one requested.
        getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &send_now, &len);
        getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &recv_now, &len);
    }
    if (verbose) {
        std::fprintf(stderr, "UDP sockbufsize was %d/%d now %d/%d (send/recv)\n", send_was, recv_was, send_now,
                     recv_now);
    }
    return 0;
}

void initErrorBitmap(QUANTAnet_rbudpBase_c* base)
{
    // Byte 0 is the completion flag; bit k of byte j + 1 stands for packet (j * 8) + k.
    std::memset(base->errorBitmap, 0, static_cast<size_t>(base->sizeofErrorBitmap));
    // Example: total 10 gives a size of 3 and first_past 2, so bits 2..7 of byte 2 are set and
    // only packets 8 and 9 stay clear there; total 16 gives a size of 4, and all of byte 3 is set.
    const int first_past = base->totalNumberOfPackets - (base->sizeofErrorBitmap - 2) * 8;
    for (int k = first_past; k < 8; ++k) {
        base->errorBitmap[base->sizeofErrorBitmap - 1] |= static_cast<unsigned char>(1u << k);
    }
    // Byte-order detection starts over for each chunk.
    base->peerSwapped = 0;
}

void updateErrorBitmap(QUANTAnet_rbudpBase_c* base, int64_t seq)
{
    // Numbers outside the int32 range are rejected before the cast could truncate them into a
    // valid-looking one.
    const int64_t host = seq >= INT32_MIN && seq <= INT32_MAX
                             ? tevra::udp_blast::host_sequence(base, static_cast<int32_t>(seq), -1)
                             : -1;
    if (host < 0) {
        if (base->verbose > 0) {
            std::fprintf(stderr, "sequence number 0x%llx out of range 0..%d\n", static_cast<unsigned long long>(seq),
                         base->totalNumberOfPackets - 1);
        }
        return;
    }
    base->errorBitmap[host / 8 + 1] |= static_cast<unsigned char>(1u << (host % 8));
}

int ptohseq(QUANTAnet_rbudpBase_c* base, int seq)
{
    // No length check here: any in-range number in either byte order is accepted.
    return static_cast<int>(tevra::udp_blast::host_sequence(base, seq, -1));
}

int swab32(int value)
{
    return static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(value)));
}

int updateHashTable(QUANTAnet_rbudpBase_c* base)
{
    int n = 0;
    const int total = base->totalNumberOfPackets;
    // Clear bits are missing packets, listed in ascending order; hashTable needs room for
    // totalNumberOfPackets entries.
    for (int j = 1; j < base->sizeofErrorBitmap; ++j) {
        for (int k = 0; k < 8; ++k) {
            const int seq = (j - 1) * 8 + k;
            if (seq >= total) {
                // Padding bits past the last packet are never listed.
                break;
            }
            if ((base->errorBitmap[j] & (1u << k)) == 0) {
                base->hashTable[n++] = seq;
            }
        }
    }
    if (n == 0) {
        // Only sets the flag; nothing here clears it when packets are missing.
        base->errorBitmap[0] = 1;
    }
    return n;
}

uint64_t rb_htonll(uint64_t value)
{
    return htobe64(value);
}

uint64_t rb_ntohll(uint64_t value)
{
    return be64toh(value);
}

int setUdpSockOpt(int sock)
{
    int size = RBUDP_SOCK_BUF_SIZE;
    int status = 0;
    // Both buffers are attempted even when the first fails; any failure gives -1.
    if (setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) < 0) {
        grixLog(LOG_ERROR, "setsockopt failed on the send buffer in setUdpSockOpt with %d", errno);
        status = -1;
    }
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) < 0) {
        grixLog(LOG_ERROR, "setsockopt failed on the receive buffer in setUdpSockOpt with %d", errno);
        status = -1;
    }
    return status;
}

void setverbose(QUANTAnet_rbudpBase_c* base, int verbose)
{
    base->verbose = verbose;
}

void TRACE_DEBUG(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

} // extern "C"
