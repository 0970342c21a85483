#include "core/src/net/framing.hpp"

#include "core/src/net/socket_io.hpp"

#include <arpa/inet.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/log.h>
#include <tevra/pack.h>
#include <tevra/ssl.h>

namespace tevra::framing {

std::string redact_secrets(std::string_view xml)
{
    // The login's challenge and response (a dictionary attack recovers a
    // password from the pair) and a portal's cookie (which lets a stranger
    // take a stream).
    static constexpr std::string_view secret_elements[] = {"challenge", "response", "cookie"};
    std::string out;
    out.reserve(xml.size());
    size_t at = 0;
    while (at < xml.size()) {
        const size_t open = xml.find('<', at);
        if (open == std::string_view::npos) {
            break;
        }
        size_t value = std::string_view::npos;
        std::string_view name;
        for (const std::string_view element : secret_elements) {
            if (xml.compare(open + 1, element.size(), element) == 0 && open + 1 + element.size() < xml.size() &&
                xml[open + 1 + element.size()] == '>') {
                value = open + element.size() + 2;
                name = element;
                break;
            }
        }
        if (value == std::string_view::npos) {
            out.append(xml.substr(at, open + 1 - at));
            at = open + 1;
            continue;
        }
        // Everything up to the closing tag (or the end) is the secret.
        const std::string closing = "</" + std::string(name) + ">";
        const size_t close = xml.find(closing, value);
        out.append(xml.substr(at, value - at));
        out.append("(redacted)");
        at = close == std::string_view::npos ? xml.size() : close;
    }
    out.append(xml.substr(std::min(at, xml.size())));
    return out;
}

namespace {

// Header packing always uses the XML protocol, whatever the body's.
constexpr TevraProtocol header_protocol = XML_PROT;

void log_text_part(const char* what, const bytesBuf_t* part, TevraProtocol protocol)
{
    if (getGrixLogLevel() >= LOG_DEBUG8 && protocol == XML_PROT && part && part->len > 0 && part->buf) {
        const std::string text =
            redact_secrets(std::string_view(static_cast<const char*>(part->buf), static_cast<size_t>(part->len)));
        grixLog(LOG_DEBUG8, "%s\n%s\n", what, text.c_str());
    }
}

}

int read_exact(const channel& ch, void* buf, int len, struct timeval* timeout)
{
    return ch.ssl ? sslRead(ch.fd, buf, len, nullptr, timeout, ch.ssl) : myRead(ch.fd, buf, len, nullptr, timeout);
}

namespace {

// Code of a short prefix or header read: a failed read keeps its code, an
// early end is -4000; both fold in errno.
int short_read_code(int nbytes)
{
    return (nbytes < 0 ? nbytes : SYS_SOCK_READ_ERR) - errno;
}

// Reads one body part into fresh storage of exactly len bytes (or into the
// caller's storage when reuse is allowed and it is large enough). On a short
// read the storage this call made is freed and the part is left empty.
int read_part(const channel& ch, int len, bytesBuf_t* part, bool reuse, struct timeval* timeout,
              int short_code_base, bool fold_errno)
{
    void* storage = nullptr;
    bool fresh = true;
    if (reuse && ch.ssl && part->buf && part->len < len) {
        // Over TLS the caller's storage stays the caller's.
        grixLog(LOG_ERROR, "sslReadMsgBody: byte stream of %d bytes does not fit the caller's %d", len, part->len);
        return SYS_READ_MSG_BODY_INPUT_ERR;
    }
    if (reuse && part->buf && part->len >= len) {
        storage = part->buf;
        fresh = false;
    }
    else {
        if (reuse && part->buf) {
            std::free(part->buf);
            part->buf = nullptr;
            part->len = 0;
        }
        storage = std::malloc(static_cast<size_t>(len));
        if (!storage) {
            return SYS_MALLOC_ERR;
        }
    }
    int nbytes = read_exact(ch, storage, len, timeout);
    if (nbytes != len) {
        int code = short_code_base - (fold_errno ? errno : 0);
        if (fresh) {
            std::free(storage);
        }
        // The caller's storage stays theirs (part->buf is unchanged when it
        // was reused); its contents are not a message, so report it empty.
        part->len = 0;
        grixLog(LOG_NOTICE, "read_body: read %d bytes, expect %d, errno = %d", nbytes, len, errno);
        return code;
    }
    part->buf = storage;
    part->len = len;
    return 0;
}

} // namespace

int send_message(const channel& ch, const char* type, const bytesBuf_t* structBuf, const bytesBuf_t* bsBuf,
                 const bytesBuf_t* errorBuf, int intInfo, TevraProtocol protocol)
{
    // A part without storage is refused before any byte goes out, so the peer
    // never sees a header whose parts do not follow.
    for (const bytesBuf_t* part : {structBuf, errorBuf, bsBuf}) {
        if (part && part->len > 0 && !part->buf) {
            return SYS_INTERNAL_NULL_INPUT_ERR;
        }
    }
    msgHeader_t header{};
    if (type) {
        std::snprintf(header.type, sizeof(header.type), "%s", type);
    }
    header.msgLen = structBuf && structBuf->len > 0 ? structBuf->len : 0;
    header.errorLen = errorBuf && errorBuf->len > 0 ? errorBuf->len : 0;
    header.bsLen = bsBuf && bsBuf->len > 0 ? bsBuf->len : 0;
    header.intInfo = intInfo;

    // Length prefix and header side by side, so that they go out together.
    char frame[sizeof(uint32_t) + MAX_MSG_HEADER_LEN];
    char* packed = frame + sizeof(uint32_t);
    const int packed_len = encode_header_xml(header, packed, MAX_MSG_HEADER_LEN);
    if (packed_len < 0) {
        grixLogError(LOG_ERROR, SYS_PACK_INSTRUCT_FORMAT_ERR, "send_message: packStruct error, status = %d",
                     SYS_PACK_INSTRUCT_FORMAT_ERR);
        return SYS_PACK_INSTRUCT_FORMAT_ERR;
    }
    if (getGrixLogLevel() >= LOG_DEBUG8) {
        grixLog(LOG_DEBUG8, "sending header: len = %d\n%.*s\n", packed_len, packed_len, packed);
    }
    // The whole message goes out in one call where the kernel takes it all:
    // a part per call would wake the peer once per part.
    const uint32_t prefix = htonl(static_cast<uint32_t>(packed_len));
    std::memcpy(frame, &prefix, sizeof(prefix));
    iovec parts[4];
    int count = 0;
    const size_t framing_len = sizeof(prefix) + static_cast<size_t>(packed_len);
    parts[count++] = iovec{frame, framing_len};
    // Same order as the header announces them: structure, error stack, stream.
    for (const bytesBuf_t* part : {structBuf, errorBuf, bsBuf}) {
        if (part && part->len > 0) {
            parts[count++] = iovec{part->buf, static_cast<size_t>(part->len)};
        }
    }
    log_text_part("sending msg: ", structBuf, protocol);
    log_text_part("sending error msg: ", errorBuf, protocol);

    ssize_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += static_cast<ssize_t>(parts[i].iov_len);
    }
    ssize_t written = 0;
    if (ch.ssl) {
        // TLS takes one buffer per call; each part is written whole.
        for (int i = 0; i < count; ++i) {
            errno = 0;
            const int len = static_cast<int>(parts[i].iov_len);
            const int n = sslWrite(parts[i].iov_base, len, nullptr, ch.ssl);
            written += n > 0 ? n : 0;
            if (n != len) {
                break;
            }
        }
    }
    else {
        written = tevra::net::write_vector(ch.fd, parts, count, nullptr);
    }
    const int error_number = errno;
    int status = 0;
    if (written == total) {
        return 0;
    }
    if (written < static_cast<ssize_t>(framing_len)) {
        status = SYS_HEADER_WRITE_LEN_ERR - error_number;
        grixLog(LOG_ERROR, "send_message: wrote %zd bytes of the %zu-byte prefix and header, status = %d", written,
                framing_len, status);
        return status;
    }
    // A part that does not go out in full leaves the peer waiting for bytes
    // that never come: report it rather than claim success.
    status = (ch.ssl ? SYS_HEADER_WRITE_LEN_ERR : SYS_SOCK_WRITE_ERR) - error_number;
    grixLog(LOG_ERROR, "send_message: wrote %zd bytes of %zd, status = %d", written, total, status);
    return status;
}

