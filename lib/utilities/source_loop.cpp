/*
 * Runs the source loop shared by the grid utilities, and sends one data-object request with
 * optional timing. run_source_loop looks up any source whose kind is unknown, passes each one to
 * the caller's object or collection step, and keeps the last failure while going on.
 * timed_object_request fills objPath, calls the given request function, and prints a timing line
 * under verbose.
 */
#include "source_loop.hpp"

#include <sys/time.h>

#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/log.h>
#include <tevra/progress_report.h>
#include <tevra/target_resolution.h>

#include "utility_common.hpp"

namespace tevra::utilities {

source_loop_result run_source_loop(rcComm_t* conn, grixPathInp_t& paths, const source_loop& loop)
{
    source_loop_result result;
    for (int i = 0; i < paths.srcCount; ++i) {
        grixPath_t& source = paths.srcPath[i];
        if (source.objType == OBJ_UNKNOWN) {
            const int looked = getGrixObjType(conn, &source);
            if (looked < 0) {
                grixReportFailure(looked, "cannot look up", source.resolvedPath, nullptr, nullptr);
                // A failed look-up is reported and remembered, and the next source is tried.
                result.remembered = result.last = looked;
                continue;
            }
        }
        if (source.objStatus == STATE_MISSING || source.objType == OBJ_UNKNOWN) {
            if (loop.skip_missing) {
                continue;
            }
            grixLogError(LOG_ERROR, USER_INPUT_PATH_ERR, "%s: srcPath %s does not exist", loop.util,
                         source.resolvedPath);
            grixReportFailure(USER_INPUT_PATH_ERR, loop.failure_what, source.resolvedPath, nullptr,
                              "no such data object or collection");
            result.remembered = result.last = USER_INPUT_PATH_ERR;
            continue;
        }
        // The failure count is taken before the step. A generic line is added only when the step
        // reported nothing itself.
        const unsigned long reported = grixFailureCount();
        int status = 0;
        if (source.objType == OBJ_DATA) {
            status = loop.on_object(source);
        }
        else if (source.objType == OBJ_COLLECTION) {
            status = loop.on_collection(source);
        }
        else {
            grixLogError(LOG_ERROR, USER_INPUT_PATH_ERR, "%s: invalid %s objType %d for %s", loop.util,
                         loop.invalid_what, source.objType, source.resolvedPath);
            result.remembered = result.last = USER_INPUT_PATH_ERR;
            // An invalid kind ends the whole run at once, and the remaining sources are not
            // touched.
            result.ended = true;
            return result;
        }
        result.last = status;
        // With ignore_no_rows, CAT_NO_ROWS_FOUND still becomes last but is neither logged nor
        // remembered.
        if (status < 0 && !(loop.ignore_no_rows && status == CAT_NO_ROWS_FOUND)) {
            grixLogError(LOG_ERROR, status, "%s: %s error for %s, status = %d", loop.util, loop.invalid_what,
                         source.resolvedPath, status);
            if (grixFailureCount() == reported) {
                grixReportFailure(status, loop.failure_what, source.resolvedPath, nullptr, nullptr);
            }
            result.remembered = status;
        }
    }
    return result;
}

int timed_object_request(rcComm_t* conn, const char* util, const char* path, const grixArguments_t* options,
                         dataObjInp_t* input, int64_t timing_size, int (*call)(rcComm_t*, dataObjInp_t*))
{
    if (!path) {
        grixLog(LOG_ERROR, "%s: NULL srcPath input", util);
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !input) {
        return USER__NULL_INPUT_ERR;
    }
    timeval start{};
    // A null options means no timing line.
    const bool verbose = options && options->verbose;
    if (verbose) {
        gettimeofday(&start, nullptr);
    }
    if (const int status = copy_path(input->objPath, path); status < 0) {
        return status;
    }
    const int status = call(conn, input);
    if (status >= 0 && verbose) {
        timeval end{};
        gettimeofday(&end, nullptr);
        // size_from_transfer_stats takes the byte count written on the connection during the call.
        printTiming(conn, input->objPath,
                    timing_size == size_from_transfer_stats ? conn->transStat.bytesWritten : timing_size, nullptr,
                    &start, &end);
    }
    return status;
}

} // namespace tevra::utilities
