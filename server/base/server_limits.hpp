// Bounds on what clients may hold of the server, read once at start-up:
//
//   TEVRAD_MAX_SESSIONS          sessions at once (default 256)
//   TEVRAD_MAX_UNAUTHENTICATED   sessions not yet logged in, from all
//                                addresses together (default a quarter of
//                                the sessions), so that the rest of the
//                                slots stay for logged-in users
//   TEVRAD_MAX_UNAUTHENTICATED_PER_ADDRESS
//                                the same from one address (default 16)
//   TEVRAD_LOGIN_TIMEOUT         seconds from the connection to the end of a
//                                successful login (default 20)
//   TEVRAD_MEMORY_MB             MiB that the requests of all sessions may
//                                hold at once (default 1024)
//   TEVRAD_PORTAL_TIMEOUT        seconds for a portal's streams to arrive
//                                (default 30)
//   TEVRAD_PORTAL_COOKIE_TIMEOUT seconds for a stream to present its cookie
//                                (default 2)
//
// Open data objects are bounded from the descriptor limit (RLIMIT_NOFILE):
// what is left after the sessions' sockets and the server's own files, in
// all, and an eighth of that per user, so one user cannot take every
// descriptor.
#ifndef TEVRAD_SERVER_LIMITS_HPP
#define TEVRAD_SERVER_LIMITS_HPP

#include <cstdint>
#include <string>

namespace tevrad {

struct server_limits {
    int max_sessions = 256;
    int max_unauthenticated = 64;
    int max_unauthenticated_per_address = 16;
    int login_timeout_s = 20;
    int64_t memory_budget = int64_t{1024} << 20;
    int portal_timeout_s = 30;
    int portal_cookie_timeout_s = 2;
    int max_open_objects = 0;          // all sessions together
    int max_open_objects_per_user = 0;
    std::string error; // non-empty: a value is malformed, and why
};

// Reads the limits from the environment and the descriptor limit (raising
// the soft limit to the hard one) and keeps them for
// current_server_limits(). Called once before sessions start. Returns empty,
// or the message naming the first malformed value.
std::string configure_server_limits();

// The limits configure_server_limits() kept (the defaults before).
const server_limits& current_server_limits();

// Derives the two open-object bounds from a descriptor limit.
void set_open_object_bounds(server_limits& limits, int64_t descriptor_limit);

} // namespace tevrad

#endif
