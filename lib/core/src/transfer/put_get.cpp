// The put and get calls: one request, then the bytes travel in the request
// or reply, over portal streams, or over the request connection.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tevra/condition_keywords.h>
#include <tevra/checksum.h>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/cs_negotiation.h>
#include <tevra/error_codes.h>
#include <tevra/key_value.h>
#include <tevra/log.h>
#include <tevra/runtime_util.h>
#include <tevra/transfer.h>

#include "core/src/transfer/rbudp_transfer.hpp"
#include "core/src/transfer/transfer_internal.hpp"

using namespace tevra::transfer;

namespace {

// Takes the caller's variable by reference and sets it to null after std::free. A repeated call on
// the same variable therefore frees nothing, since std::free of null does nothing.
void free_portal(portalOprOut_t*& portal)
{
    std::free(portal);
    portal = nullptr;
}

// The put and get exchanges share their choice of result.
int exchange_status(int status, const portalOprOut_t* portal)
{
    // A negative descriptor index in the reply outranks the request's own status: a request that
    // returned 0 with l1descInx -5 yields -5. With no reply, or with a non-negative index, the
    // status from procApiRequest is returned unchanged.
    if (portal && portal->l1descInx < 0) {
        return portal->l1descInx;
    }
    return status;
}

// The portal must be non-null. The thread count, host, port number and cookie are passed to
// portal_line_format in that order.
void print_portal_line(const portalOprOut_t* portal)
{
    std::printf(portal_line_format, portal->numThreads, portal->portList.hostAddr, portal->portList.portNum,
                portal->portList.cookie);
}

// Whether the server's thread count passes the sanity bound of 20 times the
// default; a refusal is reported to the server.
bool thread_count_sane(rcComm_t* conn, const portalOprOut_t* portal, const grixEnv& env)
{
    // The bound refuses its own value: with a default of 4 threads, 80 or more are refused and 79
    // pass.
    if (portal->numThreads >= 20 * env.grixDefaultNumberTransferThreads) {
        rcOprComplete(conn, SYS_INVALID_PORTAL_OPR);
        return false;
    }
    return true;
}

// The UDP blast branch. Returns true when the call must end at once with
// *status; otherwise *status is the transfer's result, to be completed.
bool udp_blast_branch(rcComm_t* conn, portalOprOut_t* portal, DataObjInp* dataObjInp, char* locFilePath, bool put,
                      int* status)
{
    // A UDP blast portal carries exactly one stream, so any other count is refused and the server
    // is told before the call ends.
    if (portal->numThreads != 1) {
        rcOprComplete(conn, SYS_INVALID_PORTAL_OPR);
        *status = SYS_INVALID_PORTAL_OPR;
        return true;
    }
    conn->transStat.numThreads = 1;
    int verbosity = 0;
    // Very verbose mode prints the portal line and also raises the blast's own verbosity from 0 to
    // 2.
    if (getValByKey(&dataObjInp->condInput, VERY_VERBOSE_KW)) {
        print_portal_line(portal);
        verbosity = 2;
    }
    // RBUDP has no encryption, so when the negotiation chose CS_NEG_USE_SSL the transfer is
    // refused rather than sending the bytes in clear.
    if (std::strcmp(conn->negotiation_results, CS_NEG_USE_SSL) == 0) {
        grixLog(LOG_ERROR, put ? "putFileToPortal: Encryption is not supported with RBUDP"
                               : "getFileToPortal: Encryption is not supported with RBUDP");
        // The server holds the object open for this transfer until told.
        rcOprComplete(conn, SYS_INVALID_PORTAL_OPR);
        *status = SYS_INVALID_PORTAL_OPR;
        return true;
    }
    *status = rbudp_transfer(conn, portal, locFilePath, verbosity, put);
    // Returning false hands *status, the transfer's own result, to the caller, which must still
    // pass it to complete_transfer.
    return false;
}

// Tells the server the outcome: a failure stays the result, a success
// becomes the server's answer.
int complete_transfer(rcComm_t* conn, int status, int l1descInx)
{
    // On failure the server is still told, with the failure code, and its answer is discarded so
    // the local error stays the result. On success the descriptor index is sent, and the server's
    // reply becomes the call's result.
    if (status < 0) {
        rcOprComplete(conn, status);
        return status;
    }
    return rcOprComplete(conn, l1descInx);
}

// A finished transfer clears the restart record only when it is its own: a
// small transfer after a failed large one on the same connection must not
// delete the restart file that the large one needs to resume.
void clear_restart_after(rcComm_t* conn, int status, const char* objPath, const char* locFilePath)
{
    // The record lives on the connection, and numSeg > 0 marks it as active. Both names are
    // compared only up to their field sizes. A failed status keeps the record for a later resume.
    const FileRestartInfo& info = conn->fileRestart.info;
    if (status >= 0 && info.numSeg > 0 && std::strncmp(info.objPath, objPath, sizeof info.objPath) == 0 &&
        std::strncmp(info.fileName, locFilePath, sizeof info.fileName) == 0) {
        clearLfRestartFile(&conn->fileRestart);
    }
}

// Verification of the local file against the server's checksum, on a
// complete transfer only: a failed transfer keeps its own error, and a file
// that was not (fully) written is never compared.
int verify_after_get(const portalOprOut_t* portal, char* locFilePath, int status)
{
    if (status < 0) {
        return status;
    }
    // Standard output cannot be read back, so the check is skipped and the transfer's status is
    // kept; only a log line reports it.
    if (is_standard_output(locFilePath)) {
        grixLog(LOG_ERROR, "rcDataObjGet: VERIFY_CHKSUM_KW set but standard output cannot be read back");
        return status;
    }
    // A missing or empty server checksum is likewise only logged, and the status stays the
    // transfer's.
    if (!portal || portal->chksum[0] == '\0') {
        grixLog(LOG_ERROR, "rcDataObjGet: VERIFY_CHKSUM_KW set but no checksum from server");
        return status;
    }
    // The comparison's code replaces the transfer status, so a mismatch turns a finished download
    // into a failure.
    status = verifyChksumLocFile(locFilePath, portal->chksum, nullptr);
    if (status == USER_CHKSUM_MISMATCH) {
        grixLogError(LOG_ERROR, status, "rcDataObjGet: checksum mismatch error for %s, status = %d", locFilePath,
                     status);
    }
    else if (status < 0) {
        grixLogError(LOG_ERROR, status, "rcDataObjGet: chksumLocFile error for %s, status = %d", locFilePath, status);
    }
    return status;
}

} // namespace

