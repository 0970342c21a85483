// The copy and move utilities behind vcp and vmv: server-side copies of data
// objects and collection trees, and renames.
#include <tevra/grid_utils.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/time.h>

#include <tevra/client_api.h>
#include <tevra/collection_reader.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/filesystem_path.hpp>
#include <tevra/key_value.h>
#include <tevra/local_walk.hpp>
#include <tevra/log.h>
#include <tevra/progress_report.h>
#include <tevra/string_util.h>
#include <tevra/target_resolution.h>

#include "grid_walk.hpp"
#include "object_progress.hpp"
#include "resolve_targets.hpp"
#include "utility_common.hpp"

using tevra::utilities::copy_path;
using tevra::utilities::is_inside;
using tevra::utilities::join_path;

namespace {

// The keywords are put on both the source and destination inputs. The two rate and size values
// come from environment variables only when those are set.
void add_transfer_keywords(keyValPair_t* kw, const grixArguments_t& options)
{
    if (options.rbudp) {
        addKeyVal(kw, RBUDP_TRANSFER_KW, "");
    }
    if (options.veryVerbose) {
        addKeyVal(kw, VERY_VERBOSE_KW, "");
    }
    for (const char* name : {RBUDP_SEND_RATE_KW, RBUDP_PACK_SIZE_KW}) {
        if (const char* value = std::getenv(name)) {
            addKeyVal(kw, name, value);
        }
    }
}

// A failed copy names both ends: its source and, where the failure lies
// (an existing target without -f), its target.
void report_copy_failure(int status, const char* source, const char* target)
{
    // The message ends in "to" so that the reported path, the target, completes it.
    const std::string what = std::string("cannot copy ") + source + " to";
    grixReportFailure(status, what.c_str(), target, nullptr, nullptr);
}

} // namespace

