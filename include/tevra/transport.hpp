// Sending and reading framed messages through a network object: each call
// resolves the object's network plug-in and hands the work to it.
#ifndef TEVRA_TRANSPORT_HPP
#define TEVRA_TRANSPORT_HPP

#include <sys/time.h>

#include <tevra/bytes_buf.h>
#include <tevra/error.hpp>
#include <tevra/export.h>
#include <tevra/msg_header.h>
#include <tevra/network_object.hpp>
#include <tevra/protocol.h>

// Sends one message: header, then the structure, error and byte-stream parts
// that are given (null or empty parts are left out).
TEVRA_EXPORT tevra::error sendGrixMsg(const tevra::network_object_ptr& netObj, const char* msgType,
                                      const bytesBuf_t* structBBuf, const bytesBuf_t* bsBBuf,
                                      const bytesBuf_t* errorBBuf, int intInfo, TevraProtocol protocol);

// Reads one header. A null timeout waits as long as the reply takes (TCP
// keepalive on the socket notices a dead peer), unless the environment
// variable TEVRA_CONNECTION_TIMEOUT asks for a limit in seconds. Code -4000
// means a header length out of range or a short header.
TEVRA_EXPORT tevra::error readMsgHeader(const tevra::network_object_ptr& netObj, msgHeader_t* header,
                                        struct timeval* timeout);

// Reads the parts the header announces: structBBuf and errorBBuf get fresh
// storage, bsBBuf keeps its storage when large enough. Time-out as above.
TEVRA_EXPORT tevra::error readMsgBody(const tevra::network_object_ptr& netObj, const msgHeader_t* header,
                                      bytesBuf_t* structBBuf, bytesBuf_t* bsBBuf, bytesBuf_t* errorBBuf,
                                      TevraProtocol protocol, struct timeval* timeout);

namespace tevra {
// The connection time-out in seconds (see readMsgHeader); 0 for none.
TEVRA_EXPORT int connection_timeout_seconds();
} // namespace tevra

#endif
