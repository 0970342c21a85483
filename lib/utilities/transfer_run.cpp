// What the upload and download utilities share.
#include "utilities/transfer_run.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tevra/condition_keywords.h>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/log.h>
#include <tevra/put_util.h>
#include <tevra/target_resolution.h>
#include <tevra/transfer.h>

#include "utilities/resumed_run.hpp"
#include "utilities/utility_common.hpp"

namespace tevra::utilities {

namespace {

// Pairs an option's on-flag with its text field through member pointers, so one loop can check
// every option of this kind; name is the field as printed in the error.
struct text_option {
    int GrixArguments::*flag;
    char* GrixArguments::*text;
    const char* name;
};

// Table order decides which missing text is reported when several are missing, because the check
// stops at the first row that fails.
const text_option text_options[] = {
    {&GrixArguments::resource, &GrixArguments::resourceString, "resourceString"},
    {&GrixArguments::physicalPath, &GrixArguments::physicalPathString, "physicalPathString"},
    {&GrixArguments::passthrough, &GrixArguments::passthroughText, "passthroughText"},
    {&GrixArguments::replNum, &GrixArguments::replicaNumber, "replicaNumber"},
    {&GrixArguments::ticket, &GrixArguments::ticketString, "ticketString"},
    {&GrixArguments::restart, &GrixArguments::restartPath, "restartPath"},
    {&GrixArguments::largeFileRestart, &GrixArguments::largeFileRestartPath, "largeFileRestartPath"},
};

// Options that become a keyword with an empty value.
struct flag_keyword {
    int GrixArguments::*flag;
    const char* keyword;
};

// Only the presence of each keyword matters, so each set flag adds its keyword with an empty
// value.
const flag_keyword flag_keywords[] = {
    {&GrixArguments::force, FORCE_FLAG_KW},
    {&GrixArguments::purgeCache, PURGE_CACHE_KW},
    {&GrixArguments::rbudp, RBUDP_TRANSFER_KW},
    {&GrixArguments::veryVerbose, VERY_VERBOSE_KW},
};

} // namespace

int check_option_texts(const grixArguments_t& options, const char* caller)
{
    for (const text_option& o : text_options) {
        // The refusal fires only when the flag is set and its text pointer is null; a text present
        // while its flag is off is ignored.
        if ((options.*(o.flag)) && !(options.*(o.text))) {
            grixLog(LOG_ERROR, "%s: NULL %s error", caller, o.name);
            return USER__NULL_INPUT_ERR;
        }
    }
    return 0;
}

int add_shared_keywords(const grixArguments_t& options, keyValPair_t& condInput)
{
    // status chains the additions: once an addKeyVal fails, no later keyword is added and that
    // failure is returned.
    int status = 0;
    if (options.passthrough) {
        status = addKeyVal(&condInput, KEY_VALUE_PASSTHROUGH_KW, options.passthroughText);
    }
    if (status == 0 && options.replNum) {
        status = addKeyVal(&condInput, REPL_NUM_KW, options.replicaNumber);
    }
    for (const flag_keyword& k : flag_keywords) {
        if (status == 0 && options.*(k.flag)) {
            status = addKeyVal(&condInput, k.keyword, "");
        }
    }
    // The keyword names double as the environment variable names; an unset variable adds nothing,
    // while one set to an empty string adds an empty value.
    for (const char* variable : {RBUDP_SEND_RATE_KW, RBUDP_PACK_SIZE_KW}) {
        const char* value = std::getenv(variable);
        if (status == 0 && value) {
            status = addKeyVal(&condInput, variable, value);
        }
    }
    return status;
}

int enable_large_file_restart(rcComm_t* conn, const grixArguments_t& options, const char* caller)
{
    if (!options.largeFileRestart) {
        return 0;
    }
    // -b and -Q only draw a notice and return 0, so the run goes on with restart left off rather
    // than failing.
    if (options.bulk) {
        grixLog(LOG_NOTICE, "%s: --lfrestart cannot be used with -b option", caller);
        return 0;
    }
    if (options.rbudp) {
        grixLog(LOG_NOTICE, "%s: --lfrestart cannot be used with -Q option", caller);
        return 0;
    }
    // bounded_text reads at most MAX_NAME_LEN + 1 bytes, enough for copy_fitting to see an
    // over-long path and refuse it instead of cutting it; a path fits only with at most
    // MAX_NAME_LEN - 1 characters.
    if (!copy_fitting(conn->fileRestart.infoFile, MAX_NAME_LEN,
                      bounded_text(options.largeFileRestartPath, MAX_NAME_LEN + 1))) {
        return USER_PATH_EXCEEDS_MAX;
    }
    // Set only after the file name is stored, so resume_large_file_transfer never sees the flag
    // without a file.
    conn->fileRestart.flags = FILE_RESTART_ON;
    return 0;
}

int resume_large_file_transfer(rcComm_t* conn, bool put)
{
    // Does nothing unless enable_large_file_restart turned restart on for this connection.
    if (!conn || conn->fileRestart.flags != FILE_RESTART_ON) {
        return 0;
    }
    FileRestartInfo* info = nullptr;
    // A record that cannot be read is treated as nothing to resume, not as an error.
    if (readLfRestartFile(conn->fileRestart.infoFile, &info) < 0 || !info) {
        std::free(info);
        return 0;
    }
    const int status = put ? lfRestartPutWithInfo(conn, info) : lfRestartGetWithInfo(conn, info);
    // A failed resume is logged but still returns 0, so the caller goes on with its normal
    // transfers, and the record file is kept.
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "%s of %s from %s did not finish", put ? "lfRestartPutWithInfo"
                                                                              : "lfRestartGetWithInfo",
                     info->objPath, conn->fileRestart.infoFile);
        std::free(info);
        return 0;
    }
    // These are the marks that finished_by_large_file_restart later matches against an object path
    // and consumes.
    std::memcpy(conn->fileRestart.info.objPath, info->objPath, MAX_NAME_LEN);
    std::memcpy(conn->fileRestart.info.fileName, info->fileName, MAX_NAME_LEN);
    conn->fileRestart.info.status = FILE_RESTART_ON;
    std::printf("%s was restarted successfully\n", info->objPath);
    // The record is removed only after success, so a later run does not resume the same transfer
    // again.
    unlink(conn->fileRestart.infoFile);
    std::free(info);
    return 1;
}

