// Opening and closing connections: the start-up exchange, the client-server
// negotiation and the server's version answer (docs/protocol.md).
#include <tevra/connection.h>

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <openssl/crypto.h>

#include <tevra/api_structs.h>
#include <tevra/client_api.h>
#include <tevra/cs_negotiation.h>
#include <tevra/error_codes.h>
#include <tevra/grix_env.h>
#include <tevra/log.h>
#include <tevra/network_factory.hpp>
#include <tevra/pack.h>
#include <tevra/thread_context.hpp>
#include <tevra/transport.hpp>

#include "core/src/net/cs_policy.hpp"
#include "core/src/net/socket_io.hpp"
#include "core/src/net/ssl_internal.hpp"

namespace {

// The time allowed for the TCP connect in _rcConnect.
constexpr int connect_timeout_seconds = 30;
// Caps each start-up read: a configured 120 gives 30, 10 stays 10, and 0 or less gives 30.
constexpr int startup_timeout_cap_seconds = 30;
// Start-up messages are small; anything larger is not a start-up answer.
constexpr int max_startup_part_len = 64 * 1024;
// Sent as the start-up record's API version.
constexpr const char* client_api_version = "d";

// The attribute lets the compiler check the variadic arguments against the format.
void set_error(rErrMsg_t* errMsg, int status, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Formats into a buffer of ERR_MSG_LEN, cutting longer text, and logs it at error level even when
// there is no errMsg to fill.
void set_error(rErrMsg_t* errMsg, int status, const char* format, ...)
{
    char text[ERR_MSG_LEN];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    grixLog(LOG_ERROR, "%s", text);
    if (errMsg) {
        errMsg->status = status;
        std::snprintf(errMsg->msg, sizeof(errMsg->msg), "%s", text);
    }
}

TevraProtocol protocol_from_environment()
{
    const char* value = std::getenv("TEVRA_PACK_PROTOCOL");
    // Only exactly "xml" or "XML" select XML; any other value, or none, gives the native protocol.
    if (value && (std::strcmp(value, "xml") == 0 || std::strcmp(value, "XML") == 0)) {
        return XML_PROT;
    }
    return NATIVE_PROT;
}

// Null counts as empty. Text that would not fit with its terminator is refused rather than cut:
// with size 64, 63 characters fit and 64 fail.
bool copy_name(char* to, size_t size, const char* from)
{
    const char* text = from ? from : "";
    if (std::strlen(text) >= size) {
        return false;
    }
    std::snprintf(to, size, "%s", text);
    return true;
}

rcComm_t* new_connection()
{
    // calloc zeroes every field, so pointers start null and negotiation_results starts empty,
    // which start_up relies on to see that no negotiation took place.
    auto* conn = static_cast<rcComm_t*>(std::calloc(1, sizeof(rcComm_t)));
    if (!conn) {
        return nullptr;
    }
    // Descriptor 0 is valid, so -1 marks no socket for free_connection.
    conn->sock = -1;
    conn->thread_ctx = new (std::nothrow) thread_context;
    if (!conn->thread_ctx) {
        std::free(conn);
        return nullptr;
    }
    return conn;
}

void free_connection(rcComm_t* conn)
{
    if (!conn) {
        return;
    }
    // Copes with a connection at any stage of set-up, since each resource is released only when it
    // is present.
    tevra::ssl_detail::drop_session(conn->ssl, conn->ssl_ctx);
    if (conn->sock >= 0) {
        close(conn->sock);
    }
    if (conn->rError) {
        freeRError(conn->rError);
    }
    // Wipes the shared secret before the memory goes back to the heap.
    OPENSSL_cleanse(conn->shared_secret, sizeof(conn->shared_secret));
    std::free(conn->svrVersion);
    delete conn->thread_ctx;
    std::free(conn);
}

// Sends one record packed with instruction in protocol.
int send_packed(rcComm_t* conn, const char* type, const void* record, const char* instruction,
                TevraProtocol protocol)
{
    bytesBuf_t* packed = nullptr;
    int status = pack_struct(record, &packed, instruction, GrixPackTable, 0, protocol, nullptr);
    if (status < 0) {
        return status;
    }
    tevra::network_object_ptr net;
    tevra::error ret = tevra::network_factory(conn, net);
    if (ret.ok()) {
        ret = sendGrixMsg(net, type, packed, nullptr, nullptr, 0, protocol);
    }
    freeBBuf(packed);
    if (!ret.ok()) {
        tevra::log(ret);
        return static_cast<int>(ret.code());
    }
    return 0;
}

// One start-up message: header and body within the start-up time-out.
struct startup_message {
    msgHeader_t header{};
    bytesBuf_t structure{};
    bytesBuf_t errors{};
    ~startup_message()
    {
        clearBBuf(&structure);
        clearBBuf(&errors);
    }
};

int read_startup_message(rcComm_t* conn, startup_message& msg)
{
    tevra::network_object_ptr net;
    tevra::error ret = tevra::network_factory(conn, net);
    const int asked = tevra::connection_timeout_seconds();
    // Both the header read and the body read get their own full window.
    const int seconds = asked > 0 ? std::min(asked, startup_timeout_cap_seconds) : startup_timeout_cap_seconds;
    struct timeval tv {seconds, 0};
    if (ret.ok()) {
        ret = readMsgHeader(net, &msg.header, &tv);
    }
    if (ret.ok()) {
        // Start-up answers carry no byte stream, and oversized parts are refused before any body
        // is read.
        if (msg.header.msgLen > max_startup_part_len || msg.header.errorLen > max_startup_part_len ||
            msg.header.bsLen != 0) {
            return SYS_READ_MSG_BODY_LEN_ERR;
        }
        tv = {seconds, 0};
        ret = readMsgBody(net, &msg.header, &msg.structure, nullptr, &msg.errors, conn->protocol, &tv);
    }
    if (!ret.ok()) {
        tevra::log(ret);
        return static_cast<int>(ret.code());
    }
    return 0;
}

// The first message of a refused start-up's error stack, if it has one.
std::string first_error_message(rcComm_t* conn, const bytesBuf_t& errors)
{
    if (errors.len <= 0) {
        return {};
    }
    void* unpacked = nullptr;
    if (unpack_struct(&errors, &unpacked, "RError_PI", GrixPackTable, conn->protocol, nullptr) < 0 || !unpacked) {
        return {};
    }
    auto* stack = static_cast<rError_t*>(unpacked);
    std::string text;
    if (stack->len > 0 && stack->errMsg && stack->errMsg[0]) {
        text.assign(stack->errMsg[0]->msg, strnlen(stack->errMsg[0]->msg, sizeof(stack->errMsg[0]->msg)));
    }
    freePackedStruct(unpacked, "RError_PI", GrixPackTable);
    return text;
}

// This client's policy: "tevra_client_server_policy", CS_NEG_REFUSE when
// unset.
std::string own_policy()
{
    // env starts zeroed and the status is not checked, so when nothing is filled in the policy is
    // empty and CS_NEG_REFUSE applies.
    grixEnv env{};
    _getGrixEnv(&env);
    return env.grixClientServerPolicy[0] ? env.grixClientServerPolicy : CS_NEG_REFUSE;
}

// Answers the server's policy offer with this client's verdict; the verdict
// or a negative code.
int negotiate(rcComm_t* conn, const startup_message& offer_msg, rErrMsg_t* errMsg)
{
    void* unpacked = nullptr;
    int status =
        unpack_struct(&offer_msg.structure, &unpacked, "CS_NEG_PI", GrixPackTable, conn->protocol, nullptr);
    if (status < 0 || !unpacked) {
        set_error(errMsg, status < 0 ? status : SYS_UNPACK_DATA_ERR, "_rcConnect: unreadable negotiation offer");
        return status < 0 ? status : SYS_UNPACK_DATA_ERR;
    }
    const auto* offer = static_cast<const csNegotiation_t*>(unpacked);
    // Bounded by the field's size, since the offer's text need not be terminated.
    const std::string server_policy(offer->result, strnlen(offer->result, sizeof(offer->result)));
    const int offer_status = offer->status;
    freePackedStruct(unpacked, "CS_NEG_PI", GrixPackTable);

    const std::string client_policy = own_policy();
    // An offer whose status is not 1 always yields CS_NEG_FAILURE, whatever the two policies say.
    const std::string verdict = offer_status == 1 ? tevra::negotiation_result(client_policy, server_policy)
                                                  : std::string(CS_NEG_FAILURE);

    csNegotiation_t answer{};
    answer.status = verdict == CS_NEG_FAILURE ? 0 : 1;
    // The answer goes out even on failure, so the server also learns the verdict before the client
    // gives up.
    std::snprintf(answer.result, sizeof(answer.result), "%s=%s;", CS_NEG_RESULT_KW, verdict.c_str());
    status = send_packed(conn, GRIX_CS_NEG_T, &answer, "CS_NEG_PI", conn->protocol);
    if (status < 0) {
        set_error(errMsg, status, "_rcConnect: failed to send the negotiation answer, status = %d", status);
        return status;
    }
    if (verdict == CS_NEG_FAILURE) {
        set_error(errMsg, SYS_CONNECT_ERR,
                  "_rcConnect: client-server negotiation failed: client policy %s, server policy %s",
                  client_policy.c_str(), server_policy.c_str());
        return SYS_CONNECT_ERR;
    }
    // With TLS the function returns before recording the verdict in negotiation_results.
    if (verdict == CS_NEG_USE_SSL) {
        // Everything after the verdict, the version included, runs over TLS.
        if ((status = tevra::ssl_detail::start_negotiated(conn)) < 0) {
            set_error(errMsg, status, "_rcConnect: could not start SSL with the server, status = %d", status);
            return status;
        }
        return 0;
    }
    std::snprintf(conn->negotiation_results, sizeof(conn->negotiation_results), "%s", verdict.c_str());
    return 0;
}

// Error codes come first from a negative intInfo in the header, then from the unpack status,
// otherwise SYS_UNPACK_DATA_ERR.
int read_version(rcComm_t* conn, const startup_message& msg, rErrMsg_t* errMsg)
{
    void* unpacked = nullptr;
    int status = msg.structure.len > 0 ? unpack_struct(&msg.structure, &unpacked, "Version_PI", GrixPackTable,
                                                       conn->protocol, nullptr)
                                       : SYS_UNPACK_DATA_ERR;
    if (status < 0 || !unpacked) {
        // A refusal may come as an error stack alone.
        const std::string why = first_error_message(conn, msg.errors);
        int code = msg.header.intInfo < 0 ? msg.header.intInfo : (status < 0 ? status : SYS_UNPACK_DATA_ERR);
        set_error(errMsg, code, "_rcConnect: no version from the server, status = %d%s%s", code,
                  why.empty() ? "" : ": ", why.c_str());
        return code;
    }
    // Copied into a calloc block because free_connection releases svrVersion with std::free.
    auto* version = static_cast<version_t*>(std::calloc(1, sizeof(version_t)));
    if (!version) {
        freePackedStruct(unpacked, "Version_PI", GrixPackTable);
        set_error(errMsg, SYS_MALLOC_ERR, "_rcConnect: out of memory");
        return SYS_MALLOC_ERR;
    }
    std::memcpy(version, unpacked, sizeof(*version));
    freePackedStruct(unpacked, "Version_PI", GrixPackTable);
    if (version->status < 0) {
        const std::string why = first_error_message(conn, msg.errors);
        int code = version->status;
        std::free(version);
        set_error(errMsg, code, "_rcConnect: the server refused the connection, status = %d%s%s", code,
                  why.empty() ? "" : ": ", why.c_str());
        return code;
    }
    conn->svrVersion = version;
    return 0;
}

// Sends the start-up record asking for negotiation, reads the answer and, if it is a negotiation
// offer, answers it and reads the next message. Whichever message is last must be the version, and
// it is only accepted after the TCP-only case has been checked against this client's policy.
int start_up(rcComm_t* conn, int connectCnt, int reconnFlag, rErrMsg_t* errMsg)
{
    startupPack_t pack{};
    pack.protocol = conn->protocol;
    pack.reconnFlag = reconnFlag;
    pack.connectCnt = connectCnt;
    std::snprintf(pack.proxyUser, sizeof(pack.proxyUser), "%s", conn->proxyUser.userName);
    std::snprintf(pack.proxyRcatZone, sizeof(pack.proxyRcatZone), "%s", conn->proxyUser.zone);
    std::snprintf(pack.clientUser, sizeof(pack.clientUser), "%s", conn->clientUser.userName);
    std::snprintf(pack.clientRcatZone, sizeof(pack.clientRcatZone), "%s", conn->clientUser.zone);
    std::snprintf(pack.relVersion, sizeof(pack.relVersion), "tevra%s", TEVRA_VERSION);
    std::snprintf(pack.apiVersion, sizeof(pack.apiVersion), "%s", client_api_version);
    std::snprintf(pack.option, sizeof(pack.option), "%s", REQ_SVR_NEG);

    // The start-up record is XML whatever the connection's protocol.
    int status = send_packed(conn, GRIX_CONNECT_T, &pack, "StartupPack_PI", XML_PROT);
    if (status < 0) {
        set_error(errMsg, status, "_rcConnect: failed to send the start-up record, status = %d", status);
        return status;
    }

    startup_message msg;
    if ((status = read_startup_message(conn, msg)) < 0) {
        set_error(errMsg, status, "_rcConnect: no answer to the start-up, status = %d", status);
        return status;
    }
    if (std::strcmp(msg.header.type, GRIX_CS_NEG_T) == 0) {
        if ((status = negotiate(conn, msg, errMsg)) < 0) {
            return status;
        }
        startup_message version_msg;
        if ((status = read_startup_message(conn, version_msg)) < 0) {
            set_error(errMsg, status, "_rcConnect: no version from the server, status = %d", status);
            return status;
        }
        // Swapping moves the version's buffers into msg, so msg's destructor frees them and
        // version_msg's frees the offer's.
        msg.header = version_msg.header;
        std::swap(msg.structure, version_msg.structure);
        std::swap(msg.errors, version_msg.errors);
    }
    // Without an offer the first answer itself must be the version.
    if (std::strcmp(msg.header.type, GRIX_VERSION_T) != 0) {
        set_error(errMsg, SYS_API_PROTOCOL_ERR, "_rcConnect: unexpected start-up answer [%s]", msg.header.type);
        return SYS_API_PROTOCOL_ERR;
    }
    if (conn->negotiation_results[0] == '\0') {
        // A server that does not negotiate speaks plain TCP, as one that
        // refuses SSL would; a client that requires SSL stops here, before
        // a login or a file goes out in clear (someone in the middle may
        // have removed the offer).
        const std::string client_policy = own_policy();
        // The verdict a refusing server would reach decides: only a policy that still yields plain
        // TCP may go on.
        if (tevra::negotiation_result(client_policy, CS_NEG_REFUSE) != CS_NEG_USE_TCP) {
            set_error(errMsg, SYS_CONNECT_ERR,
                      "_rcConnect: client-server negotiation failed: the server offered none, and client policy %s "
                      "does not allow plain TCP",
                      client_policy.c_str());
            return SYS_CONNECT_ERR;
        }
        std::snprintf(conn->negotiation_results, sizeof(conn->negotiation_results), "%s", CS_NEG_USE_TCP);
    }
    return read_version(conn, msg, errMsg);
}

} // namespace

extern "C" {

rcComm_t* rcConnect(const char* host, int port, const char* userName, const char* zone, int reconnFlag,
                    rErrMsg_t* errMsg)
{
    // Proxy and client are the same user, with a connect count of 0.
    return _rcConnect(host, port, userName, zone, userName, zone, errMsg, 0, reconnFlag);
}

rcComm_t* _rcConnect(const char* host, int port, const char* proxyUserName, const char* proxyZone,
                     const char* clientUserName, const char* clientZone, rErrMsg_t* errMsg, int connectCnt,
                     int reconnFlag)
{
    // Cleared first, so that on success errMsg reports status 0.
    if (errMsg) {
        *errMsg = rErrMsg_t{};
    }
    if (!host || !*host) {
        set_error(errMsg, SYS_INVALID_SERVER_HOST, "_rcConnect: no host given");
        return nullptr;
    }
    rcComm_t* conn = new_connection();
    if (!conn) {
        set_error(errMsg, SYS_MALLOC_ERR, "_rcConnect: out of memory");
        return nullptr;
    }
    conn->protocol = protocol_from_environment();
    conn->portNum = port;
    conn->reconnectFlag = reconnFlag;
    // The names are checked before any socket is opened, so a name that is too long fails without
    // network traffic.
    if (!copy_name(conn->host, sizeof(conn->host), host) ||
        !copy_name(conn->proxyUser.userName, NAME_LEN, proxyUserName) ||
        !copy_name(conn->proxyUser.zone, NAME_LEN, proxyZone) ||
        !copy_name(conn->clientUser.userName, NAME_LEN, clientUserName) ||
        !copy_name(conn->clientUser.zone, NAME_LEN, clientZone)) {
        set_error(errMsg, USER_STRLEN_TOOLONG, "_rcConnect: host, user or zone name too long");
        free_connection(conn);
        return nullptr;
    }

    int sock = tevra::net::connect_to_host(host, port, 0, connect_timeout_seconds);
    if (sock < 0) {
        set_error(errMsg, sock, "_rcConnect: connectToRhost error, server on %s:%d is probably down, status = %d",
                  host, port, sock);
        free_connection(conn);
        return nullptr;
    }
    conn->sock = sock;

    // On every failure the connection built so far is freed, errMsg is filled when given, and null
    // is returned.
    if (start_up(conn, connectCnt, reconnFlag, errMsg) < 0) {
        free_connection(conn);
        return nullptr;
    }
    return conn;
}

int rcDisconnect(rcComm_t* conn)
{
    // Always returns 0, for null too.
    if (!conn) {
        return 0;
    }
    if (conn->sock >= 0 && conn->broken == 0) {
        // A broken stream would take the message for part of another.
        tevra::network_object_ptr net;
        if (tevra::network_factory(conn, net).ok()) {
            // Best effort: the socket closes whether or not the peer hears it.
            tevra::error ret = sendGrixMsg(net, GRIX_DISCONNECT_T, nullptr, nullptr, nullptr, 0, conn->protocol);
            if (!ret.ok()) {
                grixLog(LOG_DEBUG, "rcDisconnect: disconnect message not sent, status = %lld",
                        static_cast<long long>(ret.code()));
            }
        }
    }
    free_connection(conn);
    return 0;
}

// The new connection is opened and logged in before the old one is dropped, so on any failure
// *connPtr is left as it was. The fallback code is used when errMsg carries no negative status.
int rcReconnect(rcComm_t** connPtr, char* newHost, grixEnv* env, int reconnFlag)
{
    if (!connPtr || !newHost || !env) {
        return USER__NULL_INPUT_ERR;
    }
    rErrMsg_t errMsg{};
    rcComm_t* fresh = rcConnect(newHost, env->grixPort, env->grixUserName, env->grixZone, reconnFlag, &errMsg);
    if (!fresh) {
        return errMsg.status < 0 ? errMsg.status : SYS_CONNECT_ERR;
    }
    // A positive login status is returned as SYS_CONNECT_ERR, keeping the result negative.
    int status = clientLogin(fresh, nullptr, nullptr);
    if (status != 0) {
        rcDisconnect(fresh);
        return status < 0 ? status : SYS_CONNECT_ERR;
    }
    rcDisconnect(*connPtr);
    *connPtr = fresh;
    return 0;
}

int redirectConnToRescSvr(rcComm_t** connPtr, dataObjInp_t* dataObjInp, grixEnv* env, int reconnFlag)
{
    if (!connPtr || !*connPtr || !dataObjInp || !env) {
        return USER__NULL_INPUT_ERR;
    }
    // The server names the host of the object's resource (686 for a put,
    // 694 for a get); the connection moves only when that is another host.
    const int api = dataObjInp->oprType == 2 ? 694 : 686;
    char* host = nullptr;
    int status = procApiRequest(*connPtr, api, dataObjInp, nullptr, reinterpret_cast<void**>(&host), nullptr);
    if (status < 0) {
        grixLog(LOG_NOTICE, "redirectConnToRescSvr: the server did not name the host of %s, status = %d",
                dataObjInp->objPath, status);
    }
    else if (host && *host && std::strcmp(host, (*connPtr)->host) != 0) {
        // What the caller set on the connection goes with it.
        const FileRestart restart = (*connPtr)->fileRestart;
        status = rcReconnect(connPtr, host, env, reconnFlag);
        if (status >= 0) {
            (*connPtr)->fileRestart = restart;
        }
    }
    // The host text the server returned is freed on every path.
    std::free(host);
    // A failed lookup returns its status, a host equal to the current one leaves the connection in
    // place and gives 0, and a failed move returns the reconnect's code.
    return status < 0 ? status : 0;
}

// The server offers no reconnection (its version record carries port 0), so
// there is never anything to check or switch.
int cliChkReconnAtSendStart(rcComm_t*) { return 0; }
int cliChkReconnAtSendEnd(rcComm_t*) { return 0; }
int cliChkReconnAtReadStart(rcComm_t*) { return 0; }
int cliChkReconnAtReadEnd(rcComm_t*) { return 0; }
int cliSwitchConnect(rcComm_t*) { return 0; }

} // extern "C"
