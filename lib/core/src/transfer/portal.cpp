// Parallel portal transfers: transfer headers, and the driver that opens
// the streams, runs one worker per stream and checks the byte total.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/log.h>
#include <tevra/runtime_util.h>
#include <tevra/transfer.h>

#include "core/src/transfer/transfer_internal.hpp"

namespace {

// What tells a put from a get in the driver.
struct portal_direction {
    // Prefix for this direction's log lines.
    const char* name;
    const char* single_mismatch_format;
    const char* total_mismatch_format;
    // The per-stream worker. With one stream it runs on the calling thread; with several, each
    // runs on its own thread.
    void (*worker)(rcPortalTransferInp_t*);
    // True for a download, which decides how the local file is opened and which descriptor is the
    // destination.
    bool get;
};

constexpr portal_direction put_direction{
    "putFileToPortal",
    "putFileToPortal: bytesWritten %lld dataSize %lld mismatch",
    "putFileToPortal: totalWritten %lld dataSize %lld mismatch",
    rcPartialDataPut,
    false,
};

constexpr portal_direction get_direction{
    "getFileFromPortal",
    "getFileFromPortal:bytesWritten %lld dataSize %lld mismatch",
    "getFileFromPortal: totalWritten %lld dataSize %lld mismatch",
    rcPartialDataGet,
    true,
};

// Each call opens a new connection to the same host and port, presenting the same cookie. It
// returns the socket, or a negative status.
int connect_stream(const portalOprOut_t* portal)
{
    const portList_t& port = portal->portList;
    return connectToRhostPortal(port.hostAddr, port.portNum, port.cookie, port.windowSize);
}

// Opens the local file of one stream; every stream has its own descriptor so
// that each has its own file position. A get to standard output (one stream)
// writes to a copy of descriptor 1, after what stdio holds.
int open_local(const portal_direction& dir, rcComm_t* conn, const char* path, int streamNum)
{
    int fd;
    if (dir.get && tevra::transfer::is_standard_output(path)) {
        std::fflush(stdout);
        fd = dup(STDOUT_FILENO);
    }
    else if (!dir.get) {
        fd = open(path, O_RDONLY);
    }
    else if (streamNum == 0) {
        // Only stream 0 creates and truncates the file. Later streams open it as it is, which
        // works because the loop opens stream 0 before any other stream.
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0640);
    }
    else {
        fd = open(path, O_WRONLY);
    }
    if (fd < 0) {
        const int status = tevra::transfer::local_errno_failure(conn, UNIX_FILE_OPEN_ERR);
        grixLogError(LOG_ERROR, status, "cannot open file %s", path);
        return status;
    }
    return fd;
}

void fill_stream(const portal_direction& dir, rcComm_t* conn, rcPortalTransferInp_t* stream, int sock, int fd,
                 int streamNum, portal_transfer_context* context)
{
    // fillRcPortalTransferInp takes the destination first. For a get, that is the local file fed
    // from the socket; for a put, it is the socket fed from the file.
    if (dir.get) {
        fillRcPortalTransferInp(conn, stream, fd, sock, streamNum);
    }
    else {
        fillRcPortalTransferInp(conn, stream, sock, fd, streamNum);
    }
    stream->context = context;
}

// Joins every started worker; false when a join failed.
bool join_all(std::array<std::thread, MAX_NUM_OF_PARALLEL_STREAMS>& workers)
{
    bool joined = true;
    for (std::thread& worker : workers) {
        // Slots that were never started are default-constructed and not joinable. Calling this
        // after a partial start therefore joins only the workers that run.
        if (!worker.joinable()) {
            continue;
        }
        try {
            worker.join();
        }
        catch (const std::exception&) {
            joined = false;
        }
    }
    return joined;
}

bool total_matches(int64_t total, int64_t dataSize)
{
    // A dataSize of zero or less disables the check. For example, total 500 with dataSize 0
    // passes.
    return dataSize <= 0 || total == dataSize;
}

int run_single_stream(const portal_direction& dir, rcComm_t* conn, const portalOprOut_t* portal, char* locFilePath,
                      int64_t dataSize, rcPortalTransferInp_t* stream, portal_transfer_context* context)
{
    const int sock = connect_stream(portal);
    if (sock < 0) {
        return sock;
    }
    const int fd = open_local(dir, conn, locFilePath, 0);
    if (fd < 0) {
        // The worker never ran, so this function must close the socket. Once the worker has run,
        // it closes both descriptors itself.
        mySockClose(sock);
        return fd;
    }
    fill_stream(dir, conn, stream, sock, fd, 0, context);
    dir.worker(stream);
    // A failed stream reports its own status before any byte count is compared.
    if (stream->status < 0) {
        return stream->status;
    }
    if (!total_matches(stream->bytesWritten, dataSize)) {
        grixLog(LOG_ERROR, dir.single_mismatch_format, static_cast<long long>(stream->bytesWritten),
                static_cast<long long>(dataSize));
        return SYS_COPY_LEN_ERR;
    }
    return 0;
}

