// Byte-exact reads and writes on a TLS session, and the message framing
// over one (the framing code itself is shared with plain sockets).
#include <tevra/ssl.h>

#include <arpa/inet.h>
#include <poll.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <tevra/error_codes.h>
#include <tevra/log.h>

#include "core/src/net/framing.hpp"
#include "core/src/net/socket_io.hpp"

using steady = std::chrono::steady_clock;

extern "C" {

// Reads until length bytes arrive, the session reports an error or a close, or the deadline
// passes, and returns the count read, which may be short. It returns SYS_SOCK_READ_TIMEDOUT only
// when nothing arrived before the deadline, and passes a negative result from the wait straight
// through. Without a timeout, the call blocks inside SSL_read.
int sslRead(int sock, void* buffer, int length, int* bytesRead, struct timeval* timeout, SSL* ssl)
{
    if (bytesRead) {
        *bytesRead = 0;
    }
    // A zero or negative length returns 0 before the null checks, so a null buffer or session is
    // not reported in that case.
    if (length <= 0) {
        return 0;
    }
    if (!buffer || !ssl) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // One deadline for every wait of the call.
    const steady::time_point deadline =
        timeout ? steady::now() + std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec)
                : steady::time_point{};
    auto* out = static_cast<char*>(buffer);
    int done = 0;
    while (done < length) {
        // SSL_pending counts bytes already decrypted inside the session. Those are read without
        // waiting on the socket, where poll would see no new data for bytes that have already
        // arrived.
        if (timeout && SSL_pending(ssl) == 0) {
            const int ready = tevra::net::wait_for(sock, POLLIN, &deadline);
            if (ready == 0) {
                // A read that times out after some bytes arrived returns those bytes, so the
                // caller sees a short count rather than the timeout code.
                return done == 0 ? SYS_SOCK_READ_TIMEDOUT : done;
            }
            if (ready < 0) {
                return ready;
            }
        }
        errno = 0;
        const int n = SSL_read(ssl, out + done, length - done);
        if (n <= 0) {
            const int why = SSL_get_error(ssl, n);
            // A signal that interrupts the system call is retried. errno is cleared before each
            // call so that a stale EINTR is not taken for this call's.
            if (why == SSL_ERROR_SYSCALL && errno == EINTR) {
                errno = 0;
                continue;
            }
            // Only with a timeout does WANT_READ go back to the poll wait for the rest of the
            // record; without one it ends the read.
            if (why == SSL_ERROR_WANT_READ && timeout) {
                continue; // a record not yet complete: wait for the rest
            }
            // Any other error or a close ends the loop. Clearing the error queue keeps this
            // failure out of later OpenSSL error checks on the thread.
            ERR_clear_error();
            break;
        }
        done += n;
        if (bytesRead) {
            *bytesRead = done;
        }
    }
    return done;
}

// Writes until every byte is taken or an error occurs, and returns the count written, so the
// caller compares it with length. A null input or a non-positive length returns 0 rather than an
// error code.
int sslWrite(const void* buffer, int length, int* bytesWritten, SSL* ssl)
{
    if (bytesWritten) {
        *bytesWritten = 0;
    }
    if (length <= 0 || !buffer || !ssl) {
        return 0;
    }
    const auto* in = static_cast<const char*>(buffer);
    int done = 0;
    while (done < length) {
        errno = 0;
        const int n = SSL_write(ssl, in + done, length - done);
        if (n <= 0) {
            if (SSL_get_error(ssl, n) == SSL_ERROR_SYSCALL && errno == EINTR) {
                errno = 0;
                continue;
            }
            ERR_clear_error();
            break;
        }
        done += n;
        if (bytesWritten) {
            *bytesWritten = done;
        }
    }
    return done;
}

int sslReadMsgHeader(int sock, msgHeader_t* header, struct timeval* timeout, SSL* ssl)
{
    // The channel carries both the socket, for timed waits, and the session that holds the bytes.
    return tevra::framing::read_header(tevra::framing::channel{sock, ssl}, header, timeout);
}

int sslReadMsgBody(int sock, msgHeader_t* header, bytesBuf_t* structBBuf, bytesBuf_t* bsBBuf, bytesBuf_t* errorBBuf,
                   TevraProtocol protocol, struct timeval* timeout, SSL* ssl)
{
    return tevra::framing::read_body(tevra::framing::channel{sock, ssl}, header, structBBuf, bsBBuf, errorBBuf,
                                     protocol, timeout, 0);
}

int sslWriteMsgHeader(msgHeader_t* header, SSL* ssl)
{
    if (!header || !ssl) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    char frame[sizeof(uint32_t) + MAX_MSG_HEADER_LEN];
    // The header XML is encoded after a 4-byte slot, so the length prefix can be filled in in
    // front of it without a second buffer.
    const int len = tevra::framing::encode_header_xml(*header, frame + sizeof(uint32_t), MAX_MSG_HEADER_LEN);
    if (len < 0) {
        grixLogError(LOG_ERROR, SYS_PACK_INSTRUCT_FORMAT_ERR, "sslWriteMsgHeader: packStruct error, status = %d",
                     SYS_PACK_INSTRUCT_FORMAT_ERR);
        return SYS_PACK_INSTRUCT_FORMAT_ERR;
    }
    if (getGrixLogLevel() >= LOG_DEBUG8) {
        grixLog(LOG_DEBUG8, "sending header: len = %d\n%.*s\n", len, len, frame + sizeof(uint32_t));
    }
    // The prefix is the XML length in network byte order and does not count itself; 120 bytes of
    // XML send 124 bytes in all.
    const uint32_t prefix = htonl(static_cast<uint32_t>(len));
    std::memcpy(frame, &prefix, sizeof(prefix));
    const int expect = len + static_cast<int>(sizeof(prefix));
    errno = 0;
    const int written = sslWrite(frame, expect, nullptr, ssl);
    if (written != expect) {
        // errno from the failed write is folded into the status; an errno of 5 gives
        // SYS_HEADER_WRITE_LEN_ERR - 5.
        const int status = SYS_HEADER_WRITE_LEN_ERR - errno;
        grixLog(LOG_ERROR, "sslWriteMsgHeader: wrote %d bytes, expect %d, status = %d", written, expect, status);
        return status;
    }
    return 0;
}

int sslSendGrixMsg(const char* messageType, bytesBuf_t* structBBuf, bytesBuf_t* bsBBuf, bytesBuf_t* errorBBuf,
                   int info, TevraProtocol protocol, SSL* ssl)
{
    if (!ssl) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // The channel gets -1 for a socket, so only the session is handed to the sender.
    return tevra::framing::send_message(tevra::framing::channel{-1, ssl}, messageType, structBBuf, bsBBuf, errorBBuf,
                                        info, protocol);
}

} // extern "C"
