/*
 * Serves one client connection of the server. The start-up record is read in XML, then the
 * client-server policy is optionally negotiated (starting TLS when agreed), and the server's
 * version is sent. After that a loop reads request headers, bounds each request's parts by the
 * session's login state and the request type, reserves memory and reads the body. The input is
 * unpacked and handed to the handler registered for the API number, and the reply is sent with its
 * packed output, byte stream and error stack. ask_client sends a reply and then serves further
 * requests until the client reports a completion number. Every wait is cut short by the login
 * deadline of a session not yet logged in.
 */
#include "session/session.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <sys/time.h>

#include <tevra/api_structs.h>
#include <tevra/connection.h>
#include <tevra/cs_negotiation.h>
#include <tevra/error_codes.h>
#include <tevra/msg_header.h>
#include <tevra/pack.h>
#include <tevra/rc_comm.h>

#include "core/src/api/api_descriptions.hpp"
#include "session/api_dispatch.hpp"
#include "core/src/net/framing.hpp"
#include "runtime/pack/unpack_limit.hpp"
#include "catalog/catalog.hpp"
#include "base/server_log.hpp"
#include "session/ssl_api.hpp"

namespace tevrad {

namespace {

// Frees the storage of the three parts of one message on every path.
struct message_parts {
    bytesBuf_t structure{};
    bytesBuf_t stream{};
    bytesBuf_t errors{};
    ~message_parts() {
        clearBBuf(&structure);
        clearBBuf(&stream);
        clearBBuf(&errors);
    }
};

// Frees an unpacked structure with the same instruction and table it was unpacked with, and only
// when unpacking produced a value.
struct unpacked {
    void* value = nullptr;
    const char* instruction = nullptr;
    const packInstruct_t* table = nullptr;
    ~unpacked() {
        if (value != nullptr) {
            freePackedStruct(value, instruction, table);
        }
    }
};

using steady = std::chrono::steady_clock;

// Nothing is served until main registers the handlers.
const api_handler* no_handler(int) {
    return nullptr;
}
bool no_transfer(const server_context&, session&, int) {
    return false;
}
api_dispatch dispatch{no_handler, no_transfer};

// A wait of the session: seconds, or less when the session is not logged in
// and its login time runs out sooner (then at least a millisecond, so that
// the wait ends at once as timed out).
timeval wait_limit(const session& s, int seconds) {
    // For example, with 3.5 s of login time left and a 30 s wait, left is 3500 ms, below 30000 ms,
    // so the wait is {3 s, 500000 us}. A deadline already past gives 1 ms.
    if (!s.logged_in && s.login_deadline != steady::time_point::max()) {
        const int64_t left =
            std::chrono::duration_cast<std::chrono::milliseconds>(s.login_deadline - steady::now()).count();
        if (left < int64_t{seconds} * 1000) {
            const int64_t ms = std::max<int64_t>(left, 1);
            return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
        }
    }
    return timeval{seconds, 0};
}

// What a request's structure may need: one about a single object, a
// collection or a ticket carries a path and some keywords, a few kilobytes;
// a generic query some tens of conditions; other requests (a bulk upload's
// table of up to 256 paths) get more room. A request without an input
// instruction gets the small bound too.
constexpr int small_structure_bytes = 64 * 1024;
constexpr int query_structure_bytes = 256 * 1024;
constexpr int large_structure_bytes = 1024 * 1024;
// A request's error stack is never read by the server.
constexpr int max_request_error_bytes = 64 * 1024;

// Looks the instruction up by exact name; any name not in the table gets the large bound, so
// GenQueryInp_PI gets 256 KiB and an unlisted one 1 MiB.
int max_structure_bytes(const char* instruction) {
    struct bound {
        std::string_view instruction;
        int bytes;
    };
    static constexpr bound bounds[] = {
        {"DataObjInp_PI", small_structure_bytes},      {"OpenedDataObjInp_PI", small_structure_bytes},
        {"INT_PI", small_structure_bytes},             {"CollInpNew_PI", small_structure_bytes},
        {"authResponseInp_PI", small_structure_bytes}, {"ticketAdminInp_PI", small_structure_bytes},
        {"GenQueryInp_PI", query_structure_bytes},
    };
    if (instruction == nullptr) {
        return small_structure_bytes;
    }
    for (const bound& b : bounds) {
        if (b.instruction == instruction) {
            return b.bytes;
        }
    }
    return large_structure_bytes;
}

// What unpacking a structure of len bytes may allocate: legitimate
// structures stay far below this, a hostile one is stopped by it.
int64_t unpack_allowance(int64_t len) {
    // For example, a 1000-byte structure may allocate 1 MiB + 256000 bytes; the 512 MiB cap
    // applies once len exceeds 511 * 4096 = 2093056 bytes.
    return len <= 0 ? 0 : std::min<int64_t>(int64_t{512} << 20, (int64_t{1} << 20) + 256 * len);
}

// Stops at the first NUL within size bytes, so a fixed-size field filled to its end without a
// terminator is never read past.
std::string bounded(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// Lengths must be non-negative and within the limits of the session's state;
// anything else ends the connection before a byte of the body is read.
bool part_lengths_allowed(const session& s, const msgHeader_t& h) {
    // Before login, structure, error stack and stream all share the one small bound
    // max_part_before_login.
    const int structure_limit = s.logged_in ? max_message_bytes : max_part_before_login;
    const int stream_limit = s.logged_in ? max_stream_bytes : max_part_before_login;
    return h.msgLen >= 0 && h.errorLen >= 0 && h.bsLen >= 0 && h.msgLen <= structure_limit &&
           h.errorLen <= structure_limit && h.bsLen <= stream_limit;
}

// Refuses bad lengths before reading anything. The body is then read with a wait cut by the login
// deadline and the same part limit; a negative result means the connection cannot go on.
int read_message(session& s, const msgHeader_t& h, message_parts& parts) {
    if (!part_lengths_allowed(s, h)) {
        log_line("%s: message part too long (%d/%d/%d bytes), closing", s.peer.c_str(), h.msgLen, h.errorLen,
                 h.bsLen);
        return SYS_READ_MSG_BODY_LEN_ERR;
    }
    timeval tv = wait_limit(s, message_timeout_s);
    const int limit = s.logged_in ? max_message_bytes : max_part_before_login;
    return tevra::framing::read_body(io(s), &h, &parts.structure, &parts.stream, &parts.errors, s.protocol, &tv,
                                     limit);
}

// Reads and drops len bytes; false when the peer stops sending.
bool discard(session& s, int64_t len) {
    // Each chunk of up to 64 KiB gets a fresh wait, so a slow but steady sender is not cut off,
    // while the login deadline still caps a session not logged in.
    char buf[64 * 1024];
    while (len > 0) {
        timeval tv = wait_limit(s, message_timeout_s);
        const int n = static_cast<int>(std::min<int64_t>(len, static_cast<int64_t>(sizeof(buf))));
        if (tevra::framing::read_exact(io(s), buf, n, &tv) != n) {
            return false;
        }
        len -= n;
    }
    return true;
}

struct request_bounds {
    int structure;
    int errors;
    int stream;
};

// Reads the body of a request within its bounds and a share of the memory
// budget held by reply. A logged-in client whose request is too large, or
// comes when no memory is to be had, gets an error reply once its bytes are
// read and dropped; anyone else is disconnected (broken). Returns 0 or the
// status of the refusal put in reply.
int read_request(session& s, const msgHeader_t& h, const request_bounds& bounds, message_parts& parts,
                 api_reply& reply, bool& broken) {
    broken = false;
    // Negative lengths and sessions not logged in go through read_message, which refuses such
    // lengths and applies the before-login bound. Any failure here breaks the connection, and
    // nothing is reserved.
    if (h.msgLen < 0 || h.errorLen < 0 || h.bsLen < 0 || !s.logged_in) {
        broken = read_message(s, h, parts) < 0;
        return 0;
    }
    // The sum is taken in 64 bits so that three int lengths cannot overflow it.
    const int64_t total = int64_t{h.msgLen} + h.errorLen + h.bsLen;
    int status = 0;
    std::string why;
    if (h.msgLen > bounds.structure || h.errorLen > bounds.errors || h.bsLen > bounds.stream) {
        status = SYS_READ_MSG_BODY_LEN_ERR;
        why = "request parts of " + std::to_string(h.msgLen) + "/" + std::to_string(h.errorLen) + "/" +
              std::to_string(h.bsLen) + " bytes exceed the limits of " + std::to_string(bounds.structure) + "/" +
              std::to_string(bounds.errors) + "/" + std::to_string(bounds.stream) + " for API " +
              std::to_string(h.intInfo);
    } else if (!reply.reserve(total + unpack_allowance(h.msgLen))) {
        status = SYS_MALLOC_ERR;
        why = "the server's memory is taken by other requests; try again later";
    }
    if (status < 0) {
        // The refused body is read and dropped so the next bytes on the connection are a header
        // again; if the peer stops sending, the session ends instead of replying.
        if (!discard(s, total)) {
            broken = true;
            return status;
        }
        reply.add_error(status, "tevrad: " + why);
        return status;
    }
    timeval tv = wait_limit(s, message_timeout_s);
    // The part lengths were already checked against the bounds above, so this read only enforces
    // the wait.
    broken = tevra::framing::read_body(io(s), &h, &parts.structure, &parts.stream, &parts.errors, s.protocol, &tv,
                                       0) < 0;
    return 0;
}

// Packs record with instruction and sends it as a message of type, with info as the header's
// integer, in the given protocol.
int send_packed(session& s, const char* type, const void* record, const char* instruction, TevraProtocol protocol,
                int info) {
    bytesBuf_t* packed = nullptr;
    int status = pack_struct(record, &packed, instruction, GrixPackTable, 0, protocol, nullptr);
    if (status >= 0) {
        status = tevra::framing::send_message(io(s), type, packed, nullptr, nullptr, info, protocol);
    }
    freeBBuf(packed);
    return status;
}

// Negotiation: offer our policy, accept the client's verdict only when the
// table can give it for our policy, and start TLS when that is the verdict.
bool negotiate(session& s) {
    const std::string policy = server_cs_policy();
    csNegotiation_t offer{};
    // The offer carries status 1 and the server's policy text in its result field.
    offer.status = 1;
    std::snprintf(offer.result, sizeof(offer.result), "%s", policy.c_str());
    if (send_packed(s, GRIX_CS_NEG_T, &offer, "CS_NEG_PI", s.protocol, 0) < 0) {
        return false;
    }
    msgHeader_t h{};
    timeval tv = wait_limit(s, startup_timeout_s);
    // The answer must be a negotiation message with a non-empty structure; anything else ends the
    // start-up.
    if (tevra::framing::read_header(io(s), &h, &tv) < 0 || std::strcmp(h.type, GRIX_CS_NEG_T) != 0 ||
        h.msgLen <= 0) {
        log_line("%s: no negotiation answer", s.peer.c_str());
        return false;
    }
    message_parts parts;
    if (read_message(s, h, parts) < 0) {
        return false;
    }
    unpacked answer{nullptr, "CS_NEG_PI", GrixPackTable};
    if (unpack_struct(&parts.structure, &answer.value, answer.instruction, GrixPackTable, s.protocol, nullptr) < 0) {
        log_line("%s: unreadable negotiation answer", s.peer.c_str());
        return false;
    }
    const auto* verdict = static_cast<const csNegotiation_t*>(answer.value);
    const std::string text = bounded(verdict->result, sizeof(verdict->result));
    const std::string prefix = std::string(CS_NEG_RESULT_KW) + "=";
    std::string result;
    // The verdict text must be the result keyword, '=', at least one character, and ';'. The value
    // is what lies between, and any other text leaves result empty for verdict_allowed to judge.
    if (text.size() > prefix.size() + 1 && text.compare(0, prefix.size(), prefix) == 0 && text.back() == ';') {
        result = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    }
    if (verdict->status != 1 || !verdict_allowed(policy, result)) {
        log_line("%s: negotiation failed", s.peer.c_str());
        return false;
    }
    // TLS starts only when the agreed verdict is to use SSL; any other allowed verdict keeps the
    // plain connection.
    return result != CS_NEG_USE_SSL || start_tls(s);
}

bool start_up(session& s) {
    msgHeader_t h{};
    timeval tv = wait_limit(s, startup_timeout_s);
    if (tevra::framing::read_header(io(s), &h, &tv) < 0) {
        log_line("%s: no start-up header", s.peer.c_str());
        return false;
    }
    if (std::strcmp(h.type, GRIX_CONNECT_T) != 0 || h.msgLen <= 0) {
        log_line("%s: first message is not a start-up", s.peer.c_str());
        return false;
    }
    message_parts parts;
    s.protocol = XML_PROT; // the start-up record is always XML
    if (read_message(s, h, parts) < 0) {
        return false;
    }
    unpacked startup{nullptr, "StartupPack_PI", GrixPackTable};
    if (unpack_struct(&parts.structure, &startup.value, startup.instruction, GrixPackTable, XML_PROT, nullptr) < 0) {
        log_line("%s: unreadable start-up record", s.peer.c_str());
        return false;
    }
    const auto* pack = static_cast<const startupPack_t*>(startup.value);
    if (pack->protocol != NATIVE_PROT && pack->protocol != XML_PROT) {
        log_line("%s: unknown protocol %d", s.peer.c_str(), pack->protocol);
        return false;
    }
    // From here on every message of the session uses the protocol the client chose.
    s.protocol = static_cast<TevraProtocol>(pack->protocol);
    s.proxy_user = bounded(pack->proxyUser, sizeof(pack->proxyUser));
    s.proxy_zone = bounded(pack->proxyRcatZone, sizeof(pack->proxyRcatZone));
    s.client_user = bounded(pack->clientUser, sizeof(pack->clientUser));
    s.client_zone = bounded(pack->clientRcatZone, sizeof(pack->clientRcatZone));
    s.client_version = bounded(pack->relVersion, sizeof(pack->relVersion));

    // Negotiation runs only when the client's option field asks for it. A client that does not ask
    // is refused only when the server's policy requires SSL.
    if (bounded(pack->option, sizeof(pack->option)).find(REQ_SVR_NEG) != std::string::npos) {
        if (!negotiate(s)) {
            return false;
        }
    } else if (server_cs_policy() == std::string(CS_NEG_REQUIRE)) {
        log_line("%s: client does not negotiate, and SSL is required", s.peer.c_str());
        return false;
    }

    version_t version{};
    std::snprintf(version.relVersion, sizeof(version.relVersion), "%s", server_release_version);
    std::snprintf(version.apiVersion, sizeof(version.apiVersion), "%s", server_api_version);
    // The version reply goes out in the chosen protocol, over TLS when negotiation started it.
    return send_packed(s, GRIX_VERSION_T, &version, "Version_PI", s.protocol, 0) >= 0;
}

bool access_allowed(const session& s, api_access access) {
    switch (access) {
    case api_access::anyone:
        return true;
    case api_access::logged_in:
        return s.logged_in;
    case api_access::admin:
        return s.logged_in && s.priv_level >= priv_level_admin;
    }
    // Reached only by a value outside the listed enumerators, which is refused.
    return false;
}

// Runs one request and sends its reply; false ends the session.
bool serve_request(const server_context& ctx, session& s, const msgHeader_t& h) {
    const int number = h.intInfo;
    const api_handler* handler = dispatch.find(number);
    const tevra::api_description* description = tevra::find_api_description(number);

    const char* in_instruction = nullptr;
    const char* out_instruction = nullptr;
    const packInstruct_t* table = GrixPackTable;
    bool takes_stream = false;
    // A handler's own pack table and instructions take precedence over the API description. A
    // stream is accepted only through the description, so for such handlers the stream bound is 0.
    if (handler != nullptr && handler->pack_table != nullptr) {
        in_instruction = handler->in_instruction;
        out_instruction = handler->out_instruction;
        table = handler->pack_table;
    } else if (description != nullptr) {
        in_instruction = description->in_pack_instruction;
        out_instruction = description->out_pack_instruction;
        takes_stream = description->in_bs_flag > 0;
    }

    // The reply exists before the body is read because it holds the memory reservation until it is
    // sent.
    api_reply reply(s, out_instruction, table);
    message_parts parts;
    bool broken = false;
    const request_bounds bounds{max_structure_bytes(in_instruction), max_request_error_bytes,
                                takes_stream ? max_stream_bytes : 0};
    int status = read_request(s, h, bounds, parts, reply, broken);
    if (broken) {
        return false;
    }
    if (status < 0) {
        // Refused unread; the reply says why.
    } else if (handler == nullptr || (handler->pack_table == nullptr && description == nullptr)) {
        status = SYS_UNMATCHED_API_NUM;
        reply.add_error(status, "tevrad: API " + std::to_string(number) +
                                    (description != nullptr ? std::string(" (") + description->name + ")" : "") +
                                    " is not served by this server");
    } else if (!access_allowed(s, handler->access)) {
        status = SYS_NO_API_PRIV;
        reply.add_error(status, "tevrad: API " + std::to_string(number) +
                                    (s.logged_in ? " needs the admin privilege" : " needs a login"));
    } else {
        // Input is unpacked only when there is an instruction and a non-empty structure; otherwise
        // the handler receives a null input.
        unpacked input{nullptr, in_instruction, table};
        if (in_instruction != nullptr && parts.structure.len > 0) {
            // Caps what this unpack may allocate to the allowance for the structure's length, at
            // least one byte.
            const tevra::pack::scoped_unpack_limit limit(
                static_cast<size_t>(std::max<int64_t>(1, unpack_allowance(parts.structure.len))));
            status = unpack_struct(&parts.structure, &input.value, in_instruction, table, s.protocol,
                                   s.client_version.c_str());
            if (status < 0) {
                reply.add_error(status, "tevrad: cannot unpack the input of API " + std::to_string(number));
            }
        }
        if (status >= 0) {
            status = handler->serve(ctx, s, input.value, takes_stream ? &parts.stream : nullptr, reply);
        }
    }

    // The error stack is packed as RError_PI; if packing fails, the reply goes out without it.
    bytesBuf_t* packed_errors = nullptr;
    if (reply.errors().len > 0 &&
        pack_struct(&reply.errors(), &packed_errors, "RError_PI", GrixPackTable, 0, s.protocol, nullptr) < 0) {
        packed_errors = nullptr;
    }
    // Wraps the reply's stream bytes in place for sending; the size is narrowed to the int length
    // of bytesBuf_t.
    bytesBuf_t stream{static_cast<int>(reply.stream().size()), const_cast<char*>(reply.stream().data())};
    // The status of the request travels as the reply header's integer.
    const int sent = tevra::framing::send_message(io(s), GRIX_API_REPLY_T, reply.packed(),
                                                  stream.len > 0 ? &stream : nullptr, packed_errors, status,
                                                  s.protocol);
    freeBBuf(packed_errors);
    return sent >= 0;
}

} // namespace

api_reply::api_reply(const session& s, const char* out_instruction, const packInstruct_t* table)
    : session_(s), out_instruction_(out_instruction), table_(table) {}

api_reply::~api_reply() {
    freeBBuf(packed_);
    freeRErrorContent(&errors_);
}

// Without an output instruction there is nothing to pack by. Otherwise any earlier output is freed
// and replaced.
int api_reply::set_output(const void* out) {
    if (out_instruction_ == nullptr) {
        return SYS_API_PROTOCOL_ERR;
    }
    freeBBuf(packed_);
    packed_ = nullptr;
    return pack_struct(out, &packed_, out_instruction_, table_, 0, session_.protocol,
                       session_.client_version.c_str());
}

void api_reply::add_error(int status, const std::string& message) {
    addRErrorMsg(&errors_, status, message.c_str());
}

// Asks the server's memory budget to hold what is already held plus bytes, waiting until
// memory_deadline; false when that cannot be had.
bool api_reply::reserve(int64_t bytes) {
    return memory_.hold(server_memory(), memory_.held() + bytes, memory_deadline());
}

void register_api_dispatch(const api_dispatch& d) {
    dispatch = d;
}

// The session's connection record points at the client socket before start-up, and end_tls runs on
// every way out of the session.
void run_session(const server_context& ctx, session& s) {
    s.comm.sock = s.fd;
    if (start_up(s)) {
        serve_requests(ctx, s);
    }
    end_tls(s, false);
}

void serve_requests(const server_context& ctx, session& s) {
    for (;;) {
        msgHeader_t h{};
        // An idle session is closed after idle_timeout_s, or sooner once a session not logged in
        // runs out of login time.
        timeval tv = wait_limit(s, idle_timeout_s);
        const int status = tevra::framing::read_header(io(s), &h, &tv);
        if (status < 0) {
            // A status from the time-out code down to just above 1000 below it counts as a
            // time-out.
            const bool timed_out = status <= SYS_SOCK_READ_TIMEDOUT && status > SYS_SOCK_READ_TIMEDOUT - 1000;
            if (!s.logged_in && timed_out) {
                log_line("%s: no login in time, closing", s.peer.c_str());
            }
            return; // closed, idle too long or a broken header
        }
        if (std::strcmp(h.type, GRIX_DISCONNECT_T) == 0) {
            return;
        }
        if (std::strcmp(h.type, GRIX_API_REQ_T) != 0) {
            log_line("%s: unexpected message type, closing", s.peer.c_str());
            return;
        }
        // After each reply, switch_transport runs before the next header is read; its failure ends
        // the session just as a failed reply does.
        if (!serve_request(ctx, s, h) || !switch_transport(s)) {
            return;
        }
    }
}

// Sends a reply with status and packed, then reads requests until the client sends a completion
// (626) that ends no open transfer. That number goes to reported and 0 is returned; a failed send
// or read returns a header error.
int ask_client(const server_context& ctx, session& s, int status, const bytesBuf_t* packed, int& reported) {
    if (tevra::framing::send_message(s.fd, GRIX_API_REPLY_T, packed, nullptr, nullptr, status, s.protocol) < 0) {
        return SYS_HEADER_WRITE_LEN_ERR;
    }
    for (;;) {
        msgHeader_t h{};
        timeval tv = wait_limit(s, message_timeout_s);
        if (tevra::framing::read_header(s.fd, &h, &tv) < 0 || std::strcmp(h.type, GRIX_API_REQ_T) != 0) {
            return SYS_HEADER_READ_LEN_ERR;
        }
        // Other requests are served in full while the server waits, and a failure among them ends
        // the wait.
        if (h.intInfo != 626) {
            if (!serve_request(ctx, s, h)) {
                return SYS_HEADER_READ_LEN_ERR;
            }
            continue;
        }
        // A completion belongs to the client's transfer while one is open,
        // else it is the report the server asked for.
        message_parts parts;
        // A completion carries one integer, so a structure over the small bound is refused before
        // it is read.
        if (h.msgLen > small_structure_bytes || read_message(s, h, parts) < 0) {
            return SYS_HEADER_READ_LEN_ERR;
        }
        unpacked value{nullptr, "INT_PI", GrixPackTable};
        if (unpack_struct(&parts.structure, &value.value, value.instruction, GrixPackTable, s.protocol, nullptr) <
            0) {
            return SYS_HEADER_READ_LEN_ERR;
        }
        const int number = *static_cast<const int*>(value.value);
        // The dispatch decides whether the number ends a transfer the client has open; only then
        // does the 626 handler serve it, and otherwise the answer is 0.
        const bool transfer = dispatch.ends_transfer(ctx, s, number);
        const api_handler* complete = transfer ? dispatch.find(626) : nullptr;
        api_reply reply(s, nullptr, GrixPackTable);
        const int answer = complete != nullptr ? complete->serve(ctx, s, value.value, nullptr, reply) : 0;
        bytesBuf_t* packed_errors = nullptr;
        if (reply.errors().len > 0 &&
            pack_struct(&reply.errors(), &packed_errors, "RError_PI", GrixPackTable, 0, s.protocol, nullptr) < 0) {
            packed_errors = nullptr;
        }
        const int sent = tevra::framing::send_message(s.fd, GRIX_API_REPLY_T, nullptr, nullptr, packed_errors, answer,
                                                      s.protocol);
        freeBBuf(packed_errors);
        if (sent < 0) {
            return SYS_HEADER_WRITE_LEN_ERR;
        }
        // Transfer completions are answered and the loop goes on waiting; the first other
        // completion is the client's report.
        if (!transfer) {
            reported = number;
            return 0;
        }
    }
}

} // namespace tevrad
