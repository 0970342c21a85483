// What every session of one server shares: the catalog, the root, its
// listening address and start time. Read-only after start-up except the
// catalog, which guards itself.
#ifndef TEVRAD_SERVER_CONTEXT_HPP
#define TEVRAD_SERVER_CONTEXT_HPP

#include <ctime>
#include <string>
#include <vector>

namespace tevrad {

class catalog;

// Size limits of one message. A structure or error-stack part above
// TEVRA_MAX_MESSAGE_BYTES, or a byte stream above the single-buffer limit
// plus 1 MiB, closes the connection. Before login only small parts are taken,
// so that unauthenticated peers cannot make the server hold large buffers.
inline constexpr int max_message_bytes = 64 * 1024 * 1024 + 4096;
inline constexpr int single_buffer_limit = 32 * 1024 * 1024;
inline constexpr int max_stream_bytes = single_buffer_limit + 1024 * 1024;
inline constexpr int max_part_before_login = 64 * 1024;

// Time-outs in seconds: the start-up exchange, the wait for the next request,
// and the rest of a message once its header has come.
inline constexpr int startup_timeout_s = 30;
inline constexpr int idle_timeout_s = 600;
inline constexpr int message_timeout_s = 60;

inline constexpr const char* server_release_version = "tevra-" TEVRA_VERSION;
inline constexpr const char* server_api_version = "d";

struct root_state {
    std::string root;        // absolute, symlinks resolved
    std::string zone;
    std::vector<unsigned char> secret;
};

struct server_context {
    catalog* cat = nullptr;
    root_state root;
    std::string host;
    int port = 0;
    std::time_t boot_time = 0;
    // The directories below which files may be registered and mounted
    // (tevrad --register-root), symlinks resolved; none: registration is off.
    std::vector<std::string> register_roots;
};

} // namespace tevrad

#endif
