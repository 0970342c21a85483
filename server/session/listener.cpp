/*
 * Accepts client connections and runs each session on its own detached thread until a stop signal
 * arrives. open_listener binds the first usable address for host and port and records the bound
 * port in ctx. serve installs the signal self-pipe, then polls the listener and the pipe. It
 * admits each connection through admission slots and registers its socket in session_registry. On
 * stop it closes the listener, and stop_all shuts down every registered socket and waits until
 * each session thread has removed its own.
 */
#include "session/listener.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <tevra/error_codes.h>

#include "session/admission.hpp"
#include "base/server_limits.hpp"
#include "base/server_log.hpp"
#include "session/session.hpp"

namespace tevrad {

namespace {

// Self-pipe: the signal handler writes one byte, the accept loop polls it.
int stop_pipe[2] = {-1, -1};

// Only write is called, and errno is restored, because the interrupted code may be reading it. The
// pipe is nonblocking, so a full pipe makes the write fail rather than block the handler.
extern "C" void on_stop_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_pipe[1], &byte, 1);
    errno = saved;
}

int install_stop_signals(std::string& message) {
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        message = std::string("pipe: ") + std::strerror(errno);
        return SYS_PIPE_ERROR - errno;
    }
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // serve's poll loop still retries on EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // With SIGPIPE ignored, a write to a closed client socket returns EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

// Sessions in progress: their sockets, so a stop can wake them, and a count
// the stop waits on.
class session_registry {
  public:
    bool try_add(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once stop_all has begun, no new socket joins, so its wait cannot be extended by late
        // sessions. serve closes the refused socket itself.
        if (stopping_) {
            return false;
        }
        fds_.insert(fd);
        return true;
    }
    void remove(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.erase(fd);
        ::close(fd);
        changed_.notify_all();
    }
    // Wakes every session blocked on its socket and waits for all to end.
    void stop_all() {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        for (const int fd : fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // Returns once every session thread has called remove.
        changed_.wait(lock, [this] { return fds_.empty(); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int> fds_;   // guarded by mutex_
    bool stopping_ = false; // guarded by mutex_
};

// The peer's numeric address and port.
std::pair<std::string, std::string> peer_of(const sockaddr_storage& addr) {
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), host, sizeof(host), port, sizeof(port),
                  NI_NUMERICHOST | NI_NUMERICSERV);
    return {host, port};
}

void configure_client_socket(int fd) {
    // Writes to a client that stopped reading must not pin the thread.
    timeval send_timeout{message_timeout_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

} // namespace

int open_listener(const std::string& host, int port, server_context& ctx, int& listen_fd, std::string& message) {
    if (port < 0 || port > 65535) {
        message = "port out of range";
        return SYS_INVALID_INPUT_PARAM;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        message = "cannot resolve " + host + ": " + gai_strerror(rc);
        return SYS_INVALID_SERVER_HOST;
    }
    int status = SYS_SOCK_OPEN_ERR;
    // The first resolved address that binds and listens wins. When none do, status stays
    // SYS_SOCK_OPEN_ERR and message holds the last failure.
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 128) == 0) {
            sockaddr_storage bound{};
            socklen_t len = sizeof(bound);
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
            // Port 0 lets the kernel choose, so ctx.port takes the port actually bound.
            ctx.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                         : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
            listen_fd = fd;
            status = 0;
            break;
        }
        message = "cannot listen on " + host + ":" + service + ": " + std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return status;
}

int serve(server_context& ctx, int listen_fd) {
    std::string message;
    if (install_stop_signals(message) < 0) {
        log_line("%s", message.c_str());
        return SYS_PIPE_ERROR;
    }
    const server_limits& limits = current_server_limits();
    session_registry registry;
    admission slots(limits);
    log_throttle refusals(std::chrono::seconds(10));
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            log_line("poll: %s", std::strerror(errno));
            break;
        }
        // The stop is checked before accepting, so no connection is taken once a stop has arrived.
        if (fds[1].revents != 0) {
            break;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        sockaddr_storage addr{};
        socklen_t len = sizeof(addr);
        const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // Any other accept error is retried at once.
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: let sessions end before trying again.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            continue;
        }
        const auto peer = peer_of(addr);
        const std::string& address = peer.first;
        const char* reason = nullptr;
        if (!slots.admit(address, reason)) {
            long held_back = 0;
            // held_back receives the count of refusals not logged since the last line.
            if (refusals.allow(held_back)) {
                log_line("refusing %s: %s (%ld more refusals not logged)", address.c_str(), reason, held_back);
            }
            ::close(fd);
            continue;
        }
        // Only refused while stopping; the slot just taken is returned as not logged in.
        if (!registry.try_add(fd)) {
            slots.leave(address, false);
            ::close(fd);
            continue;
        }
        configure_client_socket(fd);
        // The login time-out counts from the accept.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.login_timeout_s);
        try {
            // ctx, registry and slots are captured by reference. They outlive the thread because
            // serve returns only after stop_all, which waits for this thread's remove.
            std::thread([&ctx, &registry, &slots, fd, deadline, address, peer_text = address + ":" + peer.second] {
                bool logged = false;
                {
                    session s;
                    s.fd = fd;
                    s.peer = peer_text;
                    s.address = address;
                    s.login_deadline = deadline;
                    // Runs at most once per session, so the not-logged-in slot is returned only
                    // once.
                    s.on_login = [&] {
                        if (!logged) {
                            slots.logged_in(address);
                            logged = true;
                        }
                    };
                    run_session(ctx, s);
                }
                // The slot is released after the session object is destroyed, with logged telling
                // admission which counts to return.
                slots.leave(address, logged);
                // Last touch of the registry: stop_all() may return, and
                // the registry go away, as soon as this releases its lock.
                // The process may then end before this thread does, so the
                // thread's OpenSSL state (its random generator) goes first.
                OPENSSL_thread_stop();
                registry.remove(fd);
            }).detach();
        } catch (const std::system_error&) {
            log_line("cannot start a session thread for %s", address.c_str());
            slots.leave(address, false);
            // remove closes fd and wakes stop_all, as the thread would have done.
            registry.remove(fd);
        }
    }
    ::close(listen_fd);
    log_line("stopping");
    // Blocks until every running session has ended.
    registry.stop_all();
    return 0;
}

} // namespace tevrad