int read_header(const channel& ch, msgHeader_t* header, struct timeval* timeout)
{
    if (!header) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    uint32_t prefix = 0;
    int nbytes = read_exact(ch, &prefix, sizeof(prefix), timeout);
    if (nbytes != static_cast<int>(sizeof(prefix))) {
        int code = short_read_code(nbytes);
        if (nbytes != 0 || errno != 0) {
            grixLog(LOG_ERROR, "readMsgHeader:header read- read %d bytes, expect %d, status = %d", nbytes,
                    static_cast<int>(sizeof(prefix)), code);
        }
        return code;
    }
    int len = static_cast<int>(ntohl(prefix));
    if (len <= 0 || len > MAX_MSG_HEADER_LEN) {
        grixLog(LOG_ERROR, "readMsgHeader: header length %d out of range", len);
        return SYS_SOCK_READ_ERR;
    }
    char buffer[MAX_MSG_HEADER_LEN];
    nbytes = read_exact(ch, buffer, len, timeout);
    if (nbytes != len) {
        int code = short_read_code(nbytes);
        grixLog(LOG_ERROR, "readMsgHeader:header read- read %d bytes, expect %d, status = %d", nbytes, len, code);
        return code;
    }
    if (getGrixLogLevel() >= LOG_DEBUG8) {
        grixLog(LOG_DEBUG8, "received header: len = %d\n%.*s\n", len, len, buffer);
    }
    if (decode_header_xml(buffer, static_cast<size_t>(len), header)) {
        return 0;
    }
    // Any other form is the packing engine's to judge.
    bytesBuf_t packed{len, buffer};
    void* unpacked = nullptr;
    int status = unpack_struct(&packed, &unpacked, "MsgHeader_PI", GrixPackTable, header_protocol, nullptr);
    if (status < 0 || !unpacked) {
        grixLogError(LOG_ERROR, status, "readMsgHeader:unpackStruct error. status = %d", status);
        freePackedStruct(unpacked, "MsgHeader_PI", GrixPackTable);
        return status < 0 ? status : SYS_UNPACK_DATA_ERR;
    }
    std::memcpy(header, unpacked, sizeof(*header));
    header->type[sizeof(header->type) - 1] = '\0';
    freePackedStruct(unpacked, "MsgHeader_PI", GrixPackTable);
    return 0;
}

