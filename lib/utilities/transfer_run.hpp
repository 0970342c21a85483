// What the upload and download utilities share: option texts checked before
// any keyword is set, the keywords both set from the same options, the
// resumption of a large-file restart, retries after reconnecting, and
// reporting a failure once.
#ifndef TEVRA_UTILITIES_TRANSFER_RUN_HPP
#define TEVRA_UTILITIES_TRANSFER_RUN_HPP

#include <cstdint>
#include <functional>

#include <tevra/grix_args.h>
#include <tevra/grix_env.h>
#include <tevra/grix_path.h>
#include <tevra/key_value.h>
#include <tevra/put_util.h>
#include <tevra/rc_comm.h>
#include <tevra/restart_file.h>

namespace tevra::utilities {

// Options that take a text but came without one are refused before any
// keyword is added: USER__NULL_INPUT_ERR, logged as "<caller>: NULL <field>
// error". 0 when every given option has its text.
int check_option_texts(const grixArguments_t& options, const char* caller);

// The keywords both utilities set alike: passthrough text, forceFlag,
// replNum, purgeCache, rbudpTransfer, veryVerbose, and the UDP settings from
// the environment variables rbudpSendRate and rbudpPackSize.
int add_shared_keywords(const grixArguments_t& options, keyValPair_t& condInput);

// Turns on large-file restart on conn with the file of --lfrestart, unless
// -b or -Q (which keep no such record) rule it out. caller names the
// notices.
int enable_large_file_restart(rcComm_t* conn, const grixArguments_t& options, const char* caller);

// When conn's large-file restart file names an interrupted transfer in the
// direction put or get, finishes it, marks it done in conn's restart info
// and removes the file. 1 when a transfer was finished, else 0.
int resume_large_file_transfer(rcComm_t* conn, bool put);

// Whether conn's restart info says that the transfer of object path was
// finished by a large-file resume; the mark is used up.
bool finished_by_large_file_restart(rcComm_t* conn, const char* objPath);

// The session ticket of -t, set before anything else: 0, or -316000 when -t
// came without its text.
int set_ticket_of(rcComm_t* conn, const grixArguments_t& options);

// Resolves the targets unless they were resolved before; a failure is
// logged with log_format (the status).
int resolve_targets_once(rcComm_t* conn, grixPathInp_t& paths, const char* log_format);

// Calls transfer for each source in order, up to the first failure, which
// is logged with log_format (the target path and the status) and reported
// as what unless it was reported already. Sources the restart record says
// an interrupted run finished are skipped; each one finished is recorded.
// The status of the last source, CAT_NO_ROWS_FOUND counting as 0.
int transfer_sources(grixPathInp_t& paths, bool upload, grixRestart_t& restart, const grixArguments_t& options,
                     const char* log_format, const char* what,
                     const std::function<int(grixPath_t& source, grixPath_t& target)>& transfer);

// Whether a failure would come back the same on a second attempt: a
// refusal (the object exists, no permission, a bad path or option, a
// restart record that does not fit) rather than a broken connection.
bool is_permanent_failure(int status);

// Retries a run whose transfers failed after reconnecting, at most
// --retries times, unless the failure is permanent; returns the status of
// the last attempt (result when no retry was made).
struct retry_messages {
    const char* reconnect_error; // "putUtil: rcReconnect error for %s"
    const char* success;         // "Retry put successful\n"
    const char* failure;         // "putUtil: retry putUtil error"
};
int retry_after_reconnect(rcComm_t** conn, grixEnv* env, grixArguments_t* options, int result,
                          const std::function<int()>& rerun, const retry_messages& messages);

// Whether a bulk batch of count files and size bytes is sent at once.
inline bool bulk_batch_full(int count, int64_t size)
{
    return count >= MAX_NUM_BULK_OPR_FILES || size >= BULK_OPR_SIZE_THRESHOLD;
}

// Test-only: with TEVRA_TEST_EXIT_AFTER_FILES=N in the environment, the
// process ends at once (as a kill would: no clean-up, no buffered output)
// when the transfer of its Nth file (or bulk batch) has moved its bytes,
// before anything records it as finished or puts a download in place.
void exit_point_for_tests();

// Reports a failure for the user unless one was reported since before
// (the count of grixFailureCount() taken before the work began).
void report_unless_reported(unsigned long before, int status, const char* what, const char* gridPath,
                            const char* localPath, const char* note = nullptr);

} // namespace tevra::utilities

#endif
