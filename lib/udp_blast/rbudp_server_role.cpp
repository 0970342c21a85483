// The sender as a server: it listens for the receiver's control connection
// and sends to a UDP port derived from its own.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tevra/error_codes.h>
#include <tevra/log.h>

#include "udp_blast/rbudp_sender.h"

namespace {

// Pending connections the listening socket made in initTCPServer may queue.
constexpr int listen_backlog = 5;
// How long connectTCP keeps retrying its connect.
constexpr auto connect_retry_for = std::chrono::seconds(5);

int minus_errno()
{
    return errno != 0 ? -errno : -1;
}

// Reads up to len bytes, fewer only at the end of the input; the count or -1.
ssize_t read_piece(int fd, char* buf, size_t len)
{
    // Loops so that input handed over in small reads still fills the buffer; a read of 0 stops
    // early, so a result of 0 means the input was already at its end.
    size_t have = 0;
    while (have < len) {
        const ssize_t n = read(fd, buf + have, len - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        have += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(have);
}

int announce_length(QUANTAnet_rbudpBase_c* base, int64_t length)
{
    // The length goes out as 8 bytes in network order, as the size does in sendfileByFd; 0, or
    // minus errno when the write comes short.
    uint64_t wire = rb_htonll(static_cast<uint64_t>(length));
    return writen(base->tcpSockfd, reinterpret_cast<char*>(&wire), RBUDP_SIZE_LEN) == RBUDP_SIZE_LEN
               ? 0
               : minus_errno();
}

} // namespace

extern "C" {

void QUANTAnet_rbudpSender_c(struct QUANTAnet_rbudpSender_c* sender, int port)
{
    QUANTAnet_rbudpBase_c* base = &sender->rbudpBase;
    *base = QUANTAnet_rbudpBase_c{};
    // Fields not set below keep the zero of the reset; verbose 2 turns on the trace output of the
    // sending code.
    base->udpSockBufSize = RBUDP_SOCK_BUF_SIZE;
    base->verbose = 2;
    // With port 9000 the sender listens on TCP 9000 and sends from UDP 9000 to UDP 9001.
    base->tcpPort = port;
    base->localUdpPort = port;
    base->remoteUdpPort = port + 1;
    base->isReuse = 0;
    // -1 marks each descriptor as not open, which sendClose's checks pass over.
    base->udpSockfd = -1;
    base->tcpSockfd = -1;
    base->listenfd = -1;
}

void QUANTAnet_rbudpSender_reuse(struct QUANTAnet_rbudpSender_c* sender, int tcpSocket, int udpPort)
{
    QUANTAnet_rbudpBase_c* base = &sender->rbudpBase;
    // Only these four fields are set; with isReuse, sendClose leaves the control connection open,
    // openSession makes no listening socket and listenAndInit does not wait.
    base->isReuse = 1;
    base->tcpSockfd = tcpSocket;
    base->localUdpPort = udpPort;
    base->remoteUdpPort = udpPort;
}

int connectUDP(QUANTAnet_rbudpBase_c* base, char* host)
{
    const int sock = tevra::udp_blast::bound_socket(SOCK_DGRAM, base->localUdpPort, true);
    if (sock < 0) {
        return sock;
    }
    // Filling udpServerAddr with a resolved address makes udpSend name this destination on every
    // datagram.
    base->udpServerAddr = sockaddr_in{};
    base->udpServerAddr.sin_family = AF_INET;
    base->udpServerAddr.sin_port = htons(static_cast<uint16_t>(base->remoteUdpPort));
    if (load_in_addr_from_hostname(host, &base->udpServerAddr.sin_addr) != 0) {
        std::fprintf(stderr, "can't get host entry\n");
        // On a failed lookup the new socket is closed and udpSockfd is left as it was.
        close(sock);
        return -1;
    }
    base->udpSockfd = sock;
    checkbuf(sock, base->udpSockBufSize, base->verbose);
    return 0;
}

int connectTCP(QUANTAnet_rbudpBase_c* base, char* host)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(base->tcpPort));
    if (load_in_addr_from_hostname(host, &remote.sin_addr) != 0) {
        std::fprintf(stderr, "can't get host entry\n");
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + connect_retry_for;
    // A new socket for each attempt; attempts repeat every 100 ms until five seconds have passed,
    // then the error of the last attempt is returned.
    for (;;) {
        const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0) {
            return minus_errno();
        }
        if (connect(sock, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
            base->tcpSockfd = sock;
            return 0;
        }
        const int status = minus_errno();
        close(sock);
        if (std::chrono::steady_clock::now() >= deadline) {
            std::perror("connect() error");
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int initTCPServer(QUANTAnet_rbudpBase_c* base)
{
    const int sock = tevra::udp_blast::bound_socket(SOCK_STREAM, base->tcpPort, true);
    if (sock < 0) {
        return sock;
    }
    if (listen(sock, listen_backlog) < 0) {
        std::perror("listen");
        const int status = minus_errno();
        close(sock);
        return status;
    }
    base->listenfd = sock;
    return 0;
}

int listenTCPServer(QUANTAnet_rbudpBase_c* base)
{
    pollfd p{base->listenfd, POLLIN, 0};
    // Waits at most peer_timeout for the receiver to connect; a timeout becomes -ETIMEDOUT.
    const int wait_ms = static_cast<int>(tevra::udp_blast::peer_timeout().count());
    const int ready = poll(&p, 1, wait_ms);
    if (ready <= 0) {
        if (ready == 0) {
            errno = ETIMEDOUT;
        }
        return minus_errno();
    }
    // Only one connection is accepted; the listening socket stays open until sendClose.
    const int sock = accept4(base->listenfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0) {
        std::perror("accept");
        return minus_errno();
    }
    base->tcpSockfd = sock;
    return 0;
}

int openSession(struct QUANTAnet_rbudpSender_c* sender, char* host)
{
    QUANTAnet_rbudpBase_c* base = &sender->rbudpBase;
    int status = connectUDP(base, host);
    // With a reused control connection there is nothing to listen on, so only the UDP socket is
    // made.
    if (status == 0 && !base->isReuse) {
        status = initTCPServer(base);
    }
    return status;
}

int listenAndInit(struct QUANTAnet_rbudpSender_c* sender)
{
    QUANTAnet_rbudpBase_c* base = &sender->rbudpBase;
    return base->isReuse ? 0 : listenTCPServer(base);
}

int initSender(struct QUANTAnet_rbudpSender_c* sender, char* host)
{
    const int status = openSession(sender, host);
    // The UDP and listening sockets exist before the wait for the receiver begins.
    return status < 0 ? status : listenAndInit(sender);
}

int sendstream(struct QUANTAnet_rbudpSender_c* sender, int fd, int sendRate, int packetSize, int bufSize)
{
    QUANTAnet_rbudpBase_c* base = &sender->rbudpBase;
    if (bufSize <= 0) {
        return SYS_INVALID_INPUT_PARAM;
    }
    char start = 0;
    // One byte from the peer starts the stream; its value is not looked at.
    if (readn(base->tcpSockfd, &start, 1) != 1) {
        return minus_errno();
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(bufSize)]);
    if (!buffer) {
        return SYS_MALLOC_ERR;
    }
    for (;;) {
        const ssize_t n = read_piece(fd, buffer.get(), static_cast<size_t>(bufSize));
        if (n < 0) {
            return minus_errno();
        }
        // Each piece is announced before it is blasted; a read of 0 bytes is announced as length 0
        // and ends the stream with the announce status.
        int status = announce_length(base, n);
        if (status < 0 || n == 0) {
            return status;
        }
        if ((status = sendBuf(sender, buffer.get(), static_cast<int>(n), sendRate, packetSize)) < 0) {
            return status;
        }
    }
}

} // extern "C"
