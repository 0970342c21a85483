/*
 * Moves bytes over a descriptor for the connection code. read_vector and write_vector loop over
 * scatter lists until every byte has moved, switching from recvmsg/sendmsg to readv/writev when
 * the descriptor turns out not to be a socket. myRead and myWrite wrap them for a single buffer.
 * Reads with a time-out try first without blocking and poll only when nothing is waiting, under
 * one deadline shared by all waits. connect_to_host opens an IPv4 connection without blocking
 * under a deadline, then hands it back in blocking mode with Nagle off and keepalive on;
 * connectToRhostPortal uses it and then sends a cookie.
 */
#include "core/src/net/socket_io.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/log.h>

namespace {

using clock_type = std::chrono::steady_clock;

// Drops the first n bytes from parts, skipping the parts emptied.
void consume(iovec*& parts, int& count, size_t n)
{
    // Walks forward while bytes remain to drop or the current part is empty. Example: lengths {4,
    // 0, 6} with n = 5 drop the first two parts and leave the third starting 1 byte in, with
    // length 5.
    while (count > 0 && (n > 0 || parts->iov_len == 0)) {
        if (n >= parts->iov_len) {
            n -= parts->iov_len;
            ++parts;
            --count;
        }
        else {
            parts->iov_base = static_cast<char*>(parts->iov_base) + n;
            parts->iov_len -= n;
            n = 0;
        }
    }
}

} // namespace

namespace tevra::net {

int wait_for(int fd, short events, const std::chrono::steady_clock::time_point* deadline)
{
    for (;;) {
        int timeout_ms = -1;
        if (deadline) {
            // The time left is recomputed on each pass, so a wait cut short by a signal resumes
            // with what remains. A passed deadline gives 0, and poll then only checks readiness.
            // The clamp keeps the value within poll's int.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock_type::now()).count();
            timeout_ms = left > 0 ? static_cast<int>(std::min<int64_t>(left, INT32_MAX)) : 0;
        }
        pollfd pfd{fd, events, 0};
        int n = poll(&pfd, 1, timeout_ms);
        if (n > 0) {
            return 1;
        }
        if (n == 0) {
            return 0;
        }
        if (errno != EINTR) {
            // errno is folded in by subtraction, so errno 9 gives SYS_SOCK_READ_ERR_WAIT - 9.
            return SYS_SOCK_READ_ERR_WAIT - errno;
        }
    }
}

ssize_t read_vector(int fd, iovec* parts, int count, const timeval* timeout, ssize_t* progress)
{
    if (progress) {
        *progress = 0;
    }
    // A short read at end of file leaves errno alone; clear it so that callers
    // that fold errno into their code see 0 then, not a stale value.
    errno = 0;
    clock_type::time_point deadline;
    bool deadline_set = false;
    // Only a socket takes MSG_DONTWAIT; anything else is polled before each
    // read so that the time-out still holds.
    bool is_socket = true;
    bool must_wait = false;
    ssize_t done = 0;
    // Skips leading empty parts, so an all-empty list returns 0 without any call.
    consume(parts, count, 0);
    while (count > 0) {
        if (must_wait) {
            if (!deadline_set) {
                // Started at the first wait: the tries before it took no time
                // worth counting.
                deadline = clock_type::now() + std::chrono::seconds(timeout->tv_sec) +
                           std::chrono::microseconds(timeout->tv_usec);
                deadline_set = true;
            }
            // One deadline covers every wait of the call, so the time-out bounds the whole read,
            // not each chunk.
            int ready = wait_for(fd, POLLIN, &deadline);
            if (ready == 0) {
                // A time-out before any byte is an error; after some bytes the partial count is
                // returned.
                if (done == 0) {
                    return SYS_SOCK_READ_TIMEDOUT;
                }
                break;
            }
            if (ready < 0) {
                return ready;
            }
            must_wait = false;
        }
        ssize_t n = 0;
        if (is_socket) {
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<size_t>(count);
            // With a time-out the read never blocks, and EAGAIN sends the loop to poll. Without
            // one, the call blocks until data, end of stream or an error.
            n = recvmsg(fd, &message, timeout ? MSG_DONTWAIT : 0);
        }
        else {
            n = readv(fd, parts, count);
        }
        if (n < 0) {
            if (errno == EINTR) {
                errno = 0;
                continue;
            }
            // The first ENOTSOCK switches this call to readv for good; with a time-out, the
            // descriptor is polled before the retry.
            if (errno == ENOTSOCK && is_socket) {
                is_socket = false;
                must_wait = timeout != nullptr;
                errno = 0;
                continue;
            }
            if (timeout && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                must_wait = true;
                errno = 0;
                continue;
            }
            // Any other error ends the loop with errno left set and done holding what arrived
            // before it.
            break;
        }
        if (n == 0) {
            break;
        }
        done += n;
        if (progress) {
            *progress = done;
        }
        consume(parts, count, static_cast<size_t>(n));
        // After a successful read, a socket tries again at once. A non-socket with a time-out
        // waits first, so readv cannot block past the deadline.
        must_wait = timeout != nullptr && !is_socket;
    }
    return done;
}

ssize_t write_vector(int fd, iovec* parts, int count, ssize_t* progress)
{
    if (progress) {
        *progress = 0;
    }
    errno = 0;
    bool is_socket = true;
    ssize_t done = 0;
    consume(parts, count, 0);
    while (count > 0) {
        ssize_t n = 0;
        if (is_socket) {
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<size_t>(count);
            // MSG_NOSIGNAL: a peer that went away must give an error code,
            // not kill the process with SIGPIPE.
            n = sendmsg(fd, &message, MSG_NOSIGNAL);
        }
        else {
            // Non-sockets use writev, which has no flag to suppress SIGPIPE.
            n = writev(fd, parts, count);
        }
        if (n < 0) {
            if (errno == EINTR) {
                errno = 0;
                continue;
            }
            if (errno == ENOTSOCK && is_socket) {
                is_socket = false;
                errno = 0;
                continue;
            }
            // Any other error stops the loop with errno set; bytes already written stay counted in
            // done.
            break;
        }
        done += n;
        if (progress) {
            *progress = done;
        }
        consume(parts, count, static_cast<size_t>(n));
    }
    return done;
}

} // namespace tevra::net

