/*
 * Runs the server end of a UDP blast transfer. open_udp_portal reads the request's keywords, then
 * start() checks the arguments, reserves memory and opens a loopback TCP listener and UDP socket.
 * It also draws a random cookie and starts a worker thread. The worker (run) accepts one control
 * connection that passes the gate, connects the UDP socket to the port the client named, and moves
 * the file with the rbudp receiver or sender. abort() may come from another thread and shuts the
 * sockets down under mutex_. finish() joins the worker and only then reads status_ and moved_.
 */
#include "objects/udp_portal.hpp"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tevra/buffer_crypt.hpp>
#include <tevra/condition_keywords.h>
#include <tevra/connection.h>
#include <tevra/error_codes.h>

#include "objects/object_access.hpp"
#include "session/portal_gate.hpp"
#include "base/server_limits.hpp"
#include "base/server_log.hpp"
#include "udp_blast/rbudp_receiver.h"
#include "udp_blast/rbudp_sender.h"

namespace tevrad {

namespace {

// A socket bound to 127.0.0.1 on a free port, listening when it is a
// stream; the socket (port set) or a negative code.
int loopback_socket(bool stream, int& port) {
    // The listener is nonblocking for the gate's polling. accept_client clears O_NONBLOCK on the
    // accepted control connection.
    const int fd = ::socket(AF_INET, (stream ? SOCK_STREAM | SOCK_NONBLOCK : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        // errno is folded into the code by subtraction: errno 24 gives SYS_SOCK_OPEN_ERR - 24.
        return SYS_SOCK_OPEN_ERR - errno;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // sin_port is 0, so the kernel picks a free port, and getsockname reads it back into addr.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        (stream && ::listen(fd, 4) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int err = errno;
        ::close(fd);
        return SYS_SOCK_OPEN_ERR - err;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// A keyword's value as a whole number of at least 1, or fallback.
int64_t positive_keyword(const keyValPair_t& keywords, const char* key, int64_t fallback) {
    const std::string text = keyword_value(keywords, key);
    if (text.empty()) {
        return fallback;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // "100" gives 100. "0", "-5", "12x" and anything above INT_MAX give fallback, as does a value
    // that overflows long long and sets errno.
    return errno == 0 && *end == '\0' && value >= 1 && value <= INT_MAX ? value : fallback;
}

// What a blast holds besides the file: its datagram buffers, the bitmap of a
// chunk's packets and, sending, their table of positions.
int64_t blast_memory(portal::direction dir, int64_t size, int payload) {
    // Example for a size below RBUDP_MAX_CHUNK: size 1048576 with payload 1024 gives 1025 packets.
    // The bitmap takes 1025/8+2 = 130 bytes, and a get adds 8*1025 = 8200 bytes of positions.
    const int64_t packets = std::min<int64_t>(size, RBUDP_MAX_CHUNK) / payload + 1;
    const int64_t buffers = int64_t{64} * (payload + RBUDP_HEADER_SIZE);
    return buffers + packets / 8 + 2 + (dir == portal::direction::get ? 8 * packets : 0);
}

} // namespace

udp_portal::~udp_portal() {
    // Aborting first wakes a worker blocked on its sockets. finish then joins it before the
    // members it uses are destroyed.
    abort();
    int64_t ignored = 0;
    finish(ignored);
}

int udp_portal::start(portal::direction dir, int file_fd, int64_t size, int payload, int send_rate,
                      const fault_switch& fault, int session_fd) {
    // The checks come before any reservation or socket, so a refusal leaves nothing open.
    if (size < 0 || file_fd < 0 || payload < udp_min_payload || payload > RBUDP_MAX_PAYLOAD || send_rate < 1) {
        return SYS_INVALID_PORTAL_OPR;
    }
    socklen_t len = sizeof(session_peer_);
    // The control connection must later come from this same address. A session that is not IPv4
    // cannot use the portal.
    if (::getpeername(session_fd, reinterpret_cast<sockaddr*>(&session_peer_), &len) != 0 ||
        session_peer_.sin_family != AF_INET) {
        return SYS_INVALID_PORTAL_OPR;
    }
    // Counted in the server's memory like a TCP portal's stream buffers.
    if (!memory_.hold(server_memory(), blast_memory(dir, size, payload), memory_deadline())) {
        return SYS_MALLOC_ERR;
    }
    // The worker reads these without mutex_. They are written before std::thread starts it, which
    // orders them before the thread's reads.
    dir_ = dir;
    file_fd_ = file_fd;
    size_ = size;
    payload_ = payload;
    send_rate_ = send_rate;
    fault_ = fault;
    const int listen_fd = loopback_socket(true, tcp_port_);
    if (listen_fd < 0) {
        return listen_fd;
    }
    const int udp_fd = loopback_socket(false, udp_port_);
    if (udp_fd < 0) {
        ::close(listen_fd);
        return udp_fd;
    }
    listen_fd_ = listen_fd;
    udp_fd_ = udp_fd;
    // Masked to 31 bits so the int stays non-negative and equals the client's value after ntohl
    // and the cast in accept_client.
    cookie_ = static_cast<int>(tevra::getRandom<uint32_t>() & 0x7fffffff);
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        close_fd(listen_fd_);
        close_fd(udp_fd_);
        return SYS_THREAD_RESOURCE_ERR;
    }
    return 0;
}

void udp_portal::close_fd(int& fd) {
    // Taking mutex_ here and in abort() keeps abort from shutting down a descriptor already
    // closed, whose number may have been reused.
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

int udp_portal::accept_client(int& client_udp_port, sockaddr_in& client) {
    const server_limits& limits = current_server_limits();
    const std::string label = "UDP portal " + std::to_string(tcp_port_);
    const portal_gate gate{listen_fd_, 2 * sizeof(uint32_t), 1,
                           std::chrono::steady_clock::now() + std::chrono::seconds(limits.portal_timeout_s),
                           std::chrono::seconds(limits.portal_cookie_timeout_s), label.c_str()};
    int control_fd = -1;
    run_portal_gate(gate, aborted_, [&](int fd, const sockaddr_in& peer, const unsigned char* greeting,
                                        const char*& why) {
        // The greeting is two 32-bit values in network order: the cookie, then the client's UDP
        // port.
        uint32_t cookie = 0;
        uint32_t port = 0;
        std::memcpy(&cookie, greeting, sizeof(cookie));
        std::memcpy(&port, greeting + sizeof(cookie), sizeof(port));
        // The checks run in order: the session's IPv4 address, then the cookie, then a port from 1
        // to 65535. The first one failing names the reason and the connection is dropped.
        if (peer.sin_addr.s_addr != session_peer_.sin_addr.s_addr) {
            why = "from another address";
        } else if (static_cast<int>(ntohl(cookie)) != cookie_) {
            why = "wrong cookie";
        } else if (ntohl(port) < 1 || ntohl(port) > 65535) {
            why = "no UDP port named";
        } else {
            // The connection is made blocking so that the rbudp code's reads and writes on it wait
            // rather than fail with EAGAIN.
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            client = peer;
            client_udp_port = static_cast<int>(ntohl(port));
            control_fd = fd;
            return gate_verdict::take;
        }
        return gate_verdict::drop;
    });
    return control_fd;
}

void udp_portal::run() {
    int client_udp_port = 0;
    sockaddr_in client{};
    const int control_fd = accept_client(client_udp_port, client);
    // The listener closes after the one gate run, whether or not a client came, so no later
    // control connection can arrive.
    close_fd(listen_fd_);
    if (control_fd < 0) {
        log_line("UDP portal %d: the client did not come", tcp_port_);
        // A client that never came is reported as SYS_COPY_LEN_ERR, as is an abort before the
        // transfer.
        status_ = SYS_COPY_LEN_ERR;
        close_fd(udp_fd_);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Published under mutex_ so that abort() can shut the control connection down.
        control_fd_ = control_fd;
    }
    // Connecting limits the UDP socket to the client's address and the port from its greeting.
    client.sin_port = htons(static_cast<uint16_t>(client_udp_port));
    if (::connect(udp_fd_, reinterpret_cast<sockaddr*>(&client), sizeof(client)) != 0) {
        status_ = SYS_UDP_CONNECT_ERR - errno;
    } else if (!aborted_) {
        status_ = move_file(control_fd);
    } else {
        status_ = SYS_COPY_LEN_ERR;
    }
    if (status_ < 0) {
        log_line("UDP portal %d: the transfer failed with %d", tcp_port_, status_);
    }
    close_fd(control_fd_);
    close_fd(udp_fd_);
}

int udp_portal::move_file(int control_fd) {
    QUANTAnet_rbudpBase_c base{};
    base.tcpSockfd = control_fd;
    base.udpSockfd = udp_fd_;
    base.isReuse = 1;
    base.listenfd = -1;
    base.udpSockBufSize = RBUDP_SOCK_BUF_SIZE;
    checkbuf(udp_fd_, base.udpSockBufSize, 0);
    if (fault_.what == fault_switch::kind::udp_loss) {
        // The fault's bytes field serves as the loss percentage. OR-ing in 1 keeps the random
        // state nonzero.
        base.lossPercent = static_cast<int>(fault_.bytes);
        base.lossState = tevra::getRandom<uint32_t>() | 1;
    }
    int status = 0;
    if (dir_ == portal::direction::put) {
        QUANTAnet_rbudpReceiver_c receiver{base};
        int64_t received = 0;
        status = tevra::udp_blast::receive_file(&receiver, file_fd_, payload_, size_, &received);
        // Buffers left in the struct's base are freed here, whatever the call returned.
        std::free(receiver.rbudpBase.errorBitmap);
    } else {
        struct QUANTAnet_rbudpSender_c sender {base};
        status = sendfileByFd(&sender, send_rate_, payload_, file_fd_);
        std::free(sender.rbudpBase.errorBitmap);
        std::free(sender.rbudpBase.hashTable);
    }
    if (status == 0) {
        // Only success counts the whole size; a failed transfer reports 0 bytes.
        moved_ = size_;
    }
    return status;
}

void udp_portal::abort() {
    // The flag is set before the lock is taken. A worker that has not yet published control_fd_
    // sees it after connect and skips the transfer.
    aborted_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    // shutdown rather than close: the worker closes these itself through close_fd, so a blocked
    // read returns without the descriptor going away beneath it.
    for (const int fd : {control_fd_, udp_fd_}) {
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

int udp_portal::finish(int64_t& bytes) {
    // No thread is joinable after a failed start or an earlier finish, so such a call returns the
    // stored values without waiting.
    if (worker_.joinable()) {
        worker_.join();
    }
    bytes = moved_;
    return status_;
}

std::vector<std::pair<int64_t, int64_t>> udp_portal::written_stretches() {
    // A completed put wrote bytes 0 to moved_. A get or a failed put reports no stretch.
    if (dir_ == portal::direction::put && status_ == 0 && moved_ > 0) {
        return {{0, moved_}};
    }
    return {};
}

int open_udp_portal(const transfer_settings& settings, const session& s, open_object& object, portal::direction dir,
                    int64_t size, const keyValPair_t& keywords, portalOprOut_t& out, std::string& message) {
    if (!has_keyword(keywords, RBUDP_TRANSFER_KW)) {
        return 0;
    }
    // The asked size passes through settle_payload_size. A result below udp_min_payload is refused
    // with the message.
    const int payload = tevra::udp_blast::settle_payload_size(
        positive_keyword(keywords, RBUDP_PACK_SIZE_KW, RBUDP_DEFAULT_PACKET_SIZE));
    if (payload < udp_min_payload) {
        message = "rbudpPackSize must be from " + std::to_string(udp_min_payload) + " to " +
                  std::to_string(RBUDP_MAX_PAYLOAD);
        return SYS_INVALID_INPUT_PARAM;
    }
    const int rate = static_cast<int>(positive_keyword(keywords, RBUDP_SEND_RATE_KW, RBUDP_DEFAULT_SEND_RATE));
    auto channel = std::make_unique<udp_portal>();
    const int status = channel->start(dir, object.fd, size, payload, rate, settings.fault, s.fd);
    if (status < 0) {
        // Only the memory refusal gets its own message; every other start failure reads the same.
        message = status == SYS_MALLOC_ERR ? "the server's memory is taken by other requests; try again later"
                                           : "cannot open a UDP portal";
        return status;
    }
    out.numThreads = 1;
    // Both ports share one int: TCP port 40000 with UDP port 40001 gives 40000 | (40001 << 16).
    out.portList.portNum = channel->port_number();
    out.portList.cookie = channel->cookie();
    // Always the loopback address, where both sockets are bound.
    std::snprintf(out.portList.hostAddr, sizeof(out.portList.hostAddr), "%s", "127.0.0.1");
    // From here the object holds the portal. Destroying it aborts and joins the worker.
    object.transfer = std::move(channel);
    return 1;
}

} // namespace tevrad
