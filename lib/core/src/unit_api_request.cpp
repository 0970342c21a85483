// The request engine: one API exchange on a connection (request out, reply
// in), and the progress exchange of long collection operations.
#include <arpa/inet.h>
#include <tevra/ssl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/error_stack.h>
#include <tevra/error_codes.h>
#include <tevra/limits.h>
#include <tevra/log.h>
#include <tevra/network_factory.hpp>
#include <tevra/pack.h>
#include <tevra/runtime_util.h>
#include <tevra/thread_context.hpp>
#include <tevra/transport.hpp>


namespace {

// Any index without an entry, or whose entry is empty, gives null. Every caller turns that into
// `SYS_UNMATCHED_API_NUM`.
const tevra::api_entry* find_entry(int apiInx)
{
    auto& table = tevra::get_client_api_table();
    auto it = table.find(static_cast<uint64_t>(apiInx));
    if (it == table.end() || !it->second) {
        return nullptr;
    }
    return it->second.get();
}

// Null while the server's version is unknown. It is handed to `pack_struct` and `unpack_struct`.
const char* peer_version(const rcComm_t* conn)
{
    return conn->svrVersion ? conn->svrVersion->relVersion : nullptr;
}

// A switch of connection is tried only when the server advertised a reconnect port above 0.
bool may_switch(const rcComm_t* conn)
{
    return conn->svrVersion && conn->svrVersion->reconnPort > 0;
}

// After an exchange broke part-way nobody knows where the next message on the
// stream starts: a late reply would be taken for the answer to the next
// request. Such a connection refuses every further exchange.
void mark_broken(rcComm_t* conn, int code)
{
    // The first code is kept and later failures leave it alone. A code of 0 or more is stored as
    // `SYS_CONNECTION_BROKEN`.
    if (conn->broken == 0) {
        conn->broken = code < 0 ? code : SYS_CONNECTION_BROKEN;
    }
}

// Returns 0 on a healthy connection. Otherwise it logs, appends the message to `conn->rError`
// (allocating the stack if there is none) and returns `SYS_CONNECTION_BROKEN`.
int refuse_if_broken(rcComm_t* conn, const char* where)
{
    if (conn->broken == 0) {
        return 0;
    }
    char text[ERR_MSG_LEN];
    std::snprintf(text, sizeof text,
                  "%s: the connection broke during an earlier request (status %d); open a new connection", where,
                  conn->broken);
    grixLog(LOG_ERROR, "%s", text);
    if (!conn->rError) {
        conn->rError = static_cast<rError_t*>(std::calloc(1, sizeof(rError_t)));
    }
    if (conn->rError) {
        addRErrorMsg(conn->rError, SYS_CONNECTION_BROKEN, text);
    }
    return SYS_CONNECTION_BROKEN;
}

// cliSwitchConnect replaces the socket under the exchange, so it runs under
// the connection's thread-context lock; a connection without one has no
// other thread to race with.
template <typename Body>
void with_thread_lock(rcComm_t* conn, Body body)
{
    if (conn->thread_ctx) {
        std::lock_guard<std::mutex> guard(conn->thread_ctx->lock);
        body();
    }
    else {
        body();
    }
}

// Builds a fresh network object on each call, so a socket replaced by a switch is used. A factory
// failure returns its code and leaves `status` untouched. A send failure sets `status` and returns
// it if negative, otherwise `SYS_HEADER_WRITE_LEN_ERR`.
int send_once(rcComm_t* conn, int apiInx, const bytesBuf_t* packed, const bytesBuf_t* inputStream, int& status)
{
    tevra::network_object_ptr net_obj;
    if (tevra::error ret = tevra::network_factory(conn, net_obj); !ret.ok()) {
        tevra::log(TEVRA_PASS(ret));
        return static_cast<int>(ret.code());
    }
    tevra::error ret = sendGrixMsg(net_obj, GRIX_API_REQ_T, packed, inputStream, nullptr, apiInx, conn->protocol);
    if (!ret.ok()) {
        tevra::log(TEVRA_PASS(ret));
        status = static_cast<int>(ret.code());
        return status < 0 ? status : SYS_HEADER_WRITE_LEN_ERR;
    }
    status = static_cast<int>(ret.code());
    return 0;
}

} // namespace

