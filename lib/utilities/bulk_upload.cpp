// Bulk upload: small files of a tree gathered into one buffer and sent in
// one request per batch, with the attribute table that says where each
// file's bytes end.
#include <tevra/put_util.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/checksum.h>
#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/log.h>
#include <tevra/progress_report.h>
#include <tevra/query_columns.h>
#include <tevra/runtime_util.h>

#include "utilities/transfer_run.hpp"
#include "utilities/utility_common.hpp"

namespace {

struct attribute_column {
    int inx;
    int width;
};

// The attribute table's columns, in this order.
const attribute_column attribute_columns[] = {
    {COL_DATA_NAME, MAX_NAME_LEN},
    {COL_DATA_MODE, NAME_LEN},
    {COL_D_DATA_CHECKSUM, NAME_LEN},
    {COL_BULK_DATA_END_OFFSET, NAME_LEN},
};
constexpr int attribute_count = sizeof attribute_columns / sizeof attribute_columns[0];

void set_cell(sqlResult_t& column, int row, const char* text)
{
    char* cell = column.value + static_cast<size_t>(row) * static_cast<size_t>(column.len);
    std::snprintf(cell, static_cast<size_t>(column.len), "%s", text);
}

// Reads exactly size bytes of path into buffer: 0, or the failure.
int read_whole_file(const char* path, char* buffer, int64_t size)
{
    // O_CLOEXEC keeps the descriptor from being inherited by any program started while the file is
    // open.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // The failure code folds errno in by subtracting it from the base code, so one negative
        // status carries both the kind of failure and the system error.
        const int status = USER_FILE_DOES_NOT_EXIST - errno;
        grixLog(LOG_ERROR, "bulkPutFileUtilcannot open file %s, status = %d", path, status);
        return status;
    }
    int64_t done = 0;
    int status = 0;
    // A single read may return fewer bytes than asked, so the loop keeps reading into the next
    // free byte until size bytes have arrived.
    while (done < size) {
        const ssize_t n = read(fd, buffer + done, static_cast<size_t>(size - done));
        // A read interrupted by a signal is simply retried and counts as neither data nor failure.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            status = USER_INPUT_PATH_ERR - errno;
            break;
        }
        // End of file before size bytes means the file is shorter than the size the caller passed,
        // for example because it shrank after being listed; the buffer is then only partly filled.
        if (n == 0) {
            grixLog(LOG_ERROR, "bulkPutFileUtil: bytesRead %ju does not match srcSize %ju for %s",
                    static_cast<uintmax_t>(done), static_cast<uintmax_t>(size), path);
            status = SYS_COPY_LEN_ERR;
            break;
        }
        done += n;
    }
    // The descriptor is closed on every path once open has succeeded.
    close(fd);
    return status;
}

} // namespace

extern "C" {

// Sets up the four columns, each with room for MAX_NUM_BULK_OPR_FILES cells of its fixed width.
// Assigning an empty table first sets rowCnt to zero and every column pointer to null. The code
// does not free any buffers the table already held.
int initAttriArrayOfBulkOprInp(bulkOprInp_t* bulkOprInp)
{
    if (!bulkOprInp) {
        return USER__NULL_INPUT_ERR;
    }
    genQueryOut_t& table = bulkOprInp->attriArray;
    table = genQueryOut_t{};
    table.attriCnt = attribute_count;
    for (int i = 0; i < attribute_count; ++i) {
        sqlResult_t& column = table.sqlResult[i];
        column.attriInx = attribute_columns[i].inx;
        column.len = attribute_columns[i].width;
        column.value = static_cast<char*>(
            std::calloc(MAX_NUM_BULK_OPR_FILES, static_cast<size_t>(attribute_columns[i].width)));
        // On a failed allocation, clearBulkOprInp frees the columns already allocated. The slots
        // not yet reached are still null from the reset. It also clears condInput.
        if (!column.value) {
            clearBulkOprInp(bulkOprInp);
            return SYS_MALLOC_ERR;
        }
    }
    return 0;
}

// Appends one row at rowCnt. The attriCnt check refuses a table that initAttriArrayOfBulkOprInp
// has not set up.
int fillAttriArrayOfBulkOprInp(const char* objPath, int dataMode, const char* checksum, int64_t offset,
                               bulkOprInp_t* bulkOprInp)
{
    if (!objPath || !bulkOprInp || bulkOprInp->attriArray.attriCnt != attribute_count) {
        return USER__NULL_INPUT_ERR;
    }
    genQueryOut_t& table = bulkOprInp->attriArray;
    const int row = table.rowCnt;
    // Rows are bounded by the per-column allocation made at set-up.
    if (row >= MAX_NUM_BULK_OPR_FILES) {
        return SYS_INVALID_INPUT_PARAM;
    }
    // A length that equals the column width is refused, because the cell also needs its
    // terminating NUL. Checking before any cell is written keeps a rejected row from leaving
    // partial cells.
    if (std::strlen(objPath) >= MAX_NAME_LEN || (checksum && std::strlen(checksum) >= NAME_LEN)) {
        return USER_PATH_EXCEEDS_MAX;
    }
    // One buffer serves both numeric cells. Each snprintf overwrites it before set_cell copies it
    // out.
    char number[NAME_LEN];
    set_cell(table.sqlResult[0], row, objPath);
    std::snprintf(number, sizeof number, "%d", dataMode);
    set_cell(table.sqlResult[1], row, number);
    set_cell(table.sqlResult[2], row, checksum ? checksum : "");
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(offset));
    set_cell(table.sqlResult[3], row, number);
    // rowCnt moves forward only after all four cells hold the new row.
    table.rowCnt = row + 1;
    return 0;
}

