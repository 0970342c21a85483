// A TCP relay on loopback for tests that look at the wire: it forwards every
// connection made to its own port to a target port and keeps every byte that
// passes, in each direction.
#ifndef TEVRA_TEST_TCP_RELAY_HPP
#define TEVRA_TEST_TCP_RELAY_HPP

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tevra_test {

// What the connections through a relay carried, each connection's bytes one
// after the other.
struct relay_capture {
    std::string from_client;
    std::string from_server;
};

class tcp_relay {
  public:
    explicit tcp_relay(int target_port);
    ~tcp_relay();
    tcp_relay(const tcp_relay&) = delete;
    tcp_relay& operator=(const tcp_relay&) = delete;

    // The port to connect to instead of the target's; 0 when the relay could
    // not listen.
    int port() const { return port_; }

    // Stops taking connections, waits for the ones taken to end (a
    // connection quiet for 30 seconds is dropped) and returns what they
    // carried.
    relay_capture finish();

  private:
    void accept_loop();
    void pump(int client, int server);

    int target_;
    int listen_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> pumps_;
    std::mutex lock_;
    relay_capture seen_;
};

} // namespace tevra_test

#endif