extern "C" {

// Sends the put request, with the file's bytes in dataObjInpBBuf when they are included. When
// portalOprOut is null, exchange_status sees no reply and the request status alone is returned.
int _rcDataObjPut(rcComm_t* conn, DataObjInp* dataObjInp, bytesBuf_t* dataObjInpBBuf, portalOprOut_t** portalOprOut)
{
    const int status = procApiRequest(conn, rcDataObjPut_AN, dataObjInp, dataObjInpBBuf,
                                      reinterpret_cast<void**>(portalOprOut), nullptr);
    return exchange_status(status, portalOprOut ? *portalOprOut : nullptr);
}

// Unlike the put exchange, every argument is checked here. The outputs and the connection's
// statistics are reset before the request, so a failure leaves no stale portal, buffer or byte
// count from an earlier call.
int _rcDataObjGet(rcComm_t* conn, DataObjInp* dataObjInp, portalOprOut_t** portalOprOut, bytesBuf_t* dataObjOutBBuf)
{
    if (!conn || !dataObjInp || !portalOprOut || !dataObjOutBBuf) {
        return USER__NULL_INPUT_ERR;
    }
    *portalOprOut = nullptr;
    conn->transStat = transferStat_t{};
    *dataObjOutBBuf = bytesBuf_t{};
    // The operation type is set here, so callers do not have to set it.
    dataObjInp->oprType = GET_OPR;
    const int status = procApiRequest(conn, rcDataObjGet_AN, dataObjInp, nullptr,
                                      reinterpret_cast<void**>(portalOprOut), dataObjOutBBuf);
    return exchange_status(status, *portalOprOut);
}

// Carries out a whole upload: it sizes the file, decides whether the bytes ride in the request,
// and sends the request. Then it moves the bytes by whichever route the returned portal names,
// completes the operation with the server and checks the restart record.
int rcDataObjPut(rcComm_t* conn, DataObjInp* dataObjInp, char* locFilePath)
{
    if (!conn || !dataObjInp || !locFilePath) {
        return USER__NULL_INPUT_ERR;
    }
    clear_local_failure(conn);
    // A non-positive size asks for the file to be measured. A negative measurement is passed to
    // local_failure as USER_FILE_DOES_NOT_EXIST.
    if (dataObjInp->dataSize <= 0) {
        dataObjInp->dataSize = getFileSize(locFilePath);
        if (dataObjInp->dataSize < 0) {
            return local_failure(conn, USER_FILE_DOES_NOT_EXIST);
        }
    }
    // The size also travels as a decimal keyword: 1048576 becomes "1048576".
    addKeyVal(&dataObjInp->condInput, DATA_SIZE_KW, std::to_string(dataObjInp->dataSize).c_str());
    conn->transStat = transferStat_t{};
    bytesBuf_t dataObjInpBBuf{};

    grixEnv env{};
    int status = getGrixEnv(&env);
    if (status < 0) {
        log_env_failure("rcDataObjPut", status);
        return status;
    }
    // Only the size against single_buffer_limit decides whether the bytes ride in the request. A
    // caller's DATA_INCLUDED_KW is dropped for a file above the limit and added for any file at or
    // below it. With a 32 MiB limit, a 10 MiB file goes in the request and a 100 MiB file through
    // a portal.
    const int64_t limit = single_buffer_limit(env);
    bool fill = false;
    if (getValByKey(&dataObjInp->condInput, DATA_INCLUDED_KW)) {
        if (dataObjInp->dataSize > limit) {
            rmKeyVal(&dataObjInp->condInput, DATA_INCLUDED_KW);
        }
        else {
            fill = true;
        }
    }
    else if (dataObjInp->dataSize <= limit) {
        addKeyVal(&dataObjInp->condInput, DATA_INCLUDED_KW, "");
        fill = true;
    }
    if (fill) {
        // A read failure ends the call before any request is sent.
        status = fillBBufWithFile(conn, &dataObjInpBBuf, locFilePath, dataObjInp->dataSize);
        if (status < 0) {
            grixLog(LOG_NOTICE, "rcDataObjPut: fileBBufWithFile error for %s", locFilePath);
            return status;
        }
    }

    dataObjInp->oprType = PUT_OPR;
    portalOprOut_t* portal = nullptr;
    status = _rcDataObjPut(conn, dataObjInp, &dataObjInpBBuf, &portal);
    // The request buffer is released right after the exchange, whatever its outcome.
    clearBBuf(&dataObjInpBBuf);
    // With the bytes included, the exchange was the whole transfer. Its status is final, and
    // nothing is completed with rcOprComplete.
    if (status < 0 || getValByKey(&dataObjInp->condInput, DATA_INCLUDED_KW)) {
        free_portal(portal);
        return status;
    }
    // A successful portal exchange must return a description; without one there is nothing to
    // move.
    if (!portal) {
        return SYS_INVALID_PORTAL_OPR;
    }

    // With no streams, the bytes go over the request connection, addressed by the descriptor index
    // the server opened.
    if (portal->numThreads <= 0) {
        status = putFile(conn, portal->l1descInx, locFilePath, dataObjInp->objPath, dataObjInp->dataSize);
    }
    else if (getUdpPortFromPortList(&portal->portList) != 0) {
        if (udp_blast_branch(conn, portal, dataObjInp, locFilePath, true, &status)) {
            free_portal(portal);
            return status;
        }
    }
    else {
        if (getValByKey(&dataObjInp->condInput, VERY_VERBOSE_KW)) {
            print_portal_line(portal);
        }
        // The environment is read again for the default thread count that thread_count_sane bounds
        // against.
        status = getGrixEnv(&env);
        if (status < 0) {
            log_env_failure("rcDataObjPut", status);
            free_portal(portal);
            return status;
        }
        if (!thread_count_sane(conn, portal, env)) {
            free_portal(portal);
            return SYS_INVALID_PORTAL_OPR;
        }
        conn->transStat.numThreads = portal->numThreads;
        status = putFileToPortal(conn, portal, locFilePath, dataObjInp->objPath, dataObjInp->dataSize);
    }

    // portal->l1descInx is read before the portal is freed. The restart record is checked last,
    // against the server's answer to the completion.
    status = complete_transfer(conn, status, portal->l1descInx);
    free_portal(portal);
    clear_restart_after(conn, status, dataObjInp->objPath, locFilePath);
    return status;
}

// Carries out a whole download: it refuses to overwrite an existing file without FORCE_FLAG_KW and
// sends the request. It writes bytes that came back in the reply, or otherwise moves them by the
// route the portal names. Then it completes the operation, checks the restart record and, if
// asked, verifies the checksum.
int rcDataObjGet(rcComm_t* conn, DataObjInp* dataObjInp, char* locFilePath)
{
    if (!conn || !dataObjInp || !locFilePath) {
        return USER__NULL_INPUT_ERR;
    }
    clear_local_failure(conn);
    if (is_standard_output(locFilePath)) {
        // The bytes must arrive in order: the server answers in the reply, on
        // the request connection or with one stream.
        dataObjInp->numThreads = -1;
    }
    else {
        struct stat st {};
        // stat succeeding means the path exists. Without FORCE_FLAG_KW the call refuses before any
        // request is sent.
        if (stat(locFilePath, &st) == 0 && !getValByKey(&dataObjInp->condInput, FORCE_FLAG_KW)) {
            return OVERWRITE_WITHOUT_FORCE_FLAG;
        }
    }

    portalOprOut_t* portal = nullptr;
    bytesBuf_t dataObjOutBBuf{};
    int status = _rcDataObjGet(conn, dataObjInp, &portal, &dataObjOutBBuf);
    // Both outputs may hold allocations even on failure, so both are released.
    if (status < 0) {
        free_portal(portal);
        clearBBuf(&dataObjOutBBuf);
        return status;
    }

    // Status 0, or bytes in the reply, means the object came back in the reply. A zero-byte object
    // with status 0 still creates an empty local file. This route never calls rcOprComplete.
    if (status == 0 || dataObjOutBBuf.len > 0) {
        status = getIncludeFile(conn, &dataObjOutBBuf, locFilePath);
        clearBBuf(&dataObjOutBBuf);
    }
    else {
        clearBBuf(&dataObjOutBBuf);
        // A positive status promises a portal, so its absence is reported rather than
        // dereferenced.
        if (!portal) {
            grixLog(LOG_ERROR, "_rcDataObjGet returned a %d status code, but left portalOprOut null.", status);
            return SYS_INVALID_PORTAL_OPR;
        }
        // Unlike the put side, the UDP port is tested before the thread count. A blast portal with
        // numThreads 0 is therefore refused inside udp_blast_branch.
        if (getUdpPortFromPortList(&portal->portList) != 0) {
            if (udp_blast_branch(conn, portal, dataObjInp, locFilePath, false, &status)) {
                free_portal(portal);
                return status;
            }
        }
        else if (portal->numThreads > 0) {
            if (getValByKey(&dataObjInp->condInput, VERY_VERBOSE_KW)) {
                print_portal_line(portal);
            }
            grixEnv env{};
            getGrixEnv(&env);
            if (!thread_count_sane(conn, portal, env)) {
                free_portal(portal);
                return SYS_INVALID_PORTAL_OPR;
            }
            conn->transStat.numThreads = portal->numThreads;
            status = getFileFromPortal(conn, portal, locFilePath, dataObjInp->objPath, dataObjInp->dataSize);
        }
        else {
            // A portal without streams brings the bytes over the request connection, read through
            // the descriptor index.
            status = getFile(conn, portal->l1descInx, locFilePath, dataObjInp->objPath, dataObjInp->dataSize);
        }
        status = complete_transfer(conn, status, portal->l1descInx);
    }

    // This also runs on the in-reply route, where status is getIncludeFile's result.
    clear_restart_after(conn, status, dataObjInp->objPath, locFilePath);

    // The portal is freed only after verification, since the server's checksum lives in it. On the
    // in-reply route the portal may be null, and verify_after_get then only logs.
    if (getValByKey(&dataObjInp->condInput, VERIFY_CHKSUM_KW)) {
        status = verify_after_get(portal, locFilePath, status);
    }
    free_portal(portal);
    return status;
}

int fillBBufWithFile(rcComm_t* conn, bytesBuf_t* myBBuf, char* locFilePath, int64_t dataSize)
{
    if (!conn || !myBBuf || !locFilePath) {
        return USER__NULL_INPUT_ERR;
    }
    grixEnv env{};
    int status = getGrixEnv(&env);
    if (status < 0) {
        log_env_failure("fillBBufWithFile", status);
        return status;
    }
    // Sizes over single_buffer_limit are refused before negative ones, so the int cast below sees
    // only sizes from 0 to that limit.
    if (dataSize > single_buffer_limit(env)) {
        grixLog(LOG_ERROR, "fillBBufWithFile: dataSize %lld too large", static_cast<long long>(dataSize));
        return USER_FILE_TOO_LARGE;
    }
    if (dataSize < 0) {
        return SYS_INVALID_INPUT_PARAM;
    }
    const int fd = open(locFilePath, O_RDONLY);
    if (fd < 0) {
        status = local_errno_failure(conn, UNIX_FILE_OPEN_ERR);
        grixLogError(LOG_ERROR, status, "cannot open file %s", locFilePath);
        return status;
    }
    const int size = static_cast<int>(dataSize);
    // One byte at least, so that an empty file still yields a valid pointer.
    void* data = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (!data) {
        close(fd);
        return SYS_MALLOC_ERR;
    }
    // The buffer is attached to myBBuf before the read, so the failure path can release it through
    // clearBBuf.
    myBBuf->buf = data;
    myBBuf->len = size;
    conn->transStat.bytesWritten = dataSize;
    const int count = myRead(fd, data, size, nullptr, nullptr);
    close(fd);
    if (count != size) {
        // A file that shrank since it was measured: never send stale bytes as
        // its contents.
        status = local_failure(conn, count < 0 ? count : UNIX_FILE_READ_ERR - errno);
        grixLogError(LOG_ERROR, status, "fillBBufWithFile: read %d of %d bytes of %s", count, size, locFilePath);
        clearBBuf(myBBuf);
        return status;
    }
    // On success the result is the byte count, 4096 for a 4096-byte file; rcDataObjPut treats only
    // negatives as failure.
    return count;
}

int getIncludeFile(rcComm_t* conn, bytesBuf_t* dataObjOutBBuf, char* locFilePath)
{
    if (!conn || !dataObjOutBBuf || !locFilePath) {
        return USER__NULL_INPUT_ERR;
    }
    // A negative length in the buffer is treated as nothing to write.
    const int length = dataObjOutBBuf->len > 0 ? dataObjOutBBuf->len : 0;
    int fd = STDOUT_FILENO;
    if (!is_standard_output(locFilePath)) {
        // The file is created or truncated with mode 0640, reduced by the process umask.
        fd = open(locFilePath, O_WRONLY | O_CREAT | O_TRUNC, 0640);
        if (fd < 0) {
            const int status = local_errno_failure(conn, UNIX_FILE_OPEN_ERR);
            grixLogError(LOG_ERROR, status, "cannot open file %s", locFilePath);
            return status;
        }
    }
    // Every byte written and the file closed (standard output flushed), or
    // the failure with the system's reason: a full disk is not a download.
    int status = write_local(conn, fd, dataObjOutBBuf->buf, static_cast<size_t>(length));
    status = finish_local(conn, fd, status);
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "getIncludeFile: cannot write %d bytes to %s", length, locFilePath);
        return status;
    }
    // The byte count is recorded only after the write and close succeed. The result is 0, not the
    // count.
    conn->transStat.bytesWritten = length;
    return 0;
}

} // extern "C"
