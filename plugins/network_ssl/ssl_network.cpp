// The "ssl" network plug-in: framed messages over the TLS session of a
// network object.
#include <new>

#include <tevra/error_codes.h>
#include <tevra/network_plugin.hpp>
#include <tevra/ssl.h>

namespace {

// Largest body part the client accepts from a peer, as over plain TCP.
constexpr int max_part_len = 512 * 1024 * 1024;

// Yields the TLS session only when the object is an ssl_object. A null object or any other kind of
// network object gives null, which each method turns into SYS_INVALID_INPUT_PARAM before touching
// the socket.
struct ssl_st* session_of(const tevra::network_object_ptr& object)
{
    const auto* ssl = dynamic_cast<const tevra::ssl_object*>(object.get());
    return ssl ? ssl->ssl() : nullptr;
}

class ssl_network final : public tevra::network {
  public:
    using tevra::network::network;

    tevra::error send_message(const tevra::network_object_ptr& object, const char* type,
                              const bytesBuf_t* struct_buf, const bytesBuf_t* bs_buf, const bytesBuf_t* error_buf,
                              int info, TevraProtocol protocol) override
    {
        struct ssl_st* ssl = session_of(object);
        if (!ssl) {
            return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "no SSL session on the connection");
        }
        // sslSendGrixMsg takes non-const buffer pointers, so constness is cast away for the call.
        const int status = sslSendGrixMsg(type, const_cast<bytesBuf_t*>(struct_buf), const_cast<bytesBuf_t*>(bs_buf),
                                          const_cast<bytesBuf_t*>(error_buf), info, protocol, ssl);
        if (status < 0) {
            return TEVRA_ERROR(status, "failed to send a message over SSL");
        }
        return TEVRA_SUCCESS();
    }

    tevra::error read_msg_header(const tevra::network_object_ptr& object, msgHeader_t& header,
                                 struct timeval* timeout) override
    {
        struct ssl_st* ssl = session_of(object);
        if (!ssl) {
            return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "no SSL session on the connection");
        }
        // Both the socket handle and the session are passed; a negative status is carried into the
        // returned error unchanged.
        const int status = sslReadMsgHeader(object->socket_handle(), &header, timeout, ssl);
        if (status < 0) {
            return TEVRA_ERROR(status, "failed to read a message header over SSL");
        }
        return TEVRA_SUCCESS();
    }

    tevra::error read_msg_body(const tevra::network_object_ptr& object, const msgHeader_t& header,
                               bytesBuf_t* struct_buf, bytesBuf_t* bs_buf, bytesBuf_t* error_buf,
                               TevraProtocol protocol, struct timeval* timeout) override
    {
        struct ssl_st* ssl = session_of(object);
        if (!ssl) {
            return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "no SSL session on the connection");
        }
        // Each length is checked against 512 MiB (536870912 bytes) before anything is read. For
        // example, a header announcing a 600 MiB byte-stream part is refused without reading any
        // of the body.
        if (header.msgLen > max_part_len || header.errorLen > max_part_len || header.bsLen > max_part_len) {
            return TEVRA_ERROR(SYS_READ_MSG_BODY_LEN_ERR, "message part too long");
        }
        // sslReadMsgBody takes a non-const header, so it gets a copy, and the caller's header
        // stays as it was.
        msgHeader_t copy = header;
        const int status =
            sslReadMsgBody(object->socket_handle(), &copy, struct_buf, bs_buf, error_buf, protocol, timeout, ssl);
        if (status < 0) {
            return TEVRA_ERROR(status, "failed to read a message body over SSL");
        }
        return TEVRA_SUCCESS();
    }
};

} // namespace

extern "C" TEVRA_EXPORT tevra::plugin_base* plugin_factory(const char* instance_name, const char* context)
{
    try {
        return new ssl_network(instance_name ? instance_name : "", context ? context : "");
    }
    catch (...) {
        return nullptr;
    }
}
