/*
 * Drives the wire protocol by hand over one socket. send_record packs a structure with a pack
 * table and frames it, read_message reads a header and then its body into parts, and unpack_owned
 * turns a packed buffer into a structure whose shared_ptr deleter frees it. start_up comes first
 * because it fixes protocol_ for every later message. call and read_reply then exchange one
 * request and its reply, and login builds on challenge. peer_closed separately watches a socket
 * for the far end closing.
 */
#include "wire_client.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <tevra/api_structs.h>
#include <tevra/bytes_buf.h>
#include <tevra/error_codes.h>
#include <tevra/msg_header.h>
#include <tevra/rc_comm.h>

#include "core/src/net/framing.hpp"

namespace tevra_test {

namespace {

// Owns the three buffers read_body fills and hands each to clearBBuf on every return path of a
// read.
struct parts {
    bytesBuf_t structure{};
    bytesBuf_t stream{};
    bytesBuf_t errors{};
    ~parts() {
        clearBBuf(&structure);
        clearBBuf(&stream);
        clearBBuf(&errors);
    }
};

// Waits for the start-up messages, and for the reply of a call, which may
// follow a large byte stream the server must first write.
constexpr int startup_timeout_s = 10;
constexpr int reply_timeout_s = 60;

// A null record sends no structure, as the 703 request does; a negative pack status is returned
// before anything is written.
int send_record(int fd, const char* type, const void* record, const char* instruction, TevraProtocol protocol,
                int info, const packInstruct_t* table = GrixPackTable, std::string_view stream = {}) {
    bytesBuf_t* packed = nullptr;
    if (record != nullptr) {
        const int status = pack_struct(record, &packed, instruction, table, 0, protocol, nullptr);
        if (status < 0) {
            return status;
        }
    }
    // stream_buf borrows the view's bytes for the send without copying them; an empty view sends
    // no stream at all.
    bytesBuf_t stream_buf{static_cast<int>(stream.size()), const_cast<char*>(stream.data())};
    const int status = tevra::framing::send_message(fd, type, packed, stream.empty() ? nullptr : &stream_buf, nullptr,
                                                    info, protocol);
    freeBBuf(packed);
    return status;
}

int read_message(int fd, msgHeader_t& header, parts& body, TevraProtocol protocol, int timeout_s) {
    // Header and body each get a full timeout_s, so one reply may take up to twice it: 2 × 60 =
    // 120 seconds with reply_timeout_s.
    timeval tv{timeout_s, 0};
    int status = tevra::framing::read_header(fd, &header, &tv);
    if (status < 0) {
        return status;
    }
    tv = timeval{timeout_s, 0};
    return tevra::framing::read_body(fd, &header, &body.structure, &body.stream, &body.errors, protocol, &tv, 0);
}

// A null out with a non-negative status also yields null, leaving status as unpack_struct set it.
// The deleter captures instruction and table, so the structure is freed with the same description
// it was unpacked with.
std::shared_ptr<void> unpack_owned(const bytesBuf_t& packed, const char* instruction, const packInstruct_t* table,
                                   TevraProtocol protocol, int& status) {
    void* out = nullptr;
    status = unpack_struct(&packed, &out, instruction, table, protocol, nullptr);
    if (status < 0 || out == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<void>(out, [instruction, table](void* p) { freePackedStruct(p, instruction, table); });
}

} // namespace

// Matches a substring of any message in the error stack, whatever its status.
bool wire_reply::error_mentions(const std::string& text) const {
    for (const auto& e : errors) {
        if (e.second.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

wire_client::wire_client(int fd) : fd_(fd) {}

wire_client::~wire_client() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int wire_client::start_up(TevraProtocol protocol, const std::string& user, const std::string& zone,
                          const std::string& client_user, const char* verdict) {
    // protocol_ is set first: the start-up pack itself always goes out in XML_PROT, but the offer
    // and every later message use protocol.
    protocol_ = protocol;
    startupPack_t pack{};
    pack.protocol = protocol;
    std::snprintf(pack.proxyUser, sizeof(pack.proxyUser), "%s", user.c_str());
    std::snprintf(pack.proxyRcatZone, sizeof(pack.proxyRcatZone), "%s", zone.c_str());
    // An empty client_user makes the client user the same as the proxy user.
    std::snprintf(pack.clientUser, sizeof(pack.clientUser), "%s", (client_user.empty() ? user : client_user).c_str());
    std::snprintf(pack.clientRcatZone, sizeof(pack.clientRcatZone), "%s", zone.c_str());
    std::snprintf(pack.relVersion, sizeof(pack.relVersion), "%s", "tevra-test");
    std::snprintf(pack.apiVersion, sizeof(pack.apiVersion), "%s", "d");
    std::snprintf(pack.option, sizeof(pack.option), "%s", "request_server_negotiation");
    int status = send_record(fd_, GRIX_CONNECT_T, &pack, "StartupPack_PI", XML_PROT, 0);
    if (status < 0) {
        return status;
    }

    msgHeader_t header{};
    parts offer;
    if ((status = read_message(fd_, header, offer, protocol_, startup_timeout_s)) < 0) {
        return status;
    }
    // Any message but a negotiation offer ends the start-up with SYS_API_PROTOCOL_ERR, before any
    // answer is sent.
    if (std::strcmp(header.type, GRIX_CS_NEG_T) != 0) {
        return SYS_API_PROTOCOL_ERR;
    }
    csNegotiation_t answer{};
    // A verdict containing FAILURE answers with status 0 and any other verdict with 1; the verdict
    // text itself goes in result unchanged.
    answer.status = std::strstr(verdict, "FAILURE") != nullptr ? 0 : 1;
    std::snprintf(answer.result, sizeof(answer.result), "%s", verdict);
    if ((status = send_record(fd_, GRIX_CS_NEG_T, &answer, "CS_NEG_PI", protocol_, 0)) < 0) {
        return status;
    }

    parts version_body;
    if ((status = read_message(fd_, header, version_body, protocol_, startup_timeout_s)) < 0) {
        return status;
    }
    if (std::strcmp(header.type, GRIX_VERSION_T) != 0) {
        return SYS_API_PROTOCOL_ERR;
    }
    const auto version = unpack_owned(version_body.structure, "Version_PI", GrixPackTable, protocol_, status);
    // Once the version structure unpacks, its own status is returned rather than the transport's;
    // otherwise the unpack status is returned.
    return version != nullptr ? static_cast<const version_t*>(version.get())->status : status;
}

int wire_client::call(int api, const void* in, const char* in_instruction, const char* out_instruction,
                      wire_reply& reply, const packInstruct_t* table, std::string_view in_stream) {
    const int status = send_record(fd_, GRIX_API_REQ_T, in, in_instruction, protocol_, api, table, in_stream);
    // A failed send skips the read and leaves reply untouched.
    return status < 0 ? status : read_reply(out_instruction, reply, table);
}

int wire_client::read_reply(const char* out_instruction, wire_reply& reply, const packInstruct_t* table) {
    int status = 0;
    msgHeader_t header{};
    parts body;
    if ((status = read_message(fd_, header, body, protocol_, reply_timeout_s)) < 0) {
        return status;
    }
    if (std::strcmp(header.type, GRIX_API_REPLY_T) != 0) {
        return SYS_API_PROTOCOL_ERR;
    }
    // reply is cleared only after a reply header has arrived, so a failure before this point
    // leaves the caller's reply as it was.
    reply = wire_reply{};
    reply.status = header.intInfo;
    if (body.errors.len > 0) {
        // The error stack is always unpacked with GrixPackTable, whatever table the call used;
        // each entry becomes a (status, message) pair, in stack order.
        const auto errors = unpack_owned(body.errors, "RError_PI", GrixPackTable, protocol_, status);
        if (errors == nullptr) {
            return status;
        }
        const auto* stack = static_cast<const rError_t*>(errors.get());
        for (int i = 0; i < stack->len; ++i) {
            reply.errors.emplace_back(stack->errMsg[i]->status, stack->errMsg[i]->msg);
        }
    }
    // A null out_instruction ignores any returned structure, as login's 704 call does.
    if (body.structure.len > 0 && out_instruction != nullptr) {
        reply.out = unpack_owned(body.structure, out_instruction, table, protocol_, status);
        if (reply.out == nullptr) {
            return status;
        }
    }
    if (body.stream.len > 0) {
        reply.stream.assign(static_cast<const char*>(body.stream.buf), static_cast<size_t>(body.stream.len));
    }
    // The return value is the header's intInfo, the same value stored in reply.status.
    return reply.status;
}

std::string wire_client::challenge() {
    wire_reply reply;
    // The 703 request carries no input structure; a transport failure or a missing output gives an
    // empty challenge.
    if (call(703, nullptr, nullptr, "authRequestOut_PI", reply) < 0 || reply.out == nullptr) {
        return {};
    }
    const auto* out = reply.as<authRequestOut_t>();
    // The challenge is copied by length, CHALLENGE_LEN raw bytes, not up to a terminating zero.
    return out->challenge != nullptr ? std::string(out->challenge, CHALLENGE_LEN) : std::string();
}

int wire_client::login(const std::string& user, const std::string& password, const std::string& name_in_response,
                       wire_reply* reply) {
    const std::string challenge_bytes = challenge();
    // A failed or short challenge ends the login before 704 is sent.
    if (challenge_bytes.size() != CHALLENGE_LEN) {
        return SYS_API_PROTOCOL_ERR;
    }
    const auto* c = reinterpret_cast<const unsigned char*>(challenge_bytes.data());
    uint32_t iterations = 0;
    // Bytes 48 to 51 of the challenge hold the iteration count in network byte order; bytes 32 to
    // 47 serve as the 16-byte salt below.
    std::memcpy(&iterations, c + 48, sizeof(iterations));
    iterations = ntohl(iterations);
    unsigned char key[32];
    // PBKDF2-HMAC-SHA256 stretches the password into a 32-byte key, which then signs the whole
    // challenge with HMAC-SHA256; the response is the first RESPONSE_LEN bytes of that MAC.
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), c + 32, 16, static_cast<int>(iterations),
                      EVP_sha256(), sizeof(key), key);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(EVP_sha256(), key, sizeof(key), c, CHALLENGE_LEN, mac, &mac_len);

    char response[RESPONSE_LEN];
    std::memcpy(response, mac, sizeof(response));
    // The name sent may differ from the user whose password keyed the response.
    std::string name = name_in_response.empty() ? user : name_in_response;
    authResponseInp_t in{};
    // in only points at response and name, which both live until call returns.
    in.response = response;
    in.username = name.data();
    wire_reply local;
    // Without a caller's reply, the output goes to a local one that is discarded.
    return call(704, &in, "authResponseInp_PI", nullptr, reply != nullptr ? *reply : local);
}

bool peer_closed(int fd, int timeout_s) {
    // Polls in 100 ms slices until the deadline. Data that arrives is read and dropped, so only
    // end of file or an error counts as closed; with the default 10 seconds that is about 100
    // polls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            return true;
        }
    }
    return false;
}

} // namespace tevra_test
