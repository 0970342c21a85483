/*
 * Forwards loopback connections. A listening socket on a port chosen by the kernel feeds
 * accept_loop. For each accepted client, accept_loop opens one connection to the target and hands
 * the pair to its own pump thread. Each pump copies bytes both ways, and when its connection ends
 * it appends what it carried to seen_ under lock_, so each connection's bytes stay whole in the
 * capture. finish() stops the threads and hands back the capture; the destructor calls it too.
 */
#include "tcp_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tevra_test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

} // namespace

tcp_relay::tcp_relay(int target_port) : target_(target_port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose any free port; getsockname then reads back the one it chose
    // into port_, which otherwise stays 0.
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(listen_, 64) == 0 &&
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port_ = ntohs(addr.sin_port);
    }
    // accept_loop runs until accept4 fails, which finish brings about by shutting the listening
    // socket down.
    acceptor_ = std::thread([this] { accept_loop(); });
}

tcp_relay::~tcp_relay() {
    finish();
}

relay_capture tcp_relay::finish() {
    if (listen_ >= 0) {
        ::shutdown(listen_, SHUT_RDWR);
        // The shutdown above makes the blocked accept4 fail and accept_loop return; only after
        // joining it does pumps_ stop growing, so the pumps are joined second.
        acceptor_.join();
        for (std::thread& t : pumps_) {
            t.join();
        }
        ::close(listen_);
        // With listen_ at -1, a second call (the destructor's after a test's own finish) skips the
        // joins and just returns the capture again.
        listen_ = -1;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    return seen_;
}

void tcp_relay::accept_loop() {
    for (;;) {
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in addr = loopback(target_);
        // A target that refuses the connection drops the client at once, and nothing is captured
        // for it.
        if (::connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(client);
            ::close(server);
            continue;
        }
        pumps_.emplace_back([this, client, server] { pump(client, server); });
    }
}

void tcp_relay::pump(int client, int server) {
    std::string carried[2];
    char buf[64 * 1024];
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    bool open[2] = {true, true};
    while (open[0] || open[1]) {
        // Thirty seconds with no traffic either way, or a poll error, ends this connection with
        // both sides still as they were.
        if (::poll(fds, 2, 30000) <= 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            const int other = fds[1 - i].fd;
            if (n <= 0) {
                // Once the client is gone nothing more matters.
                open[i] = false;
                // Half-closing the other socket for writing passes the end of file on, while the
                // opposite direction may still flow.
                fds[i].fd = -1;
                ::shutdown(other, SHUT_WR);
                if (i == 0) {
                    open[1] = false;
                }
                continue;
            }
            // Bytes are kept per direction and added to seen_ only when the connection ends, so
            // concurrent connections never interleave in the capture.
            carried[i].append(buf, static_cast<size_t>(n));
            for (ssize_t off = 0; off < n;) {
                // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising
                // SIGPIPE; a failed or zero send ends both directions.
                const ssize_t w = ::send(other, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                if (w <= 0) {
                    open[0] = open[1] = false;
                    break;
                }
                off += w;
            }
        }
    }
    ::close(client);
    ::close(server);
    // Several pumps may finish at once, so the merge into seen_ is serialised by lock_.
    const std::lock_guard<std::mutex> guard(lock_);
    seen_.from_client += carried[0];
    seen_.from_server += carried[1];
}

} // namespace tevra_test