extern "C" {

int myRead(int sock, void* buf, int len, int* bytesRead, struct timeval* tv)
{
    if (bytesRead) {
        *bytesRead = 0;
    }
    // A non-positive length succeeds at once, before buf is checked, so a null buffer with len 0
    // is accepted.
    if (len <= 0) {
        return 0;
    }
    if (!buf) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    iovec part{buf, static_cast<size_t>(len)};
    ssize_t progress = 0;
    ssize_t result = tevra::net::read_vector(sock, &part, 1, tv, &progress);
    if (bytesRead) {
        *bytesRead = static_cast<int>(progress);
    }
    // Either the byte count or a negative code from read_vector; bytesRead gets the count even
    // after a time-out or error.
    return static_cast<int>(result);
}

int myWrite(int sock, const void* buf, int len, int* bytesWritten)
{
    if (bytesWritten) {
        *bytesWritten = 0;
    }
    if (len <= 0) {
        return 0;
    }
    if (!buf) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    iovec part{const_cast<void*>(buf), static_cast<size_t>(len)};
    ssize_t progress = 0;
    // Its result is not needed: progress counts the same bytes, and callers detect a short write
    // by comparing with len.
    tevra::net::write_vector(sock, &part, 1, &progress);
    if (bytesWritten) {
        *bytesWritten = static_cast<int>(progress);
    }
    return static_cast<int>(progress);
}

int mySockClose(int sock)
{
    if (sock < 0) {
        return SYS_INVALID_INPUT_PARAM;
    }
    // A failure folds errno into SYS_SOCK_OPEN_ERR by subtraction.
    return close(sock) == 0 ? 0 : SYS_SOCK_OPEN_ERR - errno;
}

int setLocalAddr(int sock, struct sockaddr_in* localAddr)
{
    if (!localAddr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    socklen_t len = sizeof(*localAddr);
    if (getsockname(sock, reinterpret_cast<sockaddr*>(localAddr), &len) < 0) {
        int code = SYS_SOCK_OPEN_ERR - errno;
        grixLog(LOG_NOTICE, "setLocalAddr: getsockname error, errno = %d", errno);
        return code;
    }
    // The bound port in host byte order, so a positive result is a port and a negative one an
    // error code.
    return ntohs(localAddr->sin_port);
}

int connectToRhostPortal(const char* host, int port, int cookie, int windowSize)
{
    if (!host) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    constexpr int portal_connect_timeout_seconds = 30;
    int sock = tevra::net::connect_to_host(host, port, windowSize, portal_connect_timeout_seconds);
    if (sock < 0) {
        grixLog(LOG_ERROR, "connectToRhostPortal: connect to host %s on port %d failed, status = %d", host,
                port, sock);
        return sock;
    }
    // The cookie goes out as 4 bytes in network order; cookie 258 is sent as 00 00 01 02.
    uint32_t wire_cookie = htonl(static_cast<uint32_t>(cookie));
    if (myWrite(sock, &wire_cookie, sizeof(wire_cookie), nullptr) != static_cast<int>(sizeof(wire_cookie))) {
        int code = SYS_SOCK_WRITE_ERR - errno;
        grixLog(LOG_ERROR, "connectToRhostPortal: failed to send the cookie to %s, status = %d", host, code);
        // Only a socket whose cookie went out in full is returned; any other is closed here.
        close(sock);
        return code;
    }
    return sock;
}

} // extern "C"

namespace tevra::net {

void keep_alive(int sock)
{
    // Replies are awaited without a time-out: keepalive probes are what
    // notice a peer that vanished (about two minutes after the line went
    // quiet instead of the system's default of more than two hours).
    const int on = 1;
    // 60 s of silence, then 6 probes 10 s apart: 60 + 6 × 10 = 120 s before the peer is given up.
    const int idle_seconds = 60;
    const int probe_interval_seconds = 10;
    const int probes = 6;
    setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof(idle_seconds));
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &probe_interval_seconds, sizeof(probe_interval_seconds));
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes));
}

