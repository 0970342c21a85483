#include "core/src/net/socket_io.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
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

// Waits until fd is ready for events or the deadline passes: 1 ready, 0 timed
// out, negative SYS_SOCK_READ_ERR_WAIT - errno.
int wait_for(int fd, short events, const clock_type::time_point* deadline)
{
    for (;;) {
        int timeout_ms = -1;
        if (deadline) {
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
            return SYS_SOCK_READ_ERR_WAIT - errno;
        }
    }
}

} // namespace

extern "C" {

int myRead(int sock, void* buf, int len, int* bytesRead, struct timeval* tv)
{
    if (bytesRead) {
        *bytesRead = 0;
    }
    if (len <= 0) {
        return 0;
    }
    if (!buf) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // A short read at end of file leaves errno alone; clear it so that callers
    // that fold errno into their code see 0 then, not a stale value.
    errno = 0;
    clock_type::time_point deadline;
    if (tv) {
        deadline = clock_type::now() + std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec);
    }
    auto* p = static_cast<char*>(buf);
    int done = 0;
    while (done < len) {
        if (tv) {
            int ready = wait_for(sock, POLLIN, &deadline);
            if (ready == 0) {
                if (done == 0) {
                    return SYS_SOCK_READ_TIMEDOUT;
                }
                break;
            }
            if (ready < 0) {
                return ready;
            }
        }
        ssize_t n = read(sock, p + done, static_cast<size_t>(len - done));
        if (n < 0) {
            if (errno == EINTR) {
                errno = 0;
                continue;
            }
            break;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<int>(n);
        if (bytesRead) {
            *bytesRead = done;
        }
    }
    return done;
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
    errno = 0;
    const auto* p = static_cast<const char*>(buf);
    int done = 0;
    bool is_socket = true;
    while (done < len) {
        // MSG_NOSIGNAL: a peer that went away must give an error code, not
        // kill the process with SIGPIPE.
        ssize_t n = is_socket ? send(sock, p + done, static_cast<size_t>(len - done), MSG_NOSIGNAL)
                              : write(sock, p + done, static_cast<size_t>(len - done));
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
            break;
        }
        done += static_cast<int>(n);
        if (bytesWritten) {
            *bytesWritten = done;
        }
    }
    return done;
}

int mySockClose(int sock)
{
    if (sock < 0) {
        return SYS_INVALID_INPUT_PARAM;
    }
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
    return 0;
}

int connectToRhostPortal(const char* rodsHost, int rodsPort, int cookie, int windowSize)
{
    if (!rodsHost) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    constexpr int portal_connect_timeout_seconds = 30;
    int sock = tevra::net::connect_to_host(rodsHost, rodsPort, windowSize, portal_connect_timeout_seconds);
    if (sock < 0) {
        grixLog(LOG_ERROR, "connectToRhostPortal: connect to host %s on port %d failed, status = %d", rodsHost,
                rodsPort, sock);
        return sock;
    }
    uint32_t wire_cookie = htonl(static_cast<uint32_t>(cookie));
    if (myWrite(sock, &wire_cookie, sizeof(wire_cookie), nullptr) != static_cast<int>(sizeof(wire_cookie))) {
        int code = SYS_SOCK_WRITE_ERR - errno;
        grixLog(LOG_ERROR, "connectToRhostPortal: failed to send the cookie to %s, status = %d", rodsHost, code);
        close(sock);
        return code;
    }
    return sock;
}

} // extern "C"

namespace tevra::net {

int connect_to_host(const char* host, int port, int window_size, int timeout_seconds)
{
    if (!host || !*host) {
        return SYS_INVALID_SERVER_HOST;
    }
    if (port <= 0 || port > 65535) {
        return SYS_INVALID_INPUT_PARAM;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host, service.c_str(), &hints, &found) != 0 || !found) {
        return SYS_INVALID_SERVER_HOST;
    }
    int status = SYS_SOCK_CONNECT_ERR;
    const auto deadline = clock_type::now() + std::chrono::seconds(timeout_seconds);
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        int sock = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (sock < 0) {
            status = SYS_SOCK_OPEN_ERR - errno;
            continue;
        }
        if (window_size > 0) {
            setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &window_size, sizeof(window_size));
            setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &window_size, sizeof(window_size));
        }
        // Non-blocking connect so that an unanswered address cannot hold the
        // caller beyond the time-out.
        int flags = fcntl(sock, F_GETFL, 0);
        fcntl(sock, F_SETFL, flags | O_NONBLOCK);
        int rc = connect(sock, ai->ai_addr, ai->ai_addrlen);
        int err = rc == 0 ? 0 : errno;
        if (rc < 0 && err == EINPROGRESS) {
            int ready = wait_for(sock, POLLOUT, &deadline);
            if (ready > 0) {
                socklen_t len = sizeof(err);
                if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
                    err = errno;
                }
            }
            else {
                err = ready == 0 ? ETIMEDOUT : EIO;
            }
        }
        if (err == 0) {
            fcntl(sock, F_SETFL, flags);
            int on = 1;
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
            freeaddrinfo(found);
            return sock;
        }
        close(sock);
        status = SYS_SOCK_CONNECT_ERR - err;
    }
    freeaddrinfo(found);
    return status;
}

} // namespace tevra::net
