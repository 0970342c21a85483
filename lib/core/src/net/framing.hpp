// Message framing on a plain socket, shared by the client transport and the
// reference server: 4-byte length, XML-packed header, then the structure,
// error-stack and byte-stream parts.
#ifndef TEVRA_NET_FRAMING_HPP
#define TEVRA_NET_FRAMING_HPP

#include <sys/time.h>

#include <cstddef>

#include <tevra/bytes_buf.h>
#include <tevra/export.h>
#include <tevra/msg_header.h>
#include <tevra/protocol.h>

#include <string>
#include <string_view>

struct ssl_st;

namespace tevra::framing {

// Where a message's bytes go: the socket alone, or the TLS session on it.
struct channel {
    int fd = -1;
    struct ssl_st* ssl = nullptr; // null: plain socket
};

// An XML-packed structure as the debug log may show it: the values of the
// elements that hold secrets (a login's challenge and response, a portal's
// cookie) replaced by "(redacted)". Every log level goes through it.
std::string redact_secrets(std::string_view xml);

// Writes one message; 0 or a negative code: -5000 - errno for a failed
// prefix or header write, -161000 - errno for a body part that did not go out
// in full (the peer would otherwise wait for bytes that never come).
TEVRA_EXPORT int send_message(int fd, const char* type, const bytesBuf_t* structBuf, const bytesBuf_t* bsBuf,
                 const bytesBuf_t* errorBuf, int intInfo, TevraProtocol protocol);

// Reads and unpacks one header; 0 or a negative code (-4000 for a length
// outside 1..1088 or a short header). timeout may be null.
TEVRA_EXPORT int read_header(int fd, msgHeader_t* header, struct timeval* timeout);

// Reads the three parts that header announces. structBuf and errorBuf get
// fresh storage of exactly their length; bsBuf keeps its storage when large
// enough. maxPartLen bounds each part (0: no bound beyond int range); a
// larger part gives SYS_READ_MSG_BODY_LEN_ERR without reading it.
TEVRA_EXPORT int read_body(int fd, const msgHeader_t* header, bytesBuf_t* structBuf, bytesBuf_t* bsBuf, bytesBuf_t* errorBuf,
              TevraProtocol protocol, struct timeval* timeout, int maxPartLen);

// The header in the XML form the packing engine gives "MsgHeader_PI", made
// and read without the engine: every message pays for one of each. Encode
// writes at most size bytes and returns the length, or -1 when it does not
// fit. Decode takes only the form encode writes (the engine reads anything
// else) and returns false for anything it does not take.
// The same three operations on a channel. Over TLS a body part that does
// not go out in full gives -5000 - errno, and a byte-stream buffer of the
// caller that is too small for the part gives -11000 (the caller's storage is
// never freed or replaced).
TEVRA_EXPORT int send_message(const channel& ch, const char* type, const bytesBuf_t* structBuf,
                              const bytesBuf_t* bsBuf, const bytesBuf_t* errorBuf, int intInfo,
                              TevraProtocol protocol);
TEVRA_EXPORT int read_header(const channel& ch, msgHeader_t* header, struct timeval* timeout);
TEVRA_EXPORT int read_body(const channel& ch, const msgHeader_t* header, bytesBuf_t* structBuf, bytesBuf_t* bsBuf,
                           bytesBuf_t* errorBuf, TevraProtocol protocol, struct timeval* timeout, int maxPartLen);

// Reads exactly len bytes from ch; the count read (len on success) or a
// negative code as myRead and sslRead give them.
TEVRA_EXPORT int read_exact(const channel& ch, void* buf, int len, struct timeval* timeout);

int encode_header_xml(const msgHeader_t& header, char* out, size_t size);
bool decode_header_xml(const char* in, size_t len, msgHeader_t* header);

} // namespace tevra::framing

#endif