int connect_to_host(const char* host, int port, int window_size, int timeout_seconds)
{
    if (!host || !*host) {
        return SYS_INVALID_SERVER_HOST;
    }
    if (port <= 0 || port > 65535) {
        return SYS_INVALID_INPUT_PARAM;
    }
    addrinfo hints{};
    // Only IPv4 addresses are asked for.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host, service.c_str(), &hints, &found) != 0 || !found) {
        return SYS_INVALID_SERVER_HOST;
    }
    int status = SYS_SOCK_CONNECT_ERR;
    // One deadline spans every address tried, so a slow first address leaves less time for the
    // rest.
    const auto deadline = clock_type::now() + std::chrono::seconds(timeout_seconds);
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        // SOCK_CLOEXEC keeps the socket out of any program this process execs.
        int sock = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (sock < 0) {
            status = SYS_SOCK_OPEN_ERR - errno;
            continue;
        }
        // Buffer sizes are set before connect because the TCP window scale is agreed during the
        // handshake.
        if (window_size > 0) {
            setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &window_size, sizeof(window_size));
            setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &window_size, sizeof(window_size));
        }
        // Non-blocking connect so that an unanswered address cannot hold the
        // caller beyond the time-out.
        int flags = fcntl(sock, F_GETFL, 0);
        fcntl(sock, F_SETFL, flags | O_NONBLOCK);
        int rc = connect(sock, ai->ai_addr, ai->ai_addrlen);
        // A connect that completes at once skips the wait.
        int err = rc == 0 ? 0 : errno;
        if (rc < 0 && err == EINPROGRESS) {
            int ready = wait_for(sock, POLLOUT, &deadline);
            if (ready > 0) {
                socklen_t len = sizeof(err);
                // Once the socket is writable, SO_ERROR holds the connect result: 0, or the errno
                // the attempt ended with.
                if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
                    err = errno;
                }
            }
            else {
                // A lapsed deadline counts as ETIMEDOUT, a failed poll as EIO.
                err = ready == 0 ? ETIMEDOUT : EIO;
            }
        }
        if (err == 0) {
            // Restores the original flags, so the caller gets a blocking socket.
            fcntl(sock, F_SETFL, flags);
            int on = 1;
            // TCP_NODELAY sends small requests at once instead of holding them to coalesce.
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            keep_alive(sock);
            freeaddrinfo(found);
            return sock;
        }
        close(sock);
        // status keeps the last address's failure, returned when none connects; a refusal gives
        // SYS_SOCK_CONNECT_ERR - ECONNREFUSED.
        status = SYS_SOCK_CONNECT_ERR - err;
    }
    freeaddrinfo(found);
    return status;
}

} // namespace tevra::net
