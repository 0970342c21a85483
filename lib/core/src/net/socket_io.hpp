// Socket helpers shared by the connection code and the portal streams.
#ifndef TEVRA_NET_SOCKET_IO_HPP
#define TEVRA_NET_SOCKET_IO_HPP

#include <sys/types.h>

#include <chrono>

struct iovec;
struct timeval;

namespace tevra::net {

// Opens a TCP connection to host:port within timeout_seconds; windowSize > 0
// sets both socket buffer sizes first. The socket, or SYS_INVALID_SERVER_HOST
// when the host does not resolve, SYS_INVALID_INPUT_PARAM for a port outside
// 1..65535, SYS_SOCK_CONNECT_ERR - errno when no address accepts.
// The socket has TCP_NODELAY and keep_alive() set.
int connect_to_host(const char* host, int port, int window_size, int timeout_seconds);

// Waits until fd is ready for events (POLLIN, POLLOUT) or the deadline (null:
// none) passes: 1 ready, 0 timed out, SYS_SOCK_READ_ERR_WAIT - errno when
// the wait fails. Interruptions are waited through.
int wait_for(int fd, short events, const std::chrono::steady_clock::time_point* deadline);

// Turns TCP keepalive on with probes that notice a vanished peer within about
// two minutes of silence.
void keep_alive(int sock);

// Fills parts in order from fd. With a timeout, a read is tried first and the
// socket is polled only when nothing is waiting, so bytes that have already
// arrived cost one call. Returns the bytes read: all of them, or fewer when the
// stream ends, a read fails (errno tells) or time runs out after some bytes;
// SYS_SOCK_READ_TIMEDOUT when time runs out before any byte;
// SYS_SOCK_READ_ERR_WAIT - errno when the wait fails. progress, when given,
// always holds the count read so far. parts is used up on the way.
ssize_t read_vector(int fd, struct iovec* parts, int count, const struct timeval* timeout, ssize_t* progress);

// Writes parts in order with as few calls as the kernel allows (never a
// signal for a peer that went away). Returns the bytes written; fewer than
// asked when a write fails (errno tells). progress, when given, always holds
// the count written so far. parts is used up on the way.
ssize_t write_vector(int fd, struct iovec* parts, int count, ssize_t* progress);

} // namespace tevra::net

#endif