bool finished_by_large_file_restart(rcComm_t* conn, const char* objPath)
{
    // Any mismatch in the first MAX_NAME_LEN bytes of the path leaves the mark in place for
    // another object.
    if (!conn || conn->fileRestart.info.status != FILE_RESTART_ON ||
        std::strncmp(conn->fileRestart.info.objPath, objPath, MAX_NAME_LEN) != 0) {
        return false;
    }
    // Clearing makes the mark count once: a second call for the same path returns false.
    conn->fileRestart.info.status = 0;
    return true;
}

int set_ticket_of(rcComm_t* conn, const grixArguments_t& options)
{
    if (!options.ticket) {
        return 0;
    }
    if (!options.ticketString) {
        grixLog(LOG_ERROR, "initCondForPut: NULL ticketString error");
        return USER__NULL_INPUT_ERR;
    }
    setSessionTicket(conn, options.ticketString);
    return 0;
}

int resolve_targets_once(rcComm_t* conn, grixPathInp_t& paths, const char* log_format)
{
    // The flag keeps a rerun from resolving again; it is set only on success, so a failed
    // resolution is attempted anew on the next call.
    if (paths.targetsResolved) {
        return 0;
    }
    // log_format receives the status as its only argument.
    const int status = resolveGrixTarget(conn, &paths, PUT_OPR_TARGET);
    if (status < 0) {
        grixLogError(LOG_ERROR, status, log_format, status);
        return status;
    }
    paths.targetsResolved = 1;
    return 0;
}

int transfer_sources(grixPathInp_t& paths, bool upload, grixRestart_t& restart, const grixArguments_t& options,
                     const char* log_format, const char* what,
                     const std::function<int(grixPath_t& source, grixPath_t& target)>& transfer)
{
    int status = 0;
    // status keeps the result of the last source that ran; skipped sources leave it unchanged, so
    // when every source is skipped the result is 0.
    for (int i = 0; i < paths.srcCount; ++i) {
        grixPath_t& source = paths.srcPath[i];
        grixPath_t& target = paths.targPath[i];
        if (finished_before(restart, i)) {
            if (options.verbose) {
                std::printf("    ---- Skip %s ----\n", target.resolvedPath);
            }
            continue;
        }
        // The failure count taken before the transfer lets report_unless_reported tell whether
        // transfer already reported this failure itself, so the user sees one report.
        const unsigned long reported = grixFailureCount();
        status = transfer(source, target);
        // CAT_NO_ROWS_FOUND does not stop the loop; it becomes 0 at the end only when it came from
        // the last source.
        if (status < 0 && status != CAT_NO_ROWS_FOUND) {
            grixLogError(LOG_ERROR, status, log_format, target.resolvedPath, status);
            // An upload reads local and writes grid, a download the reverse, so the two paths swap
            // roles in the report.
            const char* grid = upload ? target.resolvedPath : source.resolvedPath;
            const char* local = upload ? source.resolvedPath : target.resolvedPath;
            report_unless_reported(reported, status, what, grid, local);
            return status;
        }
        // Progress is recorded after each source, so a restarted run skips exactly the finished
        // ones; failing to record stops the run, reported against the restart file.
        if (const int recorded = record_source_done(restart); recorded < 0) {
            report_unless_reported(reported, recorded, "cannot record the progress in", nullptr, restart.restartFile);
            return recorded;
        }
    }
    return status == CAT_NO_ROWS_FOUND ? 0 : status;
}