extern "C" {

// Resets the copy input and puts the options' keywords on the destination, except the transfer
// keywords, which go on both sides. The restart argument is not used.
int initCondForCp(grixEnv* env, grixArguments_t* options, dataObjCopyInp_t* dataObjCopyInp, grixRestart_t* restart)
{
    (void) restart;
    if (!dataObjCopyInp) {
        grixLog(LOG_ERROR, "initCondForCp: NULL dataObjCopyInp in cp");
        return USER__NULL_INPUT_ERR;
    }
    *dataObjCopyInp = dataObjCopyInp_t{};
    if (!options) {
        return 0;
    }
    keyValPair_t* dest = &dataObjCopyInp->destDataObjInp.condInput;
    keyValPair_t* src = &dataObjCopyInp->srcDataObjInp.condInput;
    // A data type is passed only when both the flag and a name are present.
    if (options->dataType && options->dataTypeName) {
        addKeyVal(dest, DATA_TYPE_KW, options->dataTypeName);
    }
    if (options->force) {
        addKeyVal(dest, FORCE_FLAG_KW, "");
    }
    if (options->regChksumFlag) {
        addKeyVal(dest, REG_CHKSUM_KW, "");
    }
    if (options->verifyChksumFlag) {
        addKeyVal(dest, VERIFY_CHKSUM_KW, "");
    }
    // No thread count gives 0. A count of 0 becomes -1. Any other count passes through, so 4 stays
    // 4.
    dataObjCopyInp->destDataObjInp.numThreads = options->count ? (options->countValue == 0 ? -1 : options->countValue)
                                                               : 0;
    if (options->physicalPath) {
        if (!options->physicalPathString) {
            grixLog(LOG_ERROR, "initCondForCp: NULL physicalPathString error");
            return USER__NULL_INPUT_ERR;
        }
        addKeyVal(dest, FILE_PATH_KW, options->physicalPathString);
    }
    // An explicit resource takes precedence over the environment's default resource. The default
    // is added only when it is non-empty.
    if (options->resource) {
        if (!options->resourceString) {
            grixLog(LOG_ERROR, "initCondForCp: NULL resourceString error");
            return USER__NULL_INPUT_ERR;
        }
        addKeyVal(dest, DEST_RESC_NAME_KW, options->resourceString);
    }
    else if (env && env->grixDefResource[0] != '\0') {
        addKeyVal(dest, DEST_RESC_NAME_KW, env->grixDefResource);
    }
    add_transfer_keywords(dest, *options);
    add_transfer_keywords(src, *options);
    dataObjCopyInp->destDataObjInp.openFlags = 1; // write only
    return 0;
}

// Copies one data object on the server. Progress is marked started before the request and done
// only when it succeeds.
int cpFileUtil(rcComm_t* conn, char* srcPath, char* targPath, int64_t srcSize, grixArguments_t* options,
               dataObjCopyInp_t* dataObjCopyInp)
{
    if (!srcPath || !targPath) {
        grixLog(LOG_ERROR, "cpFileUtil: NULL srcPath or targPath in cp");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !dataObjCopyInp) {
        return USER__NULL_INPUT_ERR;
    }
    timeval start{};
    const bool verbose = options && options->verbose;
    if (verbose) {
        gettimeofday(&start, nullptr);
    }
    // The destination path is copied first; a failing copy_path stops before the source is set or
    // any request is made.
    int status = copy_path(dataObjCopyInp->destDataObjInp.objPath, targPath);
    if (status == 0) {
        status = copy_path(dataObjCopyInp->srcDataObjInp.objPath, srcPath);
    }
    if (status < 0) {
        return status;
    }
    dataObjCopyInp->srcDataObjInp.dataSize = -1;
    tevra::utilities::progress_object_started(conn, srcPath, srcSize);
    status = rcDataObjCopy(conn, dataObjCopyInp);
    if (status < 0) {
        report_copy_failure(status, srcPath, targPath);
        return status;
    }
    tevra::utilities::progress_object_done(conn);
    if (verbose) {
        timeval end{};
        gettimeofday(&end, nullptr);
        // The reported size is the connection's bytes-written counter after the copy, not the
        // srcSize passed in.
        printTiming(conn, dataObjCopyInp->destDataObjInp.objPath, conn->transStat.bytesWritten, nullptr, &start,
                    &end);
    }
    return status;
}

// Copies a collection tree. It creates the target collection, then walks the source. Each data
// object is copied to targColl/name, and each subcollection goes through a recursive call on
// targColl/element.
int cpCollUtil(rcComm_t* conn, char* srcColl, char* targColl, grixEnv* env, grixArguments_t* options,
               dataObjCopyInp_t* dataObjCopyInp, grixRestart_t* restart)
{
    if (!srcColl || !targColl) {
        grixLog(LOG_ERROR, "cpCollUtil: NULL srcColl or targColl in cp");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !dataObjCopyInp) {
        return USER__NULL_INPUT_ERR;
    }
    if (!options || !options->recursive) {
        grixLog(LOG_ERROR, "cpCollUtil: -r option must be used for copying %s directory", srcColl);
        grixReportFailure(USER_INPUT_OPTION_ERR, "skipped collection", srcColl, nullptr, "use -r for a collection");
        return USER_INPUT_OPTION_ERR;
    }
    const std::string separator = tevra::get_virtual_path_separator();
    // The separator must be at most one character; an empty one falls back to '/'.
    if (separator.size() > 1) {
        grixLog(LOG_ERROR, "cpCollUtil: tevra::get_virtual_path_separator() returned a string with more than one "
                           "character.");
        return INVALID_LEXICAL_PATH_SEPARATOR;
    }
    if (is_inside(targColl, srcColl, separator.empty() ? '/' : separator[0])) {
        grixLog(LOG_ERROR, "cpCollUtil: cannot copy collection %s into itself", srcColl);
        grixReportFailure(SAME_SRC_DEST_PATHS_ERR, "cannot copy", srcColl, nullptr,
                          "the destination is inside the collection itself");
        return SAME_SRC_DEST_PATHS_ERR;
    }
    // A target collection that already exists is accepted, so copying into an existing tree merges
    // into it.
    if (const int made = mkCollR(conn, "", targColl); made < 0 && made != CAT_NAME_EXISTS_AS_COLLECTION) {
        grixReportFailure(made, "cannot create collection", targColl, nullptr, nullptr);
        return made;
    }
    const char key = separator.empty() ? '/' : separator[0];
    tevra::utilities::collection_pass pass{"cpCollUtil: rclOpenCollection of %s error. status = %d", 0, nullptr,
                                           nullptr, nullptr};
    pass.on_object = [&](const collEnt_t& entry, const std::string& source) {
        const std::string target = join_path(targColl, entry.dataName ? entry.dataName : "");
        char source_text[MAX_NAME_LEN];
        char target_text[MAX_NAME_LEN];
        int status = 0;
        // The joined paths go into fixed buffers because cpFileUtil takes char pointers. A path
        // that copy_path refuses fails that entry.
        if ((status = copy_path(source_text, source)) < 0 || (status = copy_path(target_text, target)) < 0) {
            return status;
        }
        status = cpFileUtil(conn, source_text, target_text, entry.dataSize, options, dataObjCopyInp);
        if (status < 0) {
            grixLog(LOG_ERROR, "cpCollUtil: cpFileUtil failed for %s. status = %d", source.c_str(), status);
        }
        return status;
    };
    pass.on_collection = [&](const collEnt_t& entry, bool& stop) {
        if (!entry.collName) {
            return 0;
        }
        char parent[MAX_NAME_LEN];
        char element[MAX_NAME_LEN];
        // Only the last element of the subcollection's name is kept. For example, with '/' as key,
        // /zone/a/sub yields element "sub", so it is copied to targColl/sub.
        int status = splitPathByKey(entry.collName, parent, sizeof parent, element, sizeof element, key);
        if (status < 0) {
            grixLog(LOG_ERROR, "cpCollUtil:: splitPathByKey for %s error, status = %d", entry.collName, status);
            // The walk cannot go on without the name: its status is the
            // copy's, not a success.
            stop = true;
            return status;
        }
        const std::string sub_target = join_path(targColl, element);
        char source_text[MAX_NAME_LEN];
        char target_text[MAX_NAME_LEN];
        if ((status = copy_path(source_text, entry.collName)) < 0 ||
            (status = copy_path(target_text, sub_target)) < 0) {
            return status;
        }
        if (options->verbose) {
            std::printf("C- %s:\n", target_text);
        }
        status = cpCollUtil(conn, source_text, target_text, env, options, dataObjCopyInp, restart);
        // An empty subcollection, or a CAT_NO_ROWS_FOUND or SYS_NOT_SUPPORTED_RSYNC status, does
        // not count as a failure of the parent copy.
        return status == CAT_NO_ROWS_FOUND || status == SYS_NOT_SUPPORTED_RSYNC ? 0 : status;
    };
    tevra::utilities::collection_pass_result result;
    if (const int opened = tevra::utilities::pass_over_collection(conn, srcColl, pass, result); opened < 0) {
        return opened;
    }
    // A failure remembered from a callback takes precedence over the reader's own final status.
    if (result.remembered < 0) {
        return result.remembered;
    }
    return result.reader == CAT_NO_ROWS_FOUND || result.reader == SYS_NOT_SUPPORTED_RSYNC ? 0 : result.reader;
}

// Runs these checks in order before target resolution: source look-up, no mixing of files and
// collections, and no collection copied into itself. It then copies each source, keeps going after
// failures, and returns the last one.
int cpUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!paths || !conn) {
        return USER__NULL_INPUT_ERR;
    }
    int status = 0;
    // A collection without -r, or copied into itself, is refused before
    // target resolution, which would make the destination collection first.
    if (!paths->targetsResolved && paths->destPath &&
        ((status = tevra::utilities::look_up_sources(conn, *paths)) < 0 ||
         (status = tevra::disallow_file_dir_mix_on_command_line(options, paths)) < 0)) {
        return status;
    }
    const std::string separator = tevra::get_virtual_path_separator();
    // The self-copy check is needed only when targets are not yet resolved, since resolution has
    // not yet been run on them.
    for (int i = 0; !paths->targetsResolved && paths->destPath && i < paths->srcCount; ++i) {
        grixPath_t& source = paths->srcPath[i];
        if (source.objType == OBJ_COLLECTION &&
            is_inside(paths->destPath->resolvedPath, source.resolvedPath, separator.empty() ? '/' : separator[0])) {
            grixLog(LOG_ERROR, "cpCollUtil: cannot copy collection %s into itself", source.resolvedPath);
            grixReportFailure(SAME_SRC_DEST_PATHS_ERR, "cannot copy", source.resolvedPath, nullptr,
                              "the destination is inside the collection itself");
            return SAME_SRC_DEST_PATHS_ERR;
        }
    }
    if (!paths->targetsResolved && (status = resolveGrixTarget(conn, paths, PUT_OPR_TARGET)) < 0) {
        grixLog(LOG_ERROR, "cpUtil: resolveGrixTarget error, status = %d", status);
        return status;
    }
    dataObjCopyInp_t input{};
    if ((status = initCondForCp(env, options, &input, nullptr)) < 0) {
        return status;
    }
    tevra::utilities::count_sources_for_progress(conn, options, *paths);
    int remembered = 0;
    for (int i = 0; i < paths->srcCount; ++i) {
        grixPath_t& source = paths->srcPath[i];
        grixPath_t& target = paths->targPath[i];
        // The failure count is saved so that a generic "cannot copy" is reported only when the
        // inner calls reported nothing themselves.
        const unsigned long reported = grixFailureCount();
        if (target.objType == OBJ_DATA) {
            // One input is reused for every source. The translated-path keyword must therefore be
            // removed for an object copy and added for a collection copy.
            rmKeyVal(&input.destDataObjInp.condInput, TRANSLATED_PATH_KW);
            status = cpFileUtil(conn, source.resolvedPath, target.resolvedPath, source.objSize, options, &input);
        }
        else if (target.objType == OBJ_COLLECTION) {
            addKeyVal(&input.destDataObjInp.condInput, TRANSLATED_PATH_KW, "");
            status = cpCollUtil(conn, source.resolvedPath, target.resolvedPath, env, options, &input, nullptr);
        }
        else {
            grixLog(LOG_ERROR, "cpUtil: invalid cp dest objType %d for %s", target.objType, target.resolvedPath);
            remembered = USER_INPUT_PATH_ERR;
            // A target that is neither object nor collection stops the loop and discards any
            // earlier remembered failure.
            break;
        }
        if (status < 0 && status != CAT_NO_ROWS_FOUND && status != SYS_NOT_SUPPORTED_RSYNC) {
            grixLog(LOG_ERROR, "cpUtil: cp error for %s, status = %d", source.resolvedPath, status);
            if (grixFailureCount() == reported) {
                grixReportFailure(status, "cannot copy", source.resolvedPath, nullptr, nullptr);
            }
            remembered = status;
        }
    }
    // The keyword lists built by initCondForCp and the loop are freed here, since the input is a
    // local.
    clearKeyVal(&input.destDataObjInp.condInput);
    clearKeyVal(&input.srcDataObjInp.condInput);
    return remembered;
}

