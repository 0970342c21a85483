// The interface of a network plug-in ("tcp", "ssl"): it moves framed
// messages for a network object. Plug-in files derive from it.
#ifndef TEVRA_NETWORK_PLUGIN_HPP
#define TEVRA_NETWORK_PLUGIN_HPP

#include <sys/time.h>

#include <tevra/bytes_buf.h>
#include <tevra/error.hpp>
#include <tevra/export.h>
#include <tevra/msg_header.h>
#include <tevra/network_object.hpp>
#include <tevra/plugin_base.hpp>
#include <tevra/protocol.h>

namespace tevra {

class TEVRA_EXPORT network : public plugin_base {
  public:
    using plugin_base::plugin_base;
    ~network() override;

    // Session set-up and tear-down on each side; nothing to do for plain TCP.
    virtual error client_start(const network_object_ptr& object);
    virtual error client_stop(const network_object_ptr& object);
    virtual error agent_start(const network_object_ptr& object);
    virtual error agent_stop(const network_object_ptr& object);

    // One framed message (see docs/protocol.md). Codes as the framing table.
    virtual error send_message(const network_object_ptr& object, const char* type, const bytesBuf_t* struct_buf,
                               const bytesBuf_t* bs_buf, const bytesBuf_t* error_buf, int info,
                               TevraProtocol protocol) = 0;
    virtual error read_msg_header(const network_object_ptr& object, msgHeader_t& header, struct timeval* timeout) = 0;
    virtual error read_msg_body(const network_object_ptr& object, const msgHeader_t& header, bytesBuf_t* struct_buf,
                                bytesBuf_t* bs_buf, bytesBuf_t* error_buf, TevraProtocol protocol,
                                struct timeval* timeout) = 0;
};

using network_ptr = std::shared_ptr<network>;

} // namespace tevra

#endif