bool is_permanent_failure(int status)
{
    static const int permanent[] = {
        OVERWRITE_WITHOUT_FORCE_FLAG, CAT_NO_ACCESS_PERMISSION, SYS_NO_API_PRIV, SYS_NO_PATH_PERMISSION,
        USER_INPUT_PATH_ERR, USER_INPUT_OPTION_ERR, USER__NULL_INPUT_ERR, USER_PATH_EXCEEDS_MAX,
        RESTART_OPR_FAILED, NO_LOCAL_FILE_RSYNC_IN_MSI, USER_FILE_DOES_NOT_EXIST, OBJ_PATH_DOES_NOT_EXIST,
        USER_CHKSUM_NOT_VERIFIED, USER_FILE_TOO_LARGE, CAT_NAME_EXISTS_AS_COLLECTION, CAT_NAME_EXISTS_AS_DATAOBJ,
        CAT_UNKNOWN_COLLECTION, CAT_INVALID_USER, CAT_TICKET_INVALID, SAME_SRC_DEST_PATHS_ERR,
        SYS_INVALID_INPUT_PARAM, UNIX_FILE_OPEN_ERR, UNIX_FILE_MKDIR_ERR,
    };
    // Local failures carry errno in their last three digits.
    const int code = status - status % 1000;
    // Example: for a local failure of -123002, status % 1000 is -2, so code is -123000, the value
    // compared with each table entry.
    for (const int p : permanent) {
        if (code == p) {
            return true;
        }
    }
    return false;
}

int retry_after_reconnect(rcComm_t** conn, grixEnv* env, grixArguments_t* options, int result,
                          const std::function<int()>& rerun, const retry_messages& messages)
{
    // Success, retry turned off, or a permanent failure return result untouched, with no
    // reconnect.
    if (result >= 0 || !options->retry || is_permanent_failure(result)) {
        return result;
    }
    // The runs below do not retry by themselves.
    options->retry = 0;
    const int reconnect_flag = options->reconnect ? 200 : 0;
    // Each failed rerun uses up one of retryCount; the loop also stops at success, at a permanent
    // failure, or at a failed reconnect, which returns the earlier result.
    while (options->retryCount > 0) {
        const int status = rcReconnect(conn, env->grixHost, env, reconnect_flag);
        if (status < 0) {
            grixLogError(LOG_ERROR, status, messages.reconnect_error, env->grixHost);
            return result;
        }
        // rerun runs the whole transfer again over the reconnected *conn.
        result = rerun();
        if (result >= 0) {
            std::printf("%s", messages.success);
            return result;
        }
        grixLogError(LOG_ERROR, result, "%s", messages.failure);
        if (is_permanent_failure(result)) {
            return result;
        }
        --options->retryCount;
    }
    return result;
}

void exit_point_for_tests()
{
    // Read once per process; unset or non-numeric text gives 0, which turns the exit off.
    static const long limit = [] {
        const char* text = std::getenv("TEVRA_TEST_EXIT_AFTER_FILES");
        return text ? std::strtol(text, nullptr, 10) : 0L;
    }();
    static long moved = 0;
    // moved counts calls across the whole process, and the equality test means the exit can happen
    // only at the Nth call.
    if (limit > 0 && ++moved == limit) {
        _exit(137);
    }
}

void report_unless_reported(unsigned long before, int status, const char* what, const char* gridPath,
                            const char* localPath, const char* note)
{
    // When a failure was reported since before, that more specific report stands and nothing is
    // added.
    if (grixFailureCount() == before) {
        grixReportFailure(status, what, gridPath, localPath, note);
    }
}

} // namespace tevra::utilities
