// The listening socket and the session threads: accepts clients until SIGTERM
// or SIGINT, one thread per client within the session limits
// (server_limits.hpp), then closes every client socket and waits for the
// threads before returning.
#ifndef TEVRAD_LISTENER_HPP
#define TEVRAD_LISTENER_HPP

#include <string>

#include "base/server_context.hpp"

namespace tevrad {

// Binds host:port (port 0: a free one) and records the bound port in ctx.
// 0 or a negative code; message says why.
int open_listener(const std::string& host, int port, server_context& ctx, int& listen_fd, std::string& message);

// Serves until a stop signal; returns 0 after a clean stop.
int serve(server_context& ctx, int listen_fd);

} // namespace tevrad

#endif
