// The synchronisation utility: options into keywords, then one pair or tree
// per source in the direction the source and target kinds give.
#include <tevra/rsync_util.h>

#include <sys/stat.h>

#include <map>
#include <string>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/local_walk.hpp>
#include <tevra/log.h>
#include <tevra/target_resolution.h>

#include "utilities/object_progress.hpp"
#include "utilities/resolve_targets.hpp"
#include "utilities/utility_common.hpp"

using namespace tevra::utilities;

namespace {

bool is_local_kind(objType_t type)
{
    // Any kind ordered after OBJ_COLLECTION in objType_t counts as local, so the local kinds must
    // stay after it in that enumeration.
    return type > OBJ_COLLECTION;
}

// The keywords both record kinds get from the options.
int add_rsync_keywords(grixEnv* env, grixArguments_t* options, keyValPair_t& conditions, int& numThreads,
                       const char* caller)
{
    // Each later keyword is added only while status is still 0, so the first failing addKeyVal
    // stops the rest. The thread count below is set whatever the status.
    int status = addKeyVal(&conditions, FORCE_FLAG_KW, "");
    if (status == 0 && options->sizeOnly) {
        status = addKeyVal(&conditions, VERIFY_BY_SIZE_KW, "");
    }
    if (status == 0 && options->all) {
        status = addKeyVal(&conditions, ALL_KW, "");
    }
    if (options->count) {
        // A count value of 0 becomes -1.
        numThreads = options->countValue == 0 ? -1 : options->countValue;
    }
    // An explicit resource wins over the environment's default. A resource flag with no string
    // fails outright instead of falling back.
    if (status == 0 && options->resource) {
        if (!options->resourceString) {
            grixLog(LOG_ERROR, "%s: NULL resourceString error", caller);
            return USER__NULL_INPUT_ERR;
        }
        status = addKeyVal(&conditions, DEST_RESC_NAME_KW, options->resourceString);
    }
    else if (status == 0 && env && env->grixDefResource[0] != '\0') {
        status = addKeyVal(&conditions, DEST_RESC_NAME_KW, env->grixDefResource);
    }
    if (status == 0 && options->age) {
        // The age goes as decimal minutes, for example 90 becomes "90".
        status = addKeyVal(&conditions, AGE_KW, std::to_string(options->ageMinutes).c_str());
    }
    return status;
}

// A collection synchronised into itself (or below itself) would copy what
// it makes again and again, down to the path limit: refused as a copy is.
int refuse_sync_into_itself(const grixPathInp_t& paths)
{
    const grixPath_t* dest = paths.destPath;
    // The check runs only when the destination is a grid kind. A local target cannot lie inside a
    // collection.
    for (int i = 0; dest && !is_local_kind(dest->objType) && i < paths.srcCount; ++i) {
        const grixPath_t& source = paths.srcPath[i];
        // The destination is tested as inside the source. For source /z/a and destination /z/a/b,
        // the synchronisation is refused.
        if (source.objType == OBJ_COLLECTION && is_inside(dest->resolvedPath, source.resolvedPath)) {
            grixLog(LOG_ERROR, "rsyncUtil: cannot synchronise collection %s into itself", source.resolvedPath);
            grixReportFailure(SAME_SRC_DEST_PATHS_ERR, "cannot synchronise", source.resolvedPath, nullptr,
                              "the target is inside the collection itself");
            return SAME_SRC_DEST_PATHS_ERR;
        }
    }
    return 0;
}

} // namespace

