/*
 * Wraps a client or server connection's transport as an object the plug-in framework can pass
 * around. network_factory builds an ssl_object when the connection's negotiation result names SSL,
 * and a tcp_object otherwise. Both take their state from the connection record when built and
 * resolve to the matching network plug-in, loading it on first use. They publish their fields as
 * rule-engine variables and write their state back into a connection with to_client or to_server.
 * The base holds only the socket handle, so TCP objects copy and compare by that handle alone.
 */
#include <tevra/network_object.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <tevra/error_codes.h>
#include <tevra/network_plugin.hpp>

#include "core/src/plugins/plugin_manager.hpp"

namespace tevra {

first_class_object::~first_class_object() = default;

network_object::network_object(const rcComm_t& conn) : socket_handle_(conn.sock) {}
network_object::network_object(const rsComm_t& conn) : socket_handle_(conn.sock) {}
network_object::~network_object() = default;

// Publishes only the socket handle, as decimal text under "tcp_socket_handle".
error network_object::get_re_vars(rule_engine_vars_t& vars)
{
    vars["tcp_socket_handle"] = std::to_string(socket_handle());
    return TEVRA_SUCCESS();
}

network_object& network_object::operator=(const network_object& other)
{
    socket_handle_ = other.socket_handle();
    return *this;
}

// Two network objects are equal when they share a socket handle; nothing else is compared at this
// level.
bool network_object::operator==(const network_object& other) const
{
    return socket_handle() == other.socket_handle();
}

// Writes back only the socket; a null connection gives SYS_INVALID_INPUT_PARAM and changes
// nothing.
error network_object::to_client(rcComm_t* conn)
{
    if (!conn) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "null comm ptr");
    }
    conn->sock = socket_handle();
    return TEVRA_SUCCESS();
}

error network_object::to_server(rsComm_t* conn)
{
    if (!conn) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "null comm ptr");
    }
    conn->sock = socket_handle();
    return TEVRA_SUCCESS();
}

namespace {

// Both network objects resolve the same way; only the plug-in name and the
// class named in the refusal differ.
error resolve_network_plugin(const char* class_name, const std::string& plugin_name,
                             const std::string& interface_name, plugin_ptr& plugin)
{
    // Only the network interface is served; any other interface name is refused, with the class
    // named in the message.
    if (interface_name != NETWORK_INTERFACE) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, std::string(class_name) + " does not support a [" +
                                                        interface_name + "] plugin interface");
    }
    network_ptr net;
    // A plug-in already loaded is reused; on a failed lookup the manager is asked to load and
    // initialise it for this process type, and only that second failure is returned.
    if (error ret = netwk_mgr.resolve(plugin_name, net); !ret.ok()) {
        ret = netwk_mgr.init_from_type(ProcessType, plugin_name, plugin_name, plugin_name, "", net);
        if (!ret.ok()) {
            return TEVRA_PASS(ret);
        }
    }
    // Upcast to the generic plug-in pointer that resolve hands back.
    plugin = std::static_pointer_cast<plugin_base>(net);
    return TEVRA_SUCCESS();
}

} // namespace

tcp_object::tcp_object(const rcComm_t& conn) : network_object(conn) {}
tcp_object::tcp_object(const rsComm_t& conn) : network_object(conn) {}
tcp_object::~tcp_object() = default;

error tcp_object::resolve(const std::string& interface_name, plugin_ptr& plugin)
{
    return resolve_network_plugin("tcp_object", TCP_NETWORK_PLUGIN, interface_name, plugin);
}

error tcp_object::get_re_vars(rule_engine_vars_t& vars)
{
    return network_object::get_re_vars(vars);
}

tcp_object& tcp_object::operator=(const tcp_object& other)
{
    network_object::operator=(other);
    return *this;
}

bool tcp_object::operator==(const tcp_object& other) const
{
    return network_object::operator==(other);
}

// host_ and encryption_algorithm_ read at most NAME_LEN chars, so a field lacking a terminator
// still gives a bounded string.
ssl_object::ssl_object(const rcComm_t& conn)
    : network_object(conn), ssl_ctx_(conn.ssl_ctx), ssl_(conn.ssl), host_(conn.host, strnlen(conn.host, NAME_LEN)), key_size_(conn.key_size),
      salt_size_(conn.salt_size), num_hash_rounds_(conn.num_hash_rounds),
      encryption_algorithm_(conn.encryption_algorithm, strnlen(conn.encryption_algorithm, NAME_LEN))
{
}

