// The door of a portal's listener. Every connection must first present a
// few bytes (its cookie; for a UDP blast also the client's port) within the
// cookie time-out. The gate reads them from all connections at once, so a
// connection that sends nothing holds up nobody else; at most
// portal_gate_max_waiting connections wait at once (a newer one makes room
// by dropping the oldest), which bounds the descriptors strangers can hold;
// and the lines strangers provoke are logged at a throttled rate.
#ifndef TEVRAD_PORTAL_GATE_HPP
#define TEVRAD_PORTAL_GATE_HPP

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include <netinet/in.h>

namespace tevrad {

inline constexpr size_t portal_gate_max_waiting = 64;
inline constexpr size_t portal_gate_max_greeting = 8;

enum class gate_verdict {
    take, // the judge keeps the connection
    drop, // the gate closes it, logging why
    stop, // the judge keeps it, and the gate ends (a failure)
};

// Decides on a connection that presented its greeting (greeting_bytes
// bytes); why names the reason of a drop.
using gate_judge = std::function<gate_verdict(int fd, const sockaddr_in& peer, const unsigned char* greeting,
                                              const char*& why)>;

struct portal_gate {
    int listen_fd;         // non-blocking listener; stays the caller's
    size_t greeting_bytes; // 1 to portal_gate_max_greeting
    int wanted;            // connections to take
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds greeting_time; // per connection
    const char* label;     // "portal 1234" in log lines
};

// Takes connections until gate.wanted were taken, aborted is set, the judge
// stops, or the deadline passes. Returns the number taken.
int run_portal_gate(const portal_gate& gate, const std::atomic<bool>& aborted, const gate_judge& judge);

} // namespace tevrad

#endif
