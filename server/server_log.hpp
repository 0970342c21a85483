// The server's own log: one line per event on standard error, prefixed with
// "tevrad:". Never pass a password, key or challenge to it.
#ifndef TEVRAD_SERVER_LOG_HPP
#define TEVRAD_SERVER_LOG_HPP

namespace tevrad {

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace tevrad

#endif