extern "C" {

// The API number doubles as the table index, so a found entry returns the number unchanged.
int apiTableLookup(int apiNumber)
{
    return find_entry(apiNumber) ? apiNumber : SYS_UNMATCHED_API_NUM;
}

// Clears the previous error stack so `conn->rError` holds only this request's messages.
// `conn->apiInx` is set only after the request went out; `_cliGetCollOprStat` reuses it for
// follow-up replies.
int procApiRequest(rcComm_t* conn, int apiNumber, void* inputStruct, bytesBuf_t* inputStream, void** outStruct,
                   bytesBuf_t* outBsBBuf)
{
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    freeRError(conn->rError);
    conn->rError = nullptr;

    const int apiInx = apiTableLookup(apiNumber);
    if (apiInx < 0) {
        grixLog(LOG_ERROR, "procApiRequest: apiTableLookup of apiNumber %d failed", apiNumber);
        return apiInx;
    }
    int status = sendApiRequest(conn, apiInx, inputStruct, inputStream);
    if (status < 0) {
        grixLogError(LOG_DEBUG, status, "procApiRequest: sendApiRequest failed. status = %d", status);
        return status;
    }
    conn->apiInx = apiInx;
    status = readAndProcApiReply(conn, apiInx, outStruct, outBsBBuf);
    if (status < 0) {
        grixLogError(LOG_DEBUG, status, "procApiRequest: readAndProcApiReply failed. status = %d", status);
    }
    return status;
}

// Reads one more reply to a request that is already sent. `rError` is not cleared, so
// `procApiReply` merges this reply's errors with the earlier ones.
int branchReadAndProcApiReply(rcComm_t* conn, int apiNumber, void** outStruct, bytesBuf_t* outBsBBuf)
{
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    const int apiInx = apiTableLookup(apiNumber);
    if (apiInx < 0) {
        grixLog(LOG_ERROR, "branchReadAndProcApiReply: apiTableLookup of apiNum %d failed", apiNumber);
        return apiInx;
    }
    conn->apiInx = apiInx;
    const int status = readAndProcApiReply(conn, apiInx, outStruct, outBsBBuf);
    if (status < 0) {
        grixLogError(LOG_DEBUG, status, "branchReadAndProcApiReply: readAndProcApiReply failed. status = %d", status);
    }
    return status;
}

// Order: refuse a broken connection, then the reconnect check, then look up and pack the input,
// then send, with one retry after a switch. A failure that leaves the stream in doubt marks the
// connection broken.
int sendApiRequest(rcComm_t* conn, int apiInx, void* inputStruct, bytesBuf_t* inputStream)
{
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    if (const int refused = refuse_if_broken(conn, "sendApiRequest"); refused < 0) {
        return refused;
    }
    (void)cliChkReconnAtSendStart(conn);
    int status = 0;

    const tevra::api_entry* entry = find_entry(apiInx);
    if (!entry) {
        grixLogError(LOG_ERROR, SYS_UNMATCHED_API_NUM, "API Entry not found at index %d", apiInx);
        return SYS_UNMATCHED_API_NUM;
    }

    bytesBuf_t* packed = nullptr;
    // Only APIs with an input instruction pack `inputStruct`. For those, a null `inputStruct` is
    // `USER_API_INPUT_ERR`.
    if (const char* instruction = entry->in_instruction()) {
        if (!inputStruct) {
            (void)cliChkReconnAtSendEnd(conn);
            return USER_API_INPUT_ERR;
        }
        status = pack_struct(inputStruct, &packed, instruction, GrixPackTable, 0, conn->protocol, peer_version(conn));
        if (status < 0) {
            grixLogError(LOG_ERROR, status, "sendApiRequest: pack_struct error, status = %d", status);
            (void)cliChkReconnAtSendEnd(conn);
            return status;
        }
    }

    // The input byte stream goes out only for APIs whose `inBsFlag` is above 0.
    if (entry->inBsFlag <= 0) {
        inputStream = nullptr;
    }

    // This starts as the pack status, which is 0 or more, so it can match `failure` only if
    // `sendGrixMsg` itself failed with a negative code.
    int sent_status = status;
    const int failure = send_once(conn, apiInx, packed, inputStream, sent_status);
    if (failure == 0) {
        status = sent_status;
    }
    else if (failure == sent_status && may_switch(conn)) {
        // The first send broke the transport; a switch of connection may
        // give a fresh one to send the same request on.
        int switched = 0;
        with_thread_lock(conn, [&] {
            switched = cliSwitchConnect(conn);
            grixLog(LOG_DEBUG, "sendApiRequest: svrSwitchConnect. cliState = %d,agState=%d", conn->clientState,
                    conn->agentState);
        });
        status = failure;
        // If the switch fails or the resend fails, `status` stays the first send's code and the
        // connection is marked broken.
        if (switched > 0) {
            grixLog(LOG_NOTICE, "sendApiRequest: Switch connection and retry sendGrixMsg");
            int resent_status = 0;
            if (send_once(conn, apiInx, packed, inputStream, resent_status) == 0) {
                // The request is out on the new connection; its reply is
                // read like any other.
                status = resent_status;
            }
        }
        if (status < 0) {
            mark_broken(conn, status);
        }
    }
    else {
        // A request that did not go out is a failure, never a success whose
        // reply would then be waited for; part of it may be on the wire.
        status = failure;
        mark_broken(conn, status);
    }

    freeBBuf(packed);
    return status;
}

// Refuses a broken connection, checks the caller's output pointers, then reads the header (with
// one switch-and-retry) and the body. Only a reply of type `GRIX_API_REPLY_T` is processed; any
// other type returns 0 with nothing unpacked.
int readAndProcApiReply(rcComm_t* conn, int apiInx, void** outStruct, bytesBuf_t* outBsBBuf)
{
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    if (const int refused = refuse_if_broken(conn, "readAndProcApiReply"); refused < 0) {
        return refused;
    }
    (void)cliChkReconnAtReadStart(conn);
    bytesBuf_t structBBuf{};
    bytesBuf_t errorBBuf{};
    int retval = 0;

    const tevra::api_entry* entry = find_entry(apiInx);
    if (!entry) {
        grixLogError(LOG_ERROR, SYS_UNMATCHED_API_NUM, "API Entry not found at index %d", apiInx);
        (void)cliChkReconnAtReadEnd(conn);
        return SYS_UNMATCHED_API_NUM;
    }
    // These checks return before anything is read, so the reply stays on the connection.
    if (entry->out_instruction() && !outStruct) {
        grixLog(LOG_ERROR, "readAndProcApiReply: outStruct error for A apiNumber %d", entry->apiNumber);
        (void)cliChkReconnAtReadEnd(conn);
        return USER_API_INPUT_ERR;
    }
    if (entry->outBsFlag > 0 && !outBsBBuf) {
        grixLog(LOG_ERROR, "readAndProcApiReply: outBsBBuf error for B apiNumber %d", entry->apiNumber);
        (void)cliChkReconnAtReadEnd(conn);
        return USER_API_INPUT_ERR;
    }

    tevra::network_object_ptr net_obj;
    if (tevra::error ret = tevra::network_factory(conn, net_obj); !ret.ok()) {
        tevra::log(TEVRA_PASS(ret));
        (void)cliChkReconnAtReadEnd(conn);
        return static_cast<int>(ret.code());
    }

    msgHeader_t header{};
    tevra::error ret = readMsgHeader(net_obj, &header, nullptr);
    if (!ret.ok()) {
        int code = static_cast<int>(ret.code());
        // A socket read error on the header is reported as `SYS_HEADER_READ_LEN_ERR`.
        if (code == SYS_SOCK_READ_ERR) {
            code = SYS_HEADER_READ_LEN_ERR;
        }
        if (!may_switch(conn)) {
            mark_broken(conn, code);
            (void)cliChkReconnAtReadEnd(conn);
            return code;
        }
        // After the switch the header is read once more. Any failure from here returns the first
        // read's code, not the retry's.
        with_thread_lock(conn, [&] {
            grixLog(LOG_DEBUG, "readAndProcClientMsg:svrSwitchConnect.cliState = %d,agState=%d", conn->clientState,
                    conn->agentState);
            (void)cliSwitchConnect(conn);
        });
        // The switch may have replaced the socket: read through a fresh object.
        if (tevra::error again = tevra::network_factory(conn, net_obj); !again.ok()) {
            mark_broken(conn, code);
            (void)cliChkReconnAtReadEnd(conn);
            return code;
        }
        header = msgHeader_t{};
        if (!readMsgHeader(net_obj, &header, nullptr).ok()) {
            mark_broken(conn, code);
            (void)cliChkReconnAtReadEnd(conn);
            return code;
        }
    }

    // A failed body read leaves the stream position unknown, so both buffers are freed and the
    // connection is marked broken.
    ret = readMsgBody(net_obj, &header, &structBBuf, outBsBBuf, &errorBBuf, conn->protocol, nullptr);
    if (!ret.ok()) {
        tevra::log(TEVRA_PASS(ret));
        clearBBuf(&structBBuf);
        clearBBuf(&errorBBuf);
        mark_broken(conn, static_cast<int>(ret.code()));
        (void)cliChkReconnAtReadEnd(conn);
        return static_cast<int>(ret.code());
    }
    (void)cliChkReconnAtReadEnd(conn);

    if (std::strcmp(header.type, GRIX_API_REPLY_T) == 0) {
        // The byte stream was already filled into `outBsBBuf` by `readMsgBody`, so null goes in as
        // `bsBBuf`.
        retval = procApiReply(conn, apiInx, outStruct, outBsBBuf, &header, &structBBuf, nullptr, &errorBBuf);
    }

    clearBBuf(&structBBuf);
    clearBBuf(&errorBBuf);
    return retval;
}

// Merges the server's error stack, takes the result from the header's `intInfo`, unpacks the
// output struct and hands over the byte stream. Wherever a local check fails, a negative server
// result is returned in its place.
int procApiReply(rcComm_t* conn, int apiInx, void** outStruct, bytesBuf_t* outBsBBuf, msgHeader_t* myHeader,
                 bytesBuf_t* structBBuf, bytesBuf_t* bsBBuf, bytesBuf_t* errorBBuf)
{
    if (!conn || !myHeader) {
        return USER__NULL_INPUT_ERR;
    }
    const tevra::api_entry* entry = find_entry(apiInx);
    if (!entry) {
        grixLogError(LOG_ERROR, SYS_UNMATCHED_API_NUM, "API Entry not found at index %d", apiInx);
        return SYS_UNMATCHED_API_NUM;
    }

    // The error stack is unpacked before any other check, so the server's messages reach
    // `conn->rError` even when this call returns an error.
    if (errorBBuf && errorBBuf->len > 0) {
        void* unpacked = nullptr;
        const int status =
            unpack_struct(errorBBuf, &unpacked, "RError_PI", GrixPackTable, conn->protocol, peer_version(conn));
        if (status < 0) {
            grixLogError(LOG_ERROR, status, "readAndProcApiReply:unpack_struct error. status = %d", status);
        }
        else if (unpacked) {
            auto* stack = static_cast<rError_t*>(unpacked);
            if (!conn->rError) {
                conn->rError = stack;
            }
            else {
                // A further reply of the same request: keep what the earlier
                // ones said as well.
                (void)replErrorStack(stack, conn->rError);
                freeRError(stack);
            }
        }
    }

    const int retval = myHeader->intInfo;

    if (entry->out_instruction() && !outStruct) {
        grixLog(LOG_ERROR, "readAndProcApiReply: outStruct error for C apiNumber %d", entry->apiNumber);
        return retval < 0 ? retval : USER_API_INPUT_ERR;
    }
    if (entry->outBsFlag > 0 && !outBsBBuf) {
        grixLog(LOG_ERROR, "readAndProcApiReply: outBsBBuf error for D apiNumber %d", entry->apiNumber);
        return retval < 0 ? retval : USER_API_INPUT_ERR;
    }

    if (structBBuf && structBBuf->len > 0) {
        if (outStruct && entry->out_instruction()) {
            const int status = unpack_struct(structBBuf, outStruct, entry->out_instruction(), GrixPackTable,
                                             conn->protocol, peer_version(conn));
            if (status < 0) {
                grixLogError(LOG_ERROR, status, "readAndProcApiReply:unpack_struct error. status = %d", status);
                return retval < 0 ? retval : status;
            }
        }
        else {
            // An unexpected struct is only logged; the server's result is still returned.
            grixLog(LOG_ERROR, "readAndProcApiReply: got unneeded outStruct for apiNumber %d", entry->apiNumber);
        }
    }

    if (bsBBuf && bsBBuf->len > 0) {
        if (outBsBBuf) {
            *outBsBBuf = *bsBBuf;
            // Ownership of the stream buffer moves to `outBsBBuf`. Emptying `bsBBuf` keeps its
            // owner from freeing that buffer.
            bsBBuf->len = 0;
            bsBBuf->buf = nullptr;
        }
        else {
            grixLog(LOG_ERROR, "readAndProcApiReply: got unneeded outBsBBuf for apiNumber %d", entry->apiNumber);
        }
    }
    return retval;
}

// Sends `SYS_CLI_TO_SVR_COLL_STAT_REPLY` as 4 raw network-order bytes outside the message framing.
// It then reads the next reply as if it answered `conn->apiInx`, the last request sent. It passes
// no byte-stream buffer, so an API with `outBsFlag` above 0 gets `USER_API_INPUT_ERR`.
int _cliGetCollOprStat(rcComm_t* conn, collOprStat_t** collOprStat)
{
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    if (const int refused = refuse_if_broken(conn, "_cliGetCollOprStat"); refused < 0) {
        return refused;
    }
    const uint32_t request = htonl(static_cast<uint32_t>(SYS_CLI_TO_SVR_COLL_STAT_REPLY));
    constexpr int request_len = static_cast<int>(sizeof request);
    static const char* const where = "int _cliGetCollOprStat(rcComm_t *, collOprStat_t **)";

    // The negotiation result decides whether the bytes go through the SSL session or the plain
    // socket.
    const bool over_ssl = std::strcmp(conn->negotiation_results, "CS_NEG_USE_SSL") == 0;
    int written = 0;
    if (over_ssl) {
        // Straight onto the connection's session: the request is 4 raw
        // bytes, not a framed message.
        written = conn->ssl ? sslWrite(&request, request_len, nullptr, conn->ssl) : -1;
        if (written < request_len) {
            // When there is no SSL session, `written` is -1 and all 4 bytes count as left.
            const int left = request_len - (written > 0 ? written : 0);
            grixLogError(LOG_ERROR, SYS_SOCK_WRITE_ERR, "sslWrite exited with %d bytes still left to write in %s.",
                         left, where);
            mark_broken(conn, SYS_SOCK_WRITE_ERR);
            return SYS_SOCK_WRITE_ERR;
        }
    }
    else {
        int bytes_written = 0;
        written = myWrite(conn->sock, &request, request_len, &bytes_written);
        if (written < request_len) {
            // The count left comes from `myWrite`'s byte counter, not its return value.
            const int left = request_len - (bytes_written > 0 ? bytes_written : 0);
            grixLogError(LOG_ERROR, SYS_SOCK_WRITE_ERR, "myWrite exited with %d bytes still left to write in %s.",
                         left, where);
            mark_broken(conn, SYS_SOCK_WRITE_ERR);
            return SYS_SOCK_WRITE_ERR;
        }
    }
    return readAndProcApiReply(conn, conn->apiInx, reinterpret_cast<void**>(collOprStat), nullptr);
}

// Runs while the server reports a collection status. Each record is printed when `verbose` is set,
// or else given to the progress callback. It is then freed before the next one is requested, and
// the first status other than `SYS_SVR_TO_CLI_COLL_STAT` is returned.
int cliGetCollOprStat(rcComm_t* conn, collOprStat_t* collOprStat, int verbose, int status)
{
    while (status == SYS_SVR_TO_CLI_COLL_STAT) {
        if (collOprStat) {
            if (verbose) {
                printf("num files done = %d, ", collOprStat->filesCnt);
                if (collOprStat->totalFileCnt > 0) {
                    printf("totalFileCnt = %d, ", collOprStat->totalFileCnt);
                }
                else {
                    printf("totalFileCnt = UNKNOWN, ");
                }
                printf("bytesWritten = %lld, last file done: %s\n",
                       static_cast<long long>(collOprStat->bytesWritten), collOprStat->lastObjPath);
            }
            else if (gGuiProgressCB) {
                // A program's progress display: the count the server reports.
                operProgress_t& progress = conn->operProgress;
                progress.totalNumFilesDone = collOprStat->filesCnt;
                // A total of 0 or less is passed on as 0, and the verbose output shows it as
                // UNKNOWN.
                progress.totalNumFiles = collOprStat->totalFileCnt > 0 ? collOprStat->totalFileCnt : 0;
                std::snprintf(progress.curFileName, sizeof progress.curFileName, "%s", collOprStat->lastObjPath);
                progress.flag = 2;
                gGuiProgressCB(&progress);
            }
            free(collOprStat);
            collOprStat = nullptr;
        }
        status = _cliGetCollOprStat(conn, &collOprStat);
    }
    // Frees the record that came with the final status, if any.
    free(collOprStat);
    return status;
}

} // extern "C"
