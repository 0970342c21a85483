// Both ends of a UDP blast in one process: a control connection (a socket
// pair) and two UDP sockets on 127.0.0.1, the sender's connected to the
// receiver's. The test arms a sender and a receiver record with them.
#ifndef TEVRA_TESTS_UDP_BLAST_BLAST_LINK_HPP
#define TEVRA_TESTS_UDP_BLAST_BLAST_LINK_HPP

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "udp_blast/rbudp_base.h"
#include "udp_blast/rbudp_receiver.h"
#include "udp_blast/rbudp_sender.h"

namespace tevra::test {

// A UDP socket bound to 127.0.0.1 on a free port.
inline int loopback_udp(int& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    setUdpSockOpt(fd);
    return fd;
}

inline int connect_udp(int fd, int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

class blast_link {
  public:
    // connect_receiver false leaves the receiver's socket unconnected until
    // connect_receiver_now(), as a server's is before the client names its
    // port.
    explicit blast_link(bool connect_receiver = true)
    {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control_);
        send_fd_ = loopback_udp(send_port_);
        recv_fd_ = loopback_udp(recv_port_);
        connect_udp(send_fd_, recv_port_);
        if (connect_receiver) {
            connect_receiver_now();
        }
    }
    ~blast_link()
    {
        for (int fd : {control_[0], control_[1], send_fd_, recv_fd_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    blast_link(const blast_link&) = delete;
    blast_link& operator=(const blast_link&) = delete;

    void connect_receiver_now() { connect_udp(recv_fd_, send_port_); }

    // The records use the link's sockets; the link closes them.
    void arm(QUANTAnet_rbudpBase_c& base, bool sender) const
    {
        base.tcpSockfd = sender ? control_[0] : control_[1];
        base.udpSockfd = sender ? send_fd_ : recv_fd_;
        base.isReuse = 1;
        base.listenfd = -1;
    }

    int sender_control() const { return control_[0]; }
    int receiver_control() const { return control_[1]; }
    int receiver_port() const { return recv_port_; }

    // Ends the sender's side of the control connection.
    void hang_up_sender() { shutdown(control_[0], SHUT_RDWR); }
    void hang_up_receiver() { shutdown(control_[1], SHUT_RDWR); }

  private:
    int control_[2] = {-1, -1};
    int send_fd_ = -1;
    int recv_fd_ = -1;
    int send_port_ = 0;
    int recv_port_ = 0;
};

// Sets the peer time-out for the life of the object.
class peer_timeout_for_test {
  public:
    explicit peer_timeout_for_test(std::chrono::milliseconds t) : saved_(tevra::udp_blast::peer_timeout())
    {
        tevra::udp_blast::set_peer_timeout(t);
    }
    ~peer_timeout_for_test() { tevra::udp_blast::set_peer_timeout(saved_); }

  private:
    std::chrono::milliseconds saved_;
};

// Sets the chunk limit for the life of the object.
class chunk_limit_for_test {
  public:
    explicit chunk_limit_for_test(int64_t bytes) : saved_(tevra::udp_blast::chunk_limit())
    {
        tevra::udp_blast::set_chunk_limit(bytes);
    }
    ~chunk_limit_for_test() { tevra::udp_blast::set_chunk_limit(saved_); }

  private:
    int64_t saved_;
};

} // namespace tevra::test

#endif
