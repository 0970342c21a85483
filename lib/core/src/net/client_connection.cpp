/*
 * Owns one server connection through conn_, a unique pointer whose deleter is rcDisconnect, so
 * destruction or a new connection closes the old one. Each constructor that connects, and each
 * connect overload, ends in connect_and_login, which opens the connection with rcConnect or, for a
 * proxied user, _rcConnect, then logs in and throws on either failure. Host, port and user come
 * from the client environment when they are not given. A deferred or disconnected object holds
 * nothing until connect is called, and converting it to rcComm_t& throws.
 */
#include <tevra/client_connection.hpp>

#include <string>

#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/grix_env.h>

namespace tevra::experimental {

namespace {

grixEnv read_environment()
{
    grixEnv env{};
    if (int status = _getGrixEnv(&env); status < 0) {
        // Any negative status becomes an exception; the environment is not partly used.
        TEVRA_THROW(USER_CLIENT_CONNECTION_ERR, "failed to read the client environment");
    }
    return env;
}

} // namespace

client_connection::client_connection() : conn_(nullptr, rcDisconnect)
{
    connect();
}

client_connection::client_connection(std::string_view host, int port, std::string_view username,
                                     std::string_view zone)
    : conn_(nullptr, rcDisconnect)
{
    connect(host, port, username, zone);
}

client_connection::client_connection(std::string_view host, int port, std::string_view proxy_username,
                                     std::string_view proxy_zone, std::string_view username, std::string_view zone)
    : conn_(nullptr, rcDisconnect)
{
    connect_and_login(host, port, proxy_username, proxy_zone, username, zone, true);
}

// Takes ownership: destruction calls rcDisconnect on conn, so conn must be one that rcDisconnect
// can free.
client_connection::client_connection(rcComm_t& conn) : conn_(&conn, rcDisconnect) {}

client_connection::client_connection(defer_connection) : conn_(nullptr, rcDisconnect) {}

client_connection::~client_connection() = default;

void client_connection::connect()
{
    const grixEnv env = read_environment();
    connect(env.grixHost, env.grixPort, env.grixUserName, env.grixZone);
}

void client_connection::connect(std::string_view host, int port, std::string_view username, std::string_view zone)
{
    connect_and_login(host, port, username, zone, username, zone, false);
}

// The given user and zone go in as the proxy pair, and the environment's user and zone go in as
// the client pair.
void client_connection::connect(std::string_view username, std::string_view zone)
{
    const grixEnv env = read_environment();
    connect_and_login(env.grixHost, env.grixPort, username, zone, env.grixUserName, env.grixZone, true);
}

void client_connection::connect_and_login(std::string_view host, int port, std::string_view proxy_username,
                                          std::string_view proxy_zone, std::string_view username,
                                          std::string_view zone, bool proxied)
{
    // The C calls need NUL-terminated texts.
    const std::string host_text(host);
    const std::string proxy_user_text(proxy_username);
    const std::string proxy_zone_text(proxy_zone);
    const std::string user_text(username);
    const std::string zone_text(zone);

    rErrMsg_t errMsg{};
    rcComm_t* made = proxied ? _rcConnect(host_text.c_str(), port, proxy_user_text.c_str(), proxy_zone_text.c_str(),
                                          user_text.c_str(), zone_text.c_str(), &errMsg, 1, 0)
                             : rcConnect(host_text.c_str(), port, user_text.c_str(), zone_text.c_str(), 0, &errMsg);
    // Resetting first disconnects any connection already held, even when the new attempt returned
    // null.
    conn_.reset(made);
    if (!conn_) {
        TEVRA_THROW(USER_CLIENT_CONNECTION_ERR, "connect error");
    }
    // After a login failure conn_ still holds the connection; when this runs from a constructor,
    // the member's deleter disconnects it as the exception leaves.
    if (clientLogin(conn_.get(), nullptr, nullptr) != 0) {
        TEVRA_THROW(USER_CLIENT_CONNECTION_ERR, "client login error");
    }
}

void client_connection::disconnect() noexcept
{
    // Releasing first leaves conn_ empty before the disconnect runs, so a later conversion throws
    // instead of using freed memory.
    rcComm_t* held = conn_.release();
    if (held) {
        rcDisconnect(held);
    }
}

client_connection::operator rcComm_t&() const
{
    if (!conn_) {
        TEVRA_THROW(USER_CLIENT_CONNECTION_ERR, "invalid client_connection object");
    }
    return *conn_;
}

} // namespace tevra::experimental