ssl_object::ssl_object(const rsComm_t& conn)
    : network_object(conn), ssl_ctx_(conn.ssl_ctx), ssl_(conn.ssl), host_(conn.host, strnlen(conn.host, NAME_LEN)), key_size_(conn.key_size),
      salt_size_(conn.salt_size), num_hash_rounds_(conn.num_hash_rounds),
      encryption_algorithm_(conn.encryption_algorithm, strnlen(conn.encryption_algorithm, NAME_LEN))
{
}

ssl_object::~ssl_object() = default;

error ssl_object::resolve(const std::string& interface_name, plugin_ptr& plugin)
{
    return resolve_network_plugin("ssl_object", SSL_NETWORK_PLUGIN, interface_name, plugin);
}

error ssl_object::get_re_vars(rule_engine_vars_t& vars)
{
    // The base adds the socket handle; the SSL settings follow it as plain or decimal text.
    network_object::get_re_vars(vars);
    vars["ssl_host"] = host_;
    vars["ssl_key_size"] = std::to_string(key_size_);
    vars["ssl_salt_size"] = std::to_string(salt_size_);
    vars["ssl_num_hash_rounds"] = std::to_string(num_hash_rounds_);
    vars["ssl_algorithm"] = encryption_algorithm_;
    return TEVRA_SUCCESS();
}

namespace {

// The SSL state lives in the same fields of both connection records.
template <typename Comm>
void copy_ssl_state(const ssl_object& object, Comm* conn)
{
    conn->sock = object.socket_handle();
    conn->ssl_ctx = object.ssl_ctx();
    conn->ssl = object.ssl();
    const std::vector<unsigned char> secret = object.shared_secret();
    // At most SHARED_SECRET_LEN bytes are copied, so a longer secret is cut to the field.
    std::memcpy(conn->shared_secret, secret.data(), std::min<size_t>(secret.size(), SHARED_SECRET_LEN));
    conn->key_size = object.key_size();
    conn->salt_size = object.salt_size();
    conn->num_hash_rounds = object.num_hash_rounds();
    const std::string algorithm = object.encryption_algorithm();
    // snprintf cuts the algorithm name to the field and always terminates it.
    std::snprintf(conn->encryption_algorithm, sizeof(conn->encryption_algorithm), "%s", algorithm.c_str());
}

} // namespace

error ssl_object::to_client(rcComm_t* conn)
{
    if (!conn) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "null comm ptr");
    }
    copy_ssl_state(*this, conn);
    return TEVRA_SUCCESS();
}

error ssl_object::to_server(rsComm_t* conn)
{
    if (!conn) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "null comm ptr");
    }
    copy_ssl_state(*this, conn);
    return TEVRA_SUCCESS();
}

ssl_object& ssl_object::operator=(const ssl_object& other)
{
    network_object::operator=(other);
    ssl_ctx_ = other.ssl_ctx_;
    ssl_ = other.ssl_;
    host_ = other.host_;
    shared_secret_ = other.shared_secret_;
    key_size_ = other.key_size_;
    salt_size_ = other.salt_size_;
    num_hash_rounds_ = other.num_hash_rounds_;
    encryption_algorithm_ = other.encryption_algorithm_;
    return *this;
}

bool ssl_object::operator==(const ssl_object& other) const
{
    // Equal only when every field matches, socket handle included; the context and session compare
    // by address.
    return network_object::operator==(other) && ssl_ctx_ == other.ssl_ctx_ && ssl_ == other.ssl_ &&
           host_ == other.host_ && shared_secret_ == other.shared_secret_ && key_size_ == other.key_size_ &&
           salt_size_ == other.salt_size_ && num_hash_rounds_ == other.num_hash_rounds_ &&
           encryption_algorithm_ == other.encryption_algorithm_;
}

namespace {

template <typename Comm>
error make_network_object(Comm* conn, network_object_ptr& out)
{
    if (!conn) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "null comm ptr");
    }
    // The comparison is bounded by the field's size; any other result, an empty one included,
    // gives a plain TCP object.
    if (std::strncmp(conn->negotiation_results, CS_NEG_USE_SSL, sizeof(conn->negotiation_results)) == 0) {
        out = std::make_shared<ssl_object>(*conn);
    }
    else {
        out = std::make_shared<tcp_object>(*conn);
    }
    return TEVRA_SUCCESS();
}

} // namespace

error network_factory(rcComm_t* conn, network_object_ptr& out)
{
    return make_network_object(conn, out);
}

error network_factory(rsComm_t* conn, network_object_ptr& out)
{
    return make_network_object(conn, out);
}

} // namespace tevra