extern "C" {

int initCondForRsync(grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    if (!dataObjInp) {
        grixLog(LOG_ERROR, "initCondForRsync: NULL dataObjOprInp input");
        return USER__NULL_INPUT_ERR;
    }
    *dataObjInp = dataObjInp_t{};
    if (!options) {
        return 0;
    }
    return add_rsync_keywords(env, options, dataObjInp->condInput, dataObjInp->numThreads, "initCondForRepl");
}

int initCondForTevraToTevraRsync(grixEnv* env, grixArguments_t* options, dataObjCopyInp_t* dataObjCopyInp)
{
    if (!dataObjCopyInp) {
        grixLog(LOG_ERROR, "initCondForCp: NULL dataObjCopyInp incp");
        return USER__NULL_INPUT_ERR;
    }
    *dataObjCopyInp = dataObjCopyInp_t{};
    if (!options) {
        return 0;
    }
    // For grid-to-grid runs, the keywords go on the destination record only.
    dataObjInp_t& dest = dataObjCopyInp->destDataObjInp;
    int status = add_rsync_keywords(env, options, dest.condInput, dest.numThreads, "initCondForRepl");
    // Here -K is added once for the whole run. The local directions add it pair by pair.
    if (status == 0 && options->verifyChksumFlag) {
        status = addKeyVal(&dest.condInput, VERIFY_CHKSUM_KW, "");
    }
    return status;
}

int rsyncUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!paths || !conn || !options) {
        return USER__NULL_INPUT_ERR;
    }
    // Grid sources are looked up first, so that a collection without -r, or
    // one synchronised into itself, is refused before any target is made.
    int status = look_up_sources(conn, *paths);
    if (status < 0 || (status = tevra::disallow_file_dir_mix_on_command_line(options, paths)) < 0 ||
        (status = refuse_sync_into_itself(*paths)) < 0) {
        return status;
    }
    // A listing makes no target: it names what a run would make.
    if ((status = resolve_targets(conn, *paths, RSYNC_OPR_TARGET, !options->longListing)) < 0) {
        grixLogError(LOG_ERROR, status, "rsyncUtil: resolveGrixTarget");
        return status;
    }
    std::map<std::string, std::string> seen;
    if ((status = tevra::file_system_sanity_check(seen, options, paths)) < 0) {
        return status;
    }
    // The direction of the first source and the destination picks which single record is
    // initialised for every pair. A local file going to the grid uses input, and grid to grid uses
    // copy_input.
    const bool with_local = paths->srcCount > 0 && (is_local_kind(paths->srcPath[0].objType) ||
                                                     (paths->destPath && is_local_kind(paths->destPath->objType)));
    dataObjInp_t input{};
    dataObjCopyInp_t copy_input{};
    status = with_local ? initCondForRsync(env, options, &input)
                        : initCondForTevraToTevraRsync(env, options, &copy_input);
    // Sources are counted for progress before the loop, so the totals are known when the first
    // pair starts.
    tevra::utilities::count_sources_for_progress(conn, options, *paths);
    int remembered = 0;
    // A failed initialisation skips the loop entirely. After that, remembered holds the most
    // recent failure, since later failures overwrite it.
    for (int i = 0; status >= 0 && i < paths->srcCount; ++i) {
        grixPath_t& source = paths->srcPath[i];
        grixPath_t& target = paths->targPath[i];
        // A missing source ends the whole run, not just this pair.
        if (source.objStatus != STATE_PRESENT) {
            grixLog(LOG_ERROR, "rsyncUtil: Source path %s does not exist", source.resolvedPath);
            remembered = USER_INPUT_PATH_ERR;
            break;
        }
        int result = 0;
        const objType_t s = source.objType;
        const objType_t t = target.objType;
        if (s == OBJ_DATA && t == OBJ_LOCAL_FILE) {
            // The record is shared across iterations, so a translated-path keyword left by an
            // earlier tree is removed before a single pair.
            rmKeyVal(&input.condInput, TRANSLATED_PATH_KW);
            getFileType(&target);
            result = rsyncDataToFileUtil(conn, &source, &target, options, &input);
        }
        else if (s == OBJ_LOCAL_FILE && t == OBJ_DATA) {
            // A result of 0 skips the file quietly. A negative result is remembered and the file
            // is also skipped.
            if (const int allowed = path_allowed(options, source.resolvedPath); allowed <= 0) {
                remembered = allowed < 0 ? allowed : remembered;
                continue;
            }
            // The object keeps the file's permission bits, as an upload's does.
            struct stat st {};
            // Only the permission bits are kept, so mode 0100644 gives 0644. If stat fails the
            // mode is 0.
            input.createMode = stat(source.resolvedPath, &st) == 0 ? static_cast<int>(st.st_mode & 07777) : 0;
            // The target's state is looked up again here instead of trusting what target
            // resolution found.
            target.objStatus = STATE_UNKNOWN;
            if ((result = getGrixObjType(conn, &target)) >= 0) {
                result = rsyncFileToDataUtil(conn, &source, &target, options, &input);
            }
        }
        else if (s == OBJ_DATA && t == OBJ_DATA) {
            rmKeyVal(&copy_input.destDataObjInp.condInput, TRANSLATED_PATH_KW);
            addKeyVal(&copy_input.destDataObjInp.condInput, REG_CHKSUM_KW, "");
            result = rsyncDataToDataUtil(conn, &source, &target, options, &copy_input);
        }
        else if (s == OBJ_COLLECTION && t == OBJ_LOCAL_DIR) {
            addKeyVal(&input.condInput, TRANSLATED_PATH_KW, "");
            result = rsyncCollToDirUtil(conn, &source, &target, env, options, &input);
        }
        else if (s == OBJ_LOCAL_DIR && t == OBJ_COLLECTION) {
            result = rsyncDirToCollUtil(conn, &source, &target, env, options, &input);
        }
        else if (s == OBJ_COLLECTION && t == OBJ_COLLECTION) {
            addKeyVal(&copy_input.destDataObjInp.condInput, TRANSLATED_PATH_KW, "");
            addKeyVal(&copy_input.destDataObjInp.condInput, REG_CHKSUM_KW, "");
            result = rsyncCollToCollUtil(conn, &source, &target, env, options, &copy_input);
        }
        else {
            grixLog(LOG_ERROR, "rsyncUtil: invalid srcType %d and targType %d combination for %s", s, t,
                    target.resolvedPath);
            remembered = USER_INPUT_PATH_ERR;
            break;
        }
        // "No rows" and "rsync not supported" results are not counted as failures.
        if (result < 0 && result != CAT_NO_ROWS_FOUND && result != SYS_NOT_SUPPORTED_RSYNC) {
            grixLog(LOG_ERROR, "rsyncUtil: rsync error for %s", target.resolvedPath);
            remembered = result;
        }
    }
    // All three keyword lists are cleared whether or not the run succeeded.
    clearKeyVal(&input.condInput);
    clearKeyVal(&copy_input.srcDataObjInp.condInput);
    clearKeyVal(&copy_input.destDataObjInp.condInput);
    // An initialisation failure takes precedence over any per-pair failure.
    return status < 0 ? status : remembered;
}

} // extern "C"
