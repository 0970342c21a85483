/*
 * Routes message sends and reads through the network plug-in that a network object resolves to.
 * For the exact tcp and ssl object classes, the resolved plug-in is cached behind one mutex. A
 * read that has no caller timeout takes one from TEVRA_CONNECTION_TIMEOUT when it holds a valid
 * number of seconds, and otherwise waits without limit. Each public function resolves first, then
 * delegates, and passes errors up.
 */
#include <tevra/transport.hpp>

#include <cstdlib>
#include <mutex>
#include <typeinfo>

#include <tevra/cs_negotiation.h>
#include <tevra/error_codes.h>
#include <tevra/network_object.hpp>
#include <tevra/network_plugin.hpp>

namespace tevra {

// Accepts only a whole decimal number from 1 to 604800. Anything else, including trailing text
// such as "30s", gives 0, which the readers below take as no timeout.
int connection_timeout_seconds()
{
    // A reply may take as long as the server's work takes; a dead peer is
    // noticed by TCP keepalive on the socket instead.
    constexpr int no_timeout = 0;
    const char* value = std::getenv("TEVRA_CONNECTION_TIMEOUT");
    if (!value || !*value) {
        return no_timeout;
    }
    char* end = nullptr;
    long seconds = std::strtol(value, &end, 10);
    if (*end != '\0' || seconds <= 0 || seconds > 86400 * 7) {
        return no_timeout;
    }
    return static_cast<int>(seconds);
}

namespace {

// Loaded plug-ins stay loaded for the life of the process and the two
// built-in object classes always resolve the same plug-in name, so their
// network is looked up once rather than once per message.
struct resolved_networks {
    std::mutex lock;
    network_ptr tcp;
    network_ptr ssl;
};

resolved_networks& resolved()
{
    static resolved_networks cache;
    return cache;
}

// Returns the cache entry for the object's class, or null for any other class, which is then
// resolved on every call.
network_ptr* cache_slot(const network_object& object)
{
    // Exact classes only: a subclass may resolve something else.
    const std::type_info& type = typeid(object);
    if (type == typeid(tcp_object)) {
        return &resolved().tcp;
    }
    if (type == typeid(ssl_object)) {
        return &resolved().ssl;
    }
    return nullptr;
}

error resolve_network(const network_object_ptr& object, network_ptr& net)
{
    if (!object) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "null network object");
    }
    // The lock is held only while reading or filling the slot, not during resolve. Two threads
    // that both miss may both resolve, and the later result replaces the earlier one.
    network_ptr* slot = cache_slot(*object);
    if (slot) {
        std::lock_guard<std::mutex> guard(resolved().lock);
        if (*slot) {
            net = *slot;
            return TEVRA_SUCCESS();
        }
    }
    plugin_ptr plugin;
    if (error ret = object->resolve(NETWORK_INTERFACE, plugin); !ret.ok()) {
        return TEVRA_PASSMSG("failed to resolve the network plugin", ret);
    }
    // The plug-in must be a network. Any other kind is an error and is not cached.
    net = std::dynamic_pointer_cast<network>(plugin);
    if (!net) {
        return TEVRA_ERROR(SYS_PLUGIN_LOAD_ERR, "plugin [" + plugin->instance_name() + "] is not a network plugin");
    }
    if (slot) {
        std::lock_guard<std::mutex> guard(resolved().lock);
        *slot = net;
    }
    return TEVRA_SUCCESS();
}

} // namespace

} // namespace tevra

// Errors from resolving or sending are passed up with TEVRA_PASS; no timeout is applied to sends
// here.
tevra::error sendGrixMsg(const tevra::network_object_ptr& netObj, const char* msgType, const bytesBuf_t* structBBuf,
                         const bytesBuf_t* bsBBuf, const bytesBuf_t* errorBBuf, int intInfo, TevraProtocol protocol)
{
    tevra::network_ptr net;
    if (tevra::error ret = tevra::resolve_network(netObj, net); !ret.ok()) {
        return TEVRA_PASS(ret);
    }
    if (tevra::error ret = net->send_message(netObj, msgType, structBBuf, bsBBuf, errorBBuf, intInfo, protocol);
        !ret.ok()) {
        return TEVRA_PASS(ret);
    }
    return TEVRA_SUCCESS();
}

tevra::error readMsgHeader(const tevra::network_object_ptr& netObj, msgHeader_t* header, struct timeval* timeout)
{
    if (!header) {
        return TEVRA_ERROR(SYS_INTERNAL_NULL_INPUT_ERR, "null header");
    }
    tevra::network_ptr net;
    if (tevra::error ret = tevra::resolve_network(netObj, net); !ret.ok()) {
        return TEVRA_PASS(ret);
    }
    // A caller's timeout, even one of zero seconds, always takes precedence over the environment's
    // value.
    struct timeval fallback {tevra::connection_timeout_seconds(), 0};
    if (!timeout && fallback.tv_sec > 0) {
        timeout = &fallback;
    }
    if (tevra::error ret = net->read_msg_header(netObj, *header, timeout); !ret.ok()) {
        return TEVRA_PASS(ret);
    }
    return TEVRA_SUCCESS();
}

// Follows the same resolve-and-timeout path as readMsgHeader, but reports a null header with
// SYS_READ_MSG_BODY_INPUT_ERR.
tevra::error readMsgBody(const tevra::network_object_ptr& netObj, const msgHeader_t* header, bytesBuf_t* structBBuf,
                         bytesBuf_t* bsBBuf, bytesBuf_t* errorBBuf, TevraProtocol protocol, struct timeval* timeout)
{
    if (!header) {
        return TEVRA_ERROR(SYS_READ_MSG_BODY_INPUT_ERR, "null header");
    }
    tevra::network_ptr net;
    if (tevra::error ret = tevra::resolve_network(netObj, net); !ret.ok()) {
        return TEVRA_PASS(ret);
    }
    struct timeval fallback {tevra::connection_timeout_seconds(), 0};
    if (!timeout && fallback.tv_sec > 0) {
        timeout = &fallback;
    }
    if (tevra::error ret = net->read_msg_body(netObj, *header, structBBuf, bsBBuf, errorBBuf, protocol, timeout);
        !ret.ok()) {
        return TEVRA_PASS(ret);
    }
    return TEVRA_SUCCESS();
}