int read_body(const channel& ch, const msgHeader_t* header, bytesBuf_t* structBuf, bytesBuf_t* bsBuf,
              bytesBuf_t* errorBuf, TevraProtocol protocol, struct timeval* timeout, int maxPartLen)
{
    if (!header) {
        return SYS_READ_MSG_BODY_INPUT_ERR;
    }
    if (structBuf) {
        *structBuf = bytesBuf_t{};
    }
    if (errorBuf) {
        *errorBuf = bytesBuf_t{};
    }
    struct part_plan {
        int len;
        bytesBuf_t* buf;
    };
    const part_plan parts[] = {{header->msgLen, structBuf}, {header->errorLen, errorBuf}, {header->bsLen, bsBuf}};
    // Check every part before reading any, so that a refused message leaves
    // nothing allocated.
    for (const part_plan& part : parts) {
        if (part.len < 0) {
            // A negative length is no "absent part": the peer is out of step,
            // and reading on would take its next bytes for a header.
            grixLog(LOG_ERROR, "readMsgBody: negative part length %d", part.len);
            return SYS_READ_MSG_BODY_LEN_ERR;
        }
        if (part.len == 0) {
            continue;
        }
        if (!part.buf) {
            return SYS_READ_MSG_BODY_INPUT_ERR;
        }
        if (maxPartLen > 0 && part.len > maxPartLen) {
            grixLog(LOG_ERROR, "readMsgBody: part of %d bytes exceeds the limit of %d", part.len, maxPartLen);
            return SYS_READ_MSG_BODY_LEN_ERR;
        }
    }

    int status = 0;
    if (header->msgLen > 0) {
        status = read_part(ch, header->msgLen, structBuf, false, timeout, SYS_SOCK_READ_ERR, false);
        if (status < 0) {
            return status;
        }
        log_text_part("received msg: ", structBuf, protocol);
    }
    if (header->errorLen > 0) {
        status = read_part(ch, header->errorLen, errorBuf, false, timeout, SYS_READ_MSG_BODY_LEN_ERR, true);
        if (status < 0) {
            clearBBuf(structBuf);
            return status;
        }
        log_text_part("received error msg: ", errorBuf, protocol);
    }
    if (header->bsLen > 0) {
        status = read_part(ch, header->bsLen, bsBuf, true, timeout, SYS_READ_MSG_BODY_INPUT_ERR, true);
        if (status < 0) {
            clearBBuf(structBuf);
            clearBBuf(errorBuf);
            return status;
        }
    }
    return 0;
}

int send_message(int fd, const char* type, const bytesBuf_t* structBuf, const bytesBuf_t* bsBuf,
                 const bytesBuf_t* errorBuf, int intInfo, TevraProtocol protocol)
{
    return send_message(channel{fd, nullptr}, type, structBuf, bsBuf, errorBuf, intInfo, protocol);
}

int read_header(int fd, msgHeader_t* header, struct timeval* timeout)
{
    return read_header(channel{fd, nullptr}, header, timeout);
}

int read_body(int fd, const msgHeader_t* header, bytesBuf_t* structBuf, bytesBuf_t* bsBuf, bytesBuf_t* errorBuf,
              TevraProtocol protocol, struct timeval* timeout, int maxPartLen)
{
    return read_body(channel{fd, nullptr}, header, structBuf, bsBuf, errorBuf, protocol, timeout, maxPartLen);
}

} // namespace tevra::framing