int initCondForMv(dataObjCopyInp_t* dataObjRenameInp)
{
    if (!dataObjRenameInp) {
        grixLog(LOG_ERROR, "initCondForMv: NULL dataObjRenameInp input");
        return USER__NULL_INPUT_ERR;
    }
    *dataObjRenameInp = dataObjCopyInp_t{};
    return 0;
}

int mvObjUtil(rcComm_t* conn, char* srcPath, char* targPath, objType_t objType, grixArguments_t* options,
              dataObjCopyInp_t* dataObjRenameInp)
{
    if (!srcPath || !targPath) {
        grixLog(LOG_ERROR, "mvFileUtil: NULL srcPath or targPath input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !dataObjRenameInp) {
        return USER__NULL_INPUT_ERR;
    }
    timeval start{};
    const bool verbose = options && options->verbose;
    if (verbose) {
        gettimeofday(&start, nullptr);
    }
    // The rename kind follows the target's type: a data-object rename or a collection rename.
    int type = 0;
    if (objType == OBJ_DATA) {
        type = RENAME_DATA_OBJ;
    }
    else if (objType == OBJ_COLLECTION) {
        type = RENAME_COLL;
    }
    else {
        grixLog(LOG_ERROR, "mvObjUtil: invalid cp dest objType %d for %s", objType, targPath);
        return USER_INPUT_PATH_ERR;
    }
    // Both sides carry the same operation type.
    dataObjRenameInp->srcDataObjInp.oprType = dataObjRenameInp->destDataObjInp.oprType = type;
    int status = copy_path(dataObjRenameInp->destDataObjInp.objPath, targPath);
    if (status == 0) {
        status = copy_path(dataObjRenameInp->srcDataObjInp.objPath, srcPath);
    }
    if (status < 0) {
        return status;
    }
    status = rcDataObjRename(conn, dataObjRenameInp);
    // Timing is printed with a size of 0 because a rename moves no data.
    if (status >= 0 && verbose) {
        timeval end{};
        gettimeofday(&end, nullptr);
        printTiming(conn, dataObjRenameInp->destDataObjInp.objPath, 0, nullptr, &start, &end);
    }
    return status;
}

// Resolves targets, then renames each source. Failures are reported at most once each, and the
// last one is returned; CAT_NO_ROWS_FOUND does not count as a failure.
int mvUtil(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!paths || !conn) {
        return USER__NULL_INPUT_ERR;
    }
    int status = 0;
    if (!paths->targetsResolved && (status = resolveGrixTarget(conn, paths, MOVE_OPR_TARGET)) < 0) {
        grixLog(LOG_ERROR, "mvUtil: resolveGrixTarget error, status = %d", status);
        return status;
    }
    dataObjCopyInp_t input{};
    initCondForMv(&input);
    int remembered = 0;
    for (int i = 0; i < paths->srcCount; ++i) {
        const unsigned long reported = grixFailureCount();
        status = mvObjUtil(conn, paths->srcPath[i].resolvedPath, paths->targPath[i].resolvedPath,
                           paths->targPath[i].objType, options, &input);
        if (status < 0 && status != CAT_NO_ROWS_FOUND) {
            grixLog(LOG_ERROR, "mvUtil: mv error for %s, status = %d", paths->srcPath[i].resolvedPath, status);
            if (grixFailureCount() == reported) {
                grixReportFailure(status, "cannot move", paths->srcPath[i].resolvedPath, nullptr, nullptr);
            }
            remembered = status;
        }
    }
    return remembered;
}

} // extern "C"