int run_parallel_streams(const portal_direction& dir, rcComm_t* conn, const portalOprOut_t* portal,
                         char* locFilePath, int64_t dataSize, rcPortalTransferInp_t* streams,
                         portal_transfer_context* context)
{
    const int numThreads = portal->numThreads;
    std::array<std::thread, MAX_NUM_OF_PARALLEL_STREAMS> workers;
    // Holds the code of the latest failed open, later also the latest failing worker status.
    int pending = 0;
    for (int j = 0; j < numThreads; ++j) {
        const int sock = connect_stream(portal);
        if (sock < 0) {
            join_all(workers);
            return sock;
        }
        // A failed open does not stop the loop: the remaining streams still connect and run, and
        // the open's code is returned only after every worker has been joined.
        const int fd = open_local(dir, conn, locFilePath, j);
        if (fd < 0) {
            pending = fd;
            mySockClose(sock);
            continue;
        }
        fill_stream(dir, conn, &streams[j], sock, fd, j, context);
        try {
            // The worker gets a pointer into the caller's streams array. That array stays alive
            // because every path out of this function joins the workers first.
            workers[j] = std::thread(dir.worker, &streams[j]);
        }
        catch (const std::exception&) {
            // The worker never ran, so its descriptors are still ours.
            close(fd);
            mySockClose(sock);
            grixLog(LOG_ERROR, "boost encountered thread_resource_error on constructing thread.");
            join_all(workers);
            return SYS_THREAD_RESOURCE_ERR;
        }
    }
    if (!join_all(workers)) {
        grixLog(LOG_ERROR, "boost encountered thread_resource_error on joining thread.");
        return SYS_THREAD_RESOURCE_ERR;
    }
    // A failed open is reported ahead of any worker status.
    if (pending < 0) {
        return pending;
    }
    int64_t total = 0;
    // Bytes are summed over every stream, and the last negative status seen is kept.
    for (int j = 0; j < numThreads; ++j) {
        total += streams[j].bytesWritten;
        if (streams[j].status < 0) {
            pending = streams[j].status;
        }
    }
    if (pending < 0) {
        // A local file that could not be written or read is the cause; the
        // streams that broke off after it are its consequence.
        return conn->localFailure < 0 ? conn->localFailure : pending;
    }
    if (!total_matches(total, dataSize)) {
        grixLog(LOG_ERROR, dir.total_mismatch_format, static_cast<long long>(total),
                static_cast<long long>(dataSize));
        return SYS_COPY_LEN_ERR;
    }
    // After a successful parallel transfer, the progress callback is called once more with the
    // final counts.
    if (gGuiProgressCB) {
        gGuiProgressCB(&conn->operProgress);
    }
    return 0;
}

int transfer_through_portal(const portal_direction& dir, rcComm_t* conn, portalOprOut_t* portal, char* locFilePath,
                            char* objPath, int64_t dataSize)
{
    // Checks the arguments before any stream is touched. A stream count of zero or less is refused
    // without connecting at all.
    if (!conn || !portal || !locFilePath || portal->numThreads <= 0) {
        grixLog(LOG_ERROR, "%s: invalid portalOprOut", dir.name);
        return SYS_INVALID_PORTAL_OPR;
    }
    const bool to_stdout = dir.get && tevra::transfer::is_standard_output(locFilePath);
    if (portal->numThreads > MAX_NUM_OF_PARALLEL_STREAMS || (to_stdout && portal->numThreads > 1)) {
        // The server waits for every stream it announced; let each arrive
        // and go, so that it does not wait for its time-out.
        for (int j = 0; j < portal->numThreads; ++j) {
            // The outcome of each connection is ignored: the sockets are opened only to be closed
            // again.
            const int sock = connect_stream(portal);
            if (sock >= 0) {
                mySockClose(sock);
            }
        }
        if (to_stdout) {
            // Parallel streams deliver out of order, and standard output
            // cannot seek: never a file named "-" instead.
            grixLog(LOG_ERROR, "%s: standard output takes one stream, not %d", dir.name, portal->numThreads);
        }
        else {
            grixLog(LOG_ERROR, "%s: numThreads %d too large", dir.name, portal->numThreads);
        }
        return SYS_INVALID_PORTAL_OPR;
    }
    // Nothing can resume into standard output: it keeps no restart record.
    initFileRestart(conn, locFilePath, objPath, dataSize, to_stdout ? 0 : portal->numThreads);
    // Zero-initialised, so every stream starts with status 0 and bytesWritten 0.
    std::array<rcPortalTransferInp_t, MAX_NUM_OF_PARALLEL_STREAMS> streams{};
    // One context shared by every stream of this transfer.
    portal_transfer_context context;
    if (portal->numThreads == 1) {
        return run_single_stream(dir, conn, portal, locFilePath, dataSize, &streams[0], &context);
    }
    return run_parallel_streams(dir, conn, portal, locFilePath, dataSize, streams.data(), &context);
}

} // namespace

