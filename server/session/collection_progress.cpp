/*
 * Sends one collection-progress reply and waits for the client's acknowledgement. The stat is
 * packed as CollOprStat_PI in the session's protocol and framed with status
 * SYS_SVR_TO_CLI_COLL_STAT. Then exactly four bytes are read within message_timeout_s. Any failure
 * shuts the socket down, since the session can no longer tell where the next request starts.
 */
#include "session/collection_progress.hpp"

#include <cerrno>
#include <cstdint>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tevra/error_codes.h>
#include <tevra/msg_header.h>
#include <tevra/pack.h>

#include "core/src/net/framing.hpp"

namespace tevrad {

namespace {

// Reads exactly len bytes within timeout_ms in all; 0 or a negative code.
int read_exactly(int fd, void* data, size_t len, int timeout_ms) {
    auto* p = static_cast<unsigned char*>(data);
    size_t done = 0;
    while (done < len) {
        pollfd pfd{fd, POLLIN, 0};
        // EINTR from poll or read retries. A timeout or poll error gives SYS_SOCK_READ_TIMEDOUT,
        // and end of stream or a read error gives SYS_SOCK_READ_ERR.
        const int ready = ::poll(&pfd, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return SYS_SOCK_READ_TIMEDOUT;
        }
        const ssize_t n = ::read(fd, p + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return SYS_SOCK_READ_ERR;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

int send_collection_progress(const session& s, const collOprStat_t& stat) {
    bytesBuf_t* packed = nullptr;
    int status = pack_struct(&stat, &packed, "CollOprStat_PI", GrixPackTable, 0, s.protocol, s.client_version.c_str());
    if (status >= 0) {
        status = tevra::framing::send_message(s.fd, GRIX_API_REPLY_T, packed, nullptr, nullptr,
                                              SYS_SVR_TO_CLI_COLL_STAT, s.protocol);
    }
    freeBBuf(packed);
    if (status < 0) {
        return status;
    }
    uint32_t answer = 0;
    // The answer is a 4-byte code in network order. Any other value, such as the start of a new
    // request, is a protocol error.
    if ((status = read_exactly(s.fd, &answer, sizeof(answer), message_timeout_s * 1000)) == 0 &&
        ntohl(answer) != static_cast<uint32_t>(SYS_CLI_TO_SVR_COLL_STAT_REPLY)) {
        status = SYS_API_PROTOCOL_ERR;
    }
    if (status < 0) {
        // Out of step with the client: what it sends next is no request.
        ::shutdown(s.fd, SHUT_RDWR);
    }
    return status;
}

} // namespace tevrad
