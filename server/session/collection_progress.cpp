#include "session/collection_progress.hpp"

#include <cstdint>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <tevra/error_codes.h>
#include <tevra/msg_header.h>
#include <tevra/pack.h>

#include "core/src/net/framing.hpp"

namespace tevrad {

int send_collection_progress(const session& s, const collOprStat_t& stat) {
    bytesBuf_t* packed = nullptr;
    int status = pack_struct(&stat, &packed, "CollOprStat_PI", GrixPackTable, 0, s.protocol, s.client_version.c_str());
    if (status >= 0) {
        status = tevra::framing::send_message(io(s), GRIX_API_REPLY_T, packed, nullptr, nullptr,
                                              SYS_SVR_TO_CLI_COLL_STAT, s.protocol);
    }
    freeBBuf(packed);
    if (status < 0) {
        return status;
    }
    // The answer is 4 raw bytes, over TLS inside the session like every
    // other byte.
    uint32_t answer = 0;
    timeval tv{message_timeout_s, 0};
    const int got = tevra::framing::read_exact(io(s), &answer, static_cast<int>(sizeof(answer)), &tv);
    if (got < 0) {
        status = got;
    } else if (got != static_cast<int>(sizeof(answer)) ||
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