// Frees every column slot, not only attriCnt of them. This works because unused slots are null
// after either reset. A null input is treated as nothing to clear.
int clearBulkOprInp(bulkOprInp_t* bulkOprInp)
{
    if (!bulkOprInp) {
        return 0;
    }
    for (sqlResult_t& column : bulkOprInp->attriArray.sqlResult) {
        std::free(column.value);
    }
    bulkOprInp->attriArray = genQueryOut_t{};
    clearKeyVal(&bulkOprInp->condInput);
    return 0;
}

// Resets the batch counters and the cached path but keeps the data buffer allocated for the next
// batch. An empty batch is left untouched.
int clearBulkOprInfo(BulkUploadState* bulkState)
{
    if (bulkState && bulkState->count > 0) {
        bulkState->dataObjInpBBuf.len = 0;
        bulkState->size = 0;
        bulkState->count = 0;
        bulkState->cachedTargPath[0] = '\0';
    }
    return 0;
}

// The force keyword is added only when absent, and forceFlagAdded records that. sendBulkPut then
// removes only a keyword this call put there, never one the user gave.
int setForceFlagForRestart(bulkOprInp_t* bulkOprInp, BulkUploadState* bulkState)
{
    if (!bulkOprInp || !bulkState) {
        return USER__NULL_INPUT_ERR;
    }
    if (!getValByKey(&bulkOprInp->condInput, FORCE_FLAG_KW)) {
        addKeyVal(&bulkOprInp->condInput, FORCE_FLAG_KW, "");
        bulkState->forceFlagAdded = 1;
    }
    return 0;
}

// Sends the buffered bytes and the attribute table as one request. The caller must still call
// clearBulkOprInfo, since count and size are not reset here.
int sendBulkPut(rcComm_t* conn, bulkOprInp_t* bulkOprInp, BulkUploadState* bulkState, grixArguments_t* options)
{
    if (!bulkState || bulkState->count <= 0) {
        return 0;
    }
    if (!conn || !bulkOprInp) {
        return USER__NULL_INPUT_ERR;
    }
    const bool verbose = options && options->verbose;
    timeval start{};
    if (verbose) {
        gettimeofday(&start, nullptr);
    }
    int status = 0;
    if (bulkState->dataObjInpBBuf.buf) {
        // The request length is the number of bytes batched so far, not the buffer's capacity.
        bulkState->dataObjInpBBuf.len = bulkState->size;
        status = rcBulkDataObjPut(conn, bulkOprInp, &bulkState->dataObjInpBBuf);
    }
    // The table's rows are dropped whether or not the request succeeded, so the next batch's rows
    // start at 0.
    bulkOprInp->attriArray.rowCnt = 0;
    // A force keyword added for a restart is removed after one batch, so it applies only to that
    // batch.
    if (bulkState->forceFlagAdded) {
        rmKeyVal(&bulkOprInp->condInput, FORCE_FLAG_KW);
        bulkState->forceFlagAdded = 0;
    }
    if (status < 0) {
        // A failed batch is reported against its last file's target path, with a note giving how
        // many files the batch held.
        const std::string note = "the batch of " + std::to_string(bulkState->count) + " files ending with it";
        grixReportFailure(status, "cannot upload", bulkState->cachedTargPath, nullptr, note.c_str());
        return status;
    }
    tevra::utilities::exit_point_for_tests();
    if (verbose) {
        timeval end{};
        gettimeofday(&end, nullptr);
        std::printf("Bulk upload %d files.\n", bulkState->count);
        printTiming(conn, bulkState->cachedTargPath, bulkState->size, nullptr, &start, &end);
    }
    // The progress callback counts the whole batch as finished at once, adding both its file count
    // and its bytes.
    if (gGuiProgressCB) {
        std::memcpy(conn->operProgress.curFileName, bulkState->cachedTargPath, MAX_NAME_LEN);
        conn->operProgress.totalNumFilesDone += bulkState->count;
        conn->operProgress.totalFileSizeDone += bulkState->size;
        gGuiProgressCB(&conn->operProgress);
    }
    return status;
}

