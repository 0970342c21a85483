// An owning handle for one logged-in connection: connects and logs in on
// construction (or later, on request), hands out the rcComm_t for API calls,
// and disconnects when destroyed. Failures throw tevra::exception with code
// USER_CLIENT_CONNECTION_ERR.
#ifndef TEVRA_CLIENT_CONNECTION_HPP
#define TEVRA_CLIENT_CONNECTION_HPP

#include <memory>
#include <string_view>

#include <tevra/export.h>
#include <tevra/rc_comm.h>

namespace tevra::experimental {

// Tag: build an empty object and connect later.
struct defer_connection {};

class TEVRA_EXPORT client_connection {
  public:
    // Connects and logs in to the environment's host and port as its user.
    client_connection();
    client_connection(std::string_view host, int port, std::string_view username, std::string_view zone);
    // Proxy user and zone first, then the client user and zone.
    client_connection(std::string_view host, int port, std::string_view proxy_username, std::string_view proxy_zone,
                      std::string_view username, std::string_view zone);
    // Takes ownership of conn: it will be released with rcDisconnect.
    explicit client_connection(rcComm_t& conn);
    explicit client_connection(defer_connection);

    client_connection(client_connection&&) = default;
    client_connection& operator=(client_connection&&) = default;
    ~client_connection();

    void connect();
    void connect(std::string_view host, int port, std::string_view username, std::string_view zone);
    // The environment's host and port, proxied by the environment's user.
    void connect(std::string_view username, std::string_view zone);
    void disconnect() noexcept;

    explicit operator bool() const noexcept { return static_cast<bool>(conn_); }
    // Throws "invalid client_connection object" when empty.
    operator rcComm_t&() const;
    operator rcComm_t*() const noexcept { return conn_.get(); }

  private:
    void connect_and_login(std::string_view host, int port, std::string_view proxy_username,
                           std::string_view proxy_zone, std::string_view username, std::string_view zone,
                           bool proxied);

    std::unique_ptr<rcComm_t, int (*)(rcComm_t*)> conn_;
};

} // namespace tevra::experimental

#endif
