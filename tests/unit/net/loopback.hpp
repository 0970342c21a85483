// Loopback listeners for connection tests.
#ifndef TEVRA_TESTS_NET_LOOPBACK_HPP
#define TEVRA_TESTS_NET_LOOPBACK_HPP

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tevra::test {

// A socket listening on 127.0.0.1 at a free port.
struct loopback_listener {
    int fd = -1;
    int port = 0;

    loopback_listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd, 4) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
    }
    ~loopback_listener()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    int accept_one() const { return accept(fd, nullptr, nullptr); }
};

// A loopback port with nothing listening on it (bound once, then released).
inline int closed_loopback_port()
{
    loopback_listener listener;
    return listener.port;
}

} // namespace tevra::test

#endif
