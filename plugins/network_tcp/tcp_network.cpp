// The "tcp" network plug-in: framed messages over the plain socket of a
// network object.
#include <new>

#include <tevra/network_plugin.hpp>

#include "core/src/net/framing.hpp"

namespace {

// Largest body part the client accepts from a peer; anything larger is
// refused before any storage is set aside for it.
constexpr int max_part_len = 512 * 1024 * 1024;

// Each method hands the object's socket to the shared framing routines. A negative status becomes
// an error carrying that same status; anything else is success.
class tcp_network final : public tevra::network {
  public:
    using tevra::network::network;

    tevra::error send_message(const tevra::network_object_ptr& object, const char* type,
                              const bytesBuf_t* struct_buf, const bytesBuf_t* bs_buf, const bytesBuf_t* error_buf,
                              int info, TevraProtocol protocol) override
    {
        // The buffers go to the framing code as given; any of them may be null to the extent that
        // send_message accepts it.
        int status = tevra::framing::send_message(object->socket_handle(), type, struct_buf, bs_buf, error_buf,
                                                  info, protocol);
        if (status < 0) {
            return TEVRA_ERROR(status, "failed to send a message");
        }
        return TEVRA_SUCCESS();
    }

    tevra::error read_msg_header(const tevra::network_object_ptr& object, msgHeader_t& header,
                                 struct timeval* timeout) override
    {
        int status = tevra::framing::read_header(object->socket_handle(), &header, timeout);
        if (status < 0) {
            return TEVRA_ERROR(status, "failed to read a message header");
        }
        return TEVRA_SUCCESS();
    }

    tevra::error read_msg_body(const tevra::network_object_ptr& object, const msgHeader_t& header,
                               bytesBuf_t* struct_buf, bytesBuf_t* bs_buf, bytesBuf_t* error_buf,
                               TevraProtocol protocol, struct timeval* timeout) override
    {
        // The 512 MiB part limit is not checked here but handed to read_body along with the
        // header.
        int status = tevra::framing::read_body(object->socket_handle(), &header, struct_buf, bs_buf, error_buf,
                                               protocol, timeout, max_part_len);
        if (status < 0) {
            return TEVRA_ERROR(status, "failed to read a message body");
        }
        return TEVRA_SUCCESS();
    }
};

} // namespace

// Construction failures, std::bad_alloc included, become a null return; null names become empty
// strings.
extern "C" TEVRA_EXPORT tevra::plugin_base* plugin_factory(const char* instance_name, const char* context)
{
    try {
        return new tcp_network(instance_name ? instance_name : "", context ? context : "");
    }
    catch (...) {
        return nullptr;
    }
}
