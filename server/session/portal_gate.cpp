/*
 * Runs a portal listener's accept-and-greet loop. One poll covers the listener and every
 * connection that still owes its greeting. Each connection keeps its partial greeting until `need`
 * bytes have arrived, and then the judge gets the full greeting and keeps the connection, closes
 * it or ends the gate. Connections still waiting when the loop ends are closed, while taken ones
 * belong to the judge.
 */
#include "session/portal_gate.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/server_log.hpp"

namespace tevrad {

namespace {

// Strangers on the machine can provoke these lines.
log_throttle& stranger_lines() {
    // A function-local static, so one throttle is shared by every gate in the process and
    // strangers cannot multiply the log rate by hitting several portals.
    static log_throttle throttle(std::chrono::seconds(10));
    return throttle;
}

// A connection that has not yet sent all of its greeting.
struct waiting_connection {
    // The connection's own greeting deadline, counted from its accept, separate from the gate's
    // overall deadline; `have` counts the greeting bytes read so far.
    int fd;
    sockaddr_in peer;
    std::chrono::steady_clock::time_point deadline;
    unsigned char greeting[portal_gate_max_greeting];
    size_t have;
};

} // namespace

int run_portal_gate(const portal_gate& gate, const std::atomic<bool>& aborted, const gate_judge& judge) {
    using steady = std::chrono::steady_clock;
    // Clamping keeps each recv within the fixed greeting array, even when greeting_bytes is 0 or
    // too large.
    const size_t need = std::clamp<size_t>(gate.greeting_bytes, 1, portal_gate_max_greeting);
    std::vector<waiting_connection> waiting;
    int taken = 0;
    bool stopped = false;
    auto drop = [&](size_t i, const char* why) {
        long held_back = 0;
        if (stranger_lines().allow(held_back)) {
            log_line("%s: connection closed: %s (%ld such lines not logged)", gate.label, why, held_back);
        }
        ::close(waiting[i].fd);
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    };
    while (taken < gate.wanted && !aborted && !stopped) {
        const auto now = steady::now();
        if (now >= gate.deadline) {
            break;
        }
        // The loop walks backwards so that erasing entry i leaves the indices still to be visited
        // unchanged.
        for (size_t i = waiting.size(); i-- > 0;) {
            if (now >= waiting[i].deadline) {
                drop(i, "no cookie in time");
            }
        }
        // The gate wakes at least every 200 ms, so that `aborted` is seen soon, and earlier when a
        // connection's greeting deadline or the gate deadline comes first.
        auto wake = std::min(gate.deadline, now + std::chrono::milliseconds(200));
        std::vector<pollfd> fds;
        fds.push_back({gate.listen_fd, POLLIN, 0});
        for (const waiting_connection& c : waiting) {
            fds.push_back({c.fd, POLLIN, 0});
            wake = std::min(wake, c.deadline);
        }
        const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        // A time-out or a failed poll just restarts the loop, which checks the deadlines again; at
        // least 1 ms keeps a rounded-down wait from turning into a busy loop.
        if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait_ms, 1))) <= 0) {
            continue;
        }
        // fds[i + 1] belongs to waiting[i] only because the walk is backwards: an erase at i
        // shifts no lower entry. A POLLHUP or POLLERR also makes revents non-zero, and recv then
        // ends that connection.
        for (size_t i = waiting.size(); i-- > 0 && !stopped && taken < gate.wanted;) {
            if (fds[i + 1].revents == 0) {
                continue;
            }
            waiting_connection& c = waiting[i];
            const ssize_t n = ::recv(c.fd, c.greeting + c.have, need - c.have, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (n <= 0) {
                drop(i, "closed before its cookie");
                continue;
            }
            c.have += static_cast<size_t>(n);
            if (c.have < need) {
                continue;
            }
            const char* why = "refused";
            const gate_verdict verdict = judge(c.fd, c.peer, c.greeting, why);
            if (verdict == gate_verdict::drop) {
                drop(i, why);
                continue;
            }
            // Taken and stopping connections leave the list without a close, because their
            // descriptor now belongs to the judge.
            waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
            if (verdict == gate_verdict::take) {
                ++taken;
            } else {
                stopped = true;
            }
        }
        if ((fds[0].revents & POLLIN) != 0 && taken < gate.wanted && !stopped) {
            sockaddr_in peer{};
            socklen_t len = sizeof(peer);
            const int fd =
                ::accept4(gate.listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // Index 0 is the oldest entry because new connections are always appended at the back.
            if (fd >= 0 && waiting.size() >= portal_gate_max_waiting) {
                // A flood of silent connections must not keep the owner's
                // waiting in the backlog: the oldest makes room.
                drop(0, "too many connections without a cookie");
            }
            if (fd >= 0) {
                waiting.push_back({fd, peer, steady::now() + gate.greeting_time, {}, 0});
            } else if (errno == EMFILE || errno == ENFILE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    for (const waiting_connection& c : waiting) {
        ::close(c.fd);
    }
    return taken;
}

} // namespace tevrad