// Buffers one file and records its row. It returns 0 when the file is only buffered, the number of
// files sent when the batch fills and goes out, or a negative status.
int bulkPutFileUtil(rcComm_t* conn, char* srcPath, char* targPath, int64_t srcSize, int createMode,
                    grixArguments_t* options, bulkOprInp_t* bulkOprInp, BulkUploadState* bulkState)
{
    if (!conn || !srcPath || !targPath || !bulkOprInp || !bulkState || !bulkState->dataObjInpBBuf.buf) {
        return USER__NULL_INPUT_ERR;
    }
    // The sum is taken in 64 bits so it cannot overflow int. For example, with 900 bytes already
    // buffered, a 200-byte file fits only when BULK_OPR_BUF_SIZE is at least 1100.
    if (srcSize < 0 || srcSize > MAX_BULK_OPR_FILE_SIZE ||
        static_cast<int64_t>(bulkState->size) + srcSize > BULK_OPR_BUF_SIZE) {
        return SYS_INVALID_INPUT_PARAM;
    }
    if (std::strlen(targPath) >= MAX_NAME_LEN) {
        return USER_PATH_EXCEEDS_MAX;
    }
    // The file's bytes land right after those already batched.
    char* at = static_cast<char*>(bulkState->dataObjInpBBuf.buf) + bulkState->size;
    int status = read_whole_file(srcPath, at, srcSize);
    if (status < 0) {
        grixReportFailure(status, "cannot read", targPath, srcPath, std::strerror(getErrno(status)));
        return status;
    }
    std::strcpy(bulkState->cachedTargPath, targPath);
    bulkState->count++;
    // The narrowing to int follows the size checks above, which bound srcSize and the new total.
    bulkState->size += static_cast<int>(srcSize);
    bulkState->dataObjInpBBuf.len = bulkState->size;

    char checksum[NAME_LEN] = "";
    // A checksum is computed only when the register or verify keyword is set, using the
    // environment's default hash scheme. Otherwise the empty string turns into a null checksum
    // below.
    if (getValByKey(&bulkOprInp->condInput, REG_CHKSUM_KW) || getValByKey(&bulkOprInp->condInput, VERIFY_CHKSUM_KW)) {
        grixEnv env{};
        if ((status = getGrixEnv(&env)) < 0) {
            grixLog(LOG_ERROR, "bulkPutFileUtil: error getting grix env %d", status);
            return status;
        }
        if ((status = chksumLocFile(srcPath, checksum, env.grixDefaultHashScheme)) < 0) {
            grixLogError(LOG_ERROR, status, "bulkPutFileUtil: chksumLocFile error for %s ", srcPath);
            grixReportFailure(status, "cannot compute the checksum of", nullptr, srcPath, nullptr);
            return status;
        }
    }
    // The offset stored is the running size after this file, so it is where the file's bytes end.
    // Files of 100 and 50 bytes get offsets 100 and 150.
    status = fillAttriArrayOfBulkOprInp(targPath, createMode, checksum[0] ? checksum : nullptr, bulkState->size,
                                        bulkOprInp);
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "bulkPutFileUtil: fillAttriArrayOfBulkOprInp error for %s", srcPath);
        return status;
    }
    if (tevra::utilities::bulk_batch_full(bulkState->count, bulkState->size)) {
        // The count is saved before sending because clearBulkOprInfo zeroes it.
        const int sent = bulkState->count;
        status = sendBulkPut(conn, bulkOprInp, bulkState, options);
        if (status < 0) {
            grixLogError(LOG_ERROR, status, "bulkPutFileUtil: tarAndBulkPut error for %s", srcPath);
        }
        // The batch is cleared even when sending failed, so the next file starts a new batch.
        clearBulkOprInfo(bulkState);
        return status < 0 ? status : sent;
    }
    return 0;
}

} // extern "C"
