// Socket helpers shared by the connection code and the portal streams.
#ifndef TEVRA_NET_SOCKET_IO_HPP
#define TEVRA_NET_SOCKET_IO_HPP

namespace tevra::net {

// Opens a TCP connection to host:port within timeout_seconds; windowSize > 0
// sets both socket buffer sizes first. The socket, or SYS_INVALID_SERVER_HOST
// when the host does not resolve, SYS_INVALID_INPUT_PARAM for a port outside
// 1..65535, SYS_SOCK_CONNECT_ERR - errno when no address accepts.
int connect_to_host(const char* host, int port, int window_size, int timeout_seconds);

} // namespace tevra::net

#endif
