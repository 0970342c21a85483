// The server side of a UDP blast: a TCP control listener and a UDP socket,
// both on 127.0.0.1, for the one client that asked. The control connection
// must come from the address of the client's session and present the
// cookie; then it names the client's UDP port, and the UDP socket talks to
// that address and port only. One thread receives the blast of a put or
// sends the blast of a get. docs/protocol.md "UDP blast portals" is the
// wire format.
#ifndef TEVRAD_UDP_PORTAL_HPP
#define TEVRAD_UDP_PORTAL_HPP

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <netinet/in.h>

#include <tevra/api_structs.h>

#include "base/memory_budget.hpp"
#include "objects/object_table.hpp"
#include "session/portal.hpp"
#include "session/session.hpp"
#include "session/transfer_channel.hpp"
#include "session/transfer_settings.hpp"

namespace tevrad {

// The smallest payload tevrad blasts with: smaller ones would make the
// bitmap and the list of missing packets of a 1.5 GiB chunk large.
inline constexpr int udp_min_payload = 512;

class udp_portal : public transfer_channel {
  public:
    udp_portal() = default;
    ~udp_portal() override; // aborts what still runs and joins the thread
    udp_portal(const udp_portal&) = delete;
    udp_portal& operator=(const udp_portal&) = delete;

    // Listens for the client at the other end of session_fd and moves the
    // file in the background. file_fd stays owned by the caller and open
    // until finish() returned. 0 or a negative code: SYS_MALLOC_ERR when the
    // server's memory budget cannot hold the blast's buffers.
    int start(portal::direction dir, int file_fd, int64_t size, int payload, int send_rate,
              const fault_switch& fault, int session_fd);

    // The port list's portNum: the TCP port, and the UDP port above bit 16.
    int port_number() const { return tcp_port_ | (udp_port_ << 16); }
    int cookie() const { return cookie_; }

    int finish(int64_t& bytes) override;
    void abort() override;
    std::vector<std::pair<int64_t, int64_t>> written_stretches() override;

  private:
    void run();
    // The control connection of the client, with its UDP port; -1 when none
    // came in time.
    int accept_client(int& client_udp_port, sockaddr_in& client);
    int move_file(int control_fd);
    void close_fd(int& fd); // under mutex_

    portal::direction dir_ = portal::direction::put;
    int file_fd_ = -1;
    int64_t size_ = 0;
    int payload_ = 0;
    int send_rate_ = 0;
    fault_switch fault_;
    sockaddr_in session_peer_{};
    int tcp_port_ = 0;
    int udp_port_ = 0;
    int cookie_ = 0;

    memory_reservation memory_;
    std::thread worker_;
    std::atomic<bool> aborted_{false};
    std::mutex mutex_;
    int listen_fd_ = -1;  // guarded by mutex_
    int udp_fd_ = -1;     // guarded by mutex_
    int control_fd_ = -1; // guarded by mutex_
    int status_ = 0;      // the worker's result, read after the join
    int64_t moved_ = 0;   // likewise
};

// Opens a UDP blast portal for object when keywords ask for one
// ("rbudpTransfer"), with the payload size of "rbudpPackSize" and the rate
// of "rbudpSendRate" (each a number of at least 1, else the default), and
// describes it in out. 1 when opened, 0 when not asked for, or a negative
// code explained by message.
int open_udp_portal(const transfer_settings& settings, const session& s, open_object& object, portal::direction dir,
                    int64_t size, const keyValPair_t& keywords, portalOprOut_t& out, std::string& message);

} // namespace tevrad

#endif
