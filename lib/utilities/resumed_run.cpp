// One run's use of the collection restart file across its command line.
#include "utilities/resumed_run.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/data_object.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/hasher.hpp>
#include <tevra/log.h>
#include <tevra/pack.h>
#include <tevra/target_resolution.h>

#include "utilities/utility_common.hpp"

namespace tevra::utilities {

namespace {

bool is_present_dir(const grixPath_t& path)
{
    // True only for a destination that was found and is a collection or a local directory.
    return path.objStatus == STATE_PRESENT && (path.objType == OBJ_COLLECTION || path.objType == OBJ_LOCAL_DIR);
}

// Relies on every local object type being numbered above OBJ_COLLECTION.
bool is_local(const grixPath_t& path) { return path.objType > OBJ_COLLECTION; }

// A local path made absolute and cleaned by its text alone ("a/./b/" and
// "/cwd/a/b" are one path), without following links: the destination of a
// download may not exist yet.
std::string absolute_local(const char* path)
{
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    // If the path cannot be made absolute, it is returned as given.
    if (ec) {
        return path;
    }
    std::string text = whole.lexically_normal().string();
    // Trailing slashes are dropped except for the root: "/a/b/" becomes "/a/b", and "/" stays "/".
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// SHA-256 over the direction, each source and the destination, each ended by a NUL so that
// "ab","c" and "a","bc" differ. Upload sources are made absolute; grid paths are hashed as
// resolved. The result is empty if no hasher is available.
std::string plan_of(const grixPathInp_t& paths, bool upload)
{
    Hasher hasher;
    std::string digest;
    if (!getHasher(SHA256_NAME, hasher).ok()) {
        return digest;
    }
    hasher.update(std::string(upload ? "put" : "get") + '\0');
    for (int i = 0; i < paths.srcCount; ++i) {
        const grixPath_t& source = paths.srcPath[i];
        hasher.update((upload ? absolute_local(source.resolvedPath) : std::string(source.resolvedPath)) + '\0');
    }
    if (paths.destPath) {
        hasher.update(std::string("to") + '\0' + paths.destPath->resolvedPath);
    }
    hasher.digest(digest);
    return digest;
}

int refuse(const grixRestart_t& restart, const char* note)
{
    grixLog(LOG_ERROR, "cannot resume from %s: %s", restart.restartFile, note);
    grixReportFailure(RESTART_OPR_FAILED, "cannot resume from", nullptr, restart.restartFile, note);
    return RESTART_OPR_FAILED;
}

bool nothing_recorded(const grixRestart_t& restart)
{
    return restart.sourcesDone == 0 && restart.doneCnt == 0 && restart.startedPath[0] == '\0';
}

// Whether nothing is at target: a catalog look-up or a local lstat. A
// look-up that fails otherwise counts as "something may be there".
bool nothing_at(rcComm_t* conn, const char* target, bool grid)
{
    if (!grid) {
        struct stat st {};
        // Only ENOENT counts as nothing there; any other lstat error, such as a permission error,
        // counts as something that may be there.
        return lstat(target, &st) != 0 && errno == ENOENT;
    }
    dataObjInp_t inp{};
    if (copy_path(inp.objPath, bounded_text(target, MAX_NAME_LEN)) < 0) {
        return false;
    }
    grixObjStat_t* stat = nullptr;
    const int status = rcObjStat(conn, &inp, &stat);
    freePackedStruct(stat, "GrixObjStat_PI", nullptr);
    // Only the two statuses saying the path does not exist count as nothing.
    return status == USER_FILE_DOES_NOT_EXIST || status == OBJ_PATH_DOES_NOT_EXIST;
}

} // namespace

int prepare_restart_plan(rcComm_t* conn, grixRestart_t& restart, grixPathInp_t& paths, bool upload)
{
    if (restart.fd <= 0 || !paths.destPath) {
        return 0;
    }
    // A legacy record with no files done has no plan, so it passes on and is replaced like a fresh
    // record.
    if (restart.legacy && restart.doneCnt > 0) {
        return refuse(restart, "it was written by an earlier version, which did not record enough to resume "
                               "safely; remove it to start over");
    }
    grixPath_t& dest = *paths.destPath;
    // A download's local destination other than "-" is made absolute, so that the plan hashes the
    // same whatever way the path is typed.
    if (!upload && is_local(dest) && std::strcmp(dest.resolvedPath, "-") != 0 &&
        copy_path(dest.resolvedPath, absolute_local(dest.resolvedPath)) < 0) {
        return USER_PATH_EXCEEDS_MAX;
    }
    const std::string plan = plan_of(paths, upload);
    // The plan must fit the plan field, including its terminator.
    if (plan.empty() || plan.size() >= NAME_LEN) {
        return SYS_INVALID_INPUT_PARAM;
    }
    // A grid destination not yet looked up gets its type and state from the catalog, because the
    // recorded destinationFound is compared against it.
    if (!is_local(dest) && dest.objStatus == STATE_UNKNOWN) {
        if (const int status = getGrixObjType(conn, &dest); status < 0) {
            grixReportFailure(status, "cannot look up", dest.resolvedPath, nullptr, nullptr);
            return status;
        }
    }
    const bool found = is_present_dir(dest);
    const bool resuming = plan == restart.plan;
    // A record with another plan but no progress is simply overwritten.
    if (!resuming && restart.plan[0] != '\0' && !nothing_recorded(restart)) {
        return refuse(restart, "it belongs to another command (other sources or destination); run that command "
                               "again, or remove it to start over");
    }
    if (!resuming) {
        copy_fitting(restart.plan, NAME_LEN, plan);
        restart.destinationFound = found ? 1 : 0;
        restart.sourcesDone = 0;
        restart.curCnt = 0;
        restart.collection[0] = '\0';
        restart.lastDonePath[0] = '\0';
        restart.startedPath[0] = '\0';
        // Saved at once, so a run stopped before its first file still leaves a record tied to this
        // command.
        return saveRestartRecord(&restart);
    }
    // targetsResolved shows that this process has already resolved the targets once.
    if (paths.targetsResolved) {
        return 0; // a retry goes on with the targets resolved the first time
    }
    // Files were recorded inside a destination that no longer exists, so the recorded positions
    // cannot be trusted.
    if (restart.destinationFound && !found) {
        return refuse(restart, "the destination the interrupted run wrote into is gone; remove it to start over");
    }
    // The earlier run created the destination collection; treating it as missing keeps the targets
    // where they were the first time.
    if (!restart.destinationFound && found) {
        // The interrupted run made it: resolve as the first time.
        dest.objStatus = STATE_MISSING;
    }
    return 0;
}

bool finished_before(const grixRestart_t& restart, int index)
{
    // Example: with sourcesDone 2, the sources at indices 0 and 1 are skipped and index 2 is
    // processed.
    return restart.fd > 0 && index < restart.sourcesDone;
}

int record_source_done(grixRestart_t& restart)
{
    if (restart.fd <= 0) {
        return 0;
    }
    // The per-source counts and names are cleared, and RESTART_RESUMED is set, so the next source
    // is processed whole without matching.
    ++restart.sourcesDone;
    restart.doneCnt = 0;
    restart.curCnt = 0;
    restart.restartState = RESTART_RESUMED;
    restart.collection[0] = '\0';
    restart.lastDonePath[0] = '\0';
    restart.startedPath[0] = '\0';
    return saveRestartRecord(&restart);
}

void begin_file(rcComm_t* conn, grixRestart_t& restart, const char* target, bool grid, keyValPair_t* condInput)
{
    if (restart.fd <= 0) {
        return;
    }
    // Leftovers are removed only when target is the recorded begun path.
    removeStartedCopy(conn, &restart, target, grid ? OBJ_DATA : OBJ_LOCAL_FILE, condInput);
    // With force, or when something already exists, target is not recorded, so a later run never
    // removes a file that was there before this transfer began.
    if ((condInput && getValByKey(condInput, FORCE_FLAG_KW)) || !nothing_at(conn, target, grid)) {
        return;
    }
    if (copy_path(restart.startedPath, bounded_text(target, MAX_NAME_LEN)) == 0) {
        saveRestartRecord(&restart);
    }
}

void begin_batch(grixRestart_t& restart, const char* last)
{
    // The whole batch is identified by its last path; nothing is saved if it does not fit.
    if (restart.fd > 0 && copy_path(restart.startedPath, bounded_text(last, MAX_NAME_LEN)) == 0) {
        saveRestartRecord(&restart);
    }
}

void batch_refused(grixRestart_t& restart)
{
    // Clearing startedPath keeps a later run from removing anything for a batch the server wrote
    // none of.
    if (restart.fd > 0 && restart.startedPath[0] != '\0') {
        restart.startedPath[0] = '\0';
        saveRestartRecord(&restart);
    }
}

} // namespace tevra::utilities