extern "C" {

// Header layout, each field in network byte order: operation (4 bytes), flags (4), offset (8),
// length (8). memcpy places the fields without any alignment needs. A negative write count is
// passed through; a short write becomes SYS_COPY_LEN_ERR.
int sendTranHeader(int sock, int oprType, int flags, int64_t offset, int64_t length)
{
    unsigned char wire[PORTAL_TRAN_HEADER_LEN];
    const uint32_t opr = htonl(static_cast<uint32_t>(oprType));
    const uint32_t flg = htonl(static_cast<uint32_t>(flags));
    int64_t off = 0;
    int64_t len = 0;
    myHtonll(offset, &off);
    myHtonll(length, &len);
    std::memcpy(wire, &opr, 4);
    std::memcpy(wire + 4, &flg, 4);
    std::memcpy(wire + 8, &off, 8);
    std::memcpy(wire + 16, &len, 8);
    const int count = myWrite(sock, wire, PORTAL_TRAN_HEADER_LEN, nullptr);
    if (count != PORTAL_TRAN_HEADER_LEN) {
        grixLog(LOG_ERROR, "sendTranHeader: toWrite = %d, written = %d", PORTAL_TRAN_HEADER_LEN, count);
        return count < 0 ? count : SYS_COPY_LEN_ERR;
    }
    return 0;
}

// Reads the fields from the same layout that sendTranHeader writes.
int rcvTranHeader(int sock, portalTranHeader_t* out)
{
    if (!out) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    unsigned char wire[PORTAL_TRAN_HEADER_LEN];
    const int count = myRead(sock, wire, PORTAL_TRAN_HEADER_LEN, nullptr, nullptr);
    if (count != PORTAL_TRAN_HEADER_LEN) {
        grixLog(LOG_ERROR, "rcvTranHeader: toread = %d, read = %d", PORTAL_TRAN_HEADER_LEN, count);
        return count < 0 ? count : SYS_COPY_LEN_ERR;
    }
    uint32_t opr = 0;
    uint32_t flg = 0;
    int64_t off = 0;
    int64_t len = 0;
    std::memcpy(&opr, wire, 4);
    std::memcpy(&flg, wire + 4, 4);
    std::memcpy(&off, wire + 8, 8);
    std::memcpy(&len, wire + 16, 8);
    out->oprType = static_cast<int>(ntohl(opr));
    out->flags = static_cast<int>(ntohl(flg));
    myNtohll(off, &out->offset);
    myNtohll(len, &out->length);
    // A DONE_OPR header may carry any range. Any other header with a negative offset or length is
    // refused; for example, offset -1 with length 10 fails with SYS_COPY_LEN_ERR.
    if (out->oprType != DONE_OPR && (out->offset < 0 || out->length < 0)) {
        grixLog(LOG_ERROR, "rcvTranHeader: bad range, offset %lld length %lld", static_cast<long long>(out->offset),
                static_cast<long long>(out->length));
        return SYS_COPY_LEN_ERR;
    }
    return 0;
}

// firstFd becomes destFd and secondFd becomes srcFd. Each stream gets its own copy of the
// connection's shared secret. With a null conn, conn is set to null and the secret is left as it
// was.
int fillRcPortalTransferInp(rcComm_t* conn, rcPortalTransferInp_t* myInput, int firstFd, int secondFd, int streamNum)
{
    if (!myInput) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    myInput->conn = conn;
    myInput->destFd = firstFd;
    myInput->srcFd = secondFd;
    myInput->threadNum = streamNum;
    if (conn) {
        std::memcpy(myInput->shared_secret, conn->shared_secret, SHARED_SECRET_LEN);
    }
    return 0;
}

// The upload entry point: the local file is read and sent through the portal streams.
int putFileToPortal(rcComm_t* conn, portalOprOut_t* portalOprOut, char* locFilePath, char* objPath, int64_t dataSize)
{
    return transfer_through_portal(put_direction, conn, portalOprOut, locFilePath, objPath, dataSize);
}

// The download entry point: bytes from the portal streams are written to the local file or to
// standard output.
int getFileFromPortal(rcComm_t* conn, portalOprOut_t* portalOprOut, char* locFilePath, char* objPath,
                      int64_t dataSize)
{
    return transfer_through_portal(get_direction, conn, portalOprOut, locFilePath, objPath, dataSize);
}

} // extern "C"
