// Synchronisation of whole trees: collection to local directory, local
// directory to collection, collection to collection. Each walk pairs the
// files it meets with their targets and leaves the decision to the pair
// functions; the failure of one pair is remembered and the walk goes on.
#include <tevra/rsync_util.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <tevra/client_api.h>
#include <tevra/collection_reader.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/local_dir.h>
#include <tevra/local_walk.hpp>
#include <tevra/log.h>
#include <tevra/pack.h>
#include <tevra/string_util.h>
#include <tevra/target_resolution.h>

#include "utilities/grid_walk.hpp"
#include "utilities/rsync_internal.hpp"
#include "utilities/utility_common.hpp"

using namespace tevra::utilities;

namespace {

// Used for a sub-collection's result, for the reader's final status and for each entry in the
// directory walk. An empty collection (CAT_NO_ROWS_FOUND) or one that refuses rsync therefore ends
// quietly instead of failing the whole tree.
bool ends_normally(int status)
{
    return status == CAT_NO_ROWS_FOUND || status == SYS_NOT_SUPPORTED_RSYNC;
}

// A path record of kind type at path; false when path does not fit.
bool make_path(grixPath_t& record, objType_t type, const std::string& path)
{
    // The record is reset first, so no size, checksum or status from an earlier use carries into
    // the new one.
    record = grixPath_t{};
    record.objType = type;
    // The resolved path and the typed path get the same text. If either copy fails, the callers
    // turn the false result into USER_PATH_EXCEEDS_MAX.
    return copy_path(record.resolvedPath, path) == 0 && copy_path(record.inPath, path) == 0;
}

// The source record of a data-object entry.
bool entry_source(const collEnt_t& entry, const std::string& path, grixPath_t& record)
{
    // The source is marked present and given the entry's size, mode and checksum from the listing.
    // The pair function then gets them without looking the object up.
    if (!make_path(record, OBJ_DATA, path)) {
        return false;
    }
    record.objStatus = STATE_PRESENT;
    record.objSize = entry.dataSize;
    record.fileMode = entry.dataMode;
    // A null checksum leaves the field empty from the reset in make_path.
    if (entry.chksum) {
        copy_fitting(record.checksum, NAME_LEN, entry.chksum);
    }
    return true;
}

// False when the age option is off or the entry has no modification time, so such entries are
// always synchronised. Otherwise modifyTime is read as a decimal integer ("1234" gives 1234; text
// that does not parse gives 0). A nonzero answer from ageExceeded makes the callers skip the entry
// with status 0.
bool entry_too_old(const grixArguments_t* options, const collEnt_t& entry, const std::string& path)
{
    if (!options->age || !entry.modifyTime) {
        return false;
    }
    return ageExceeded(options->ageMinutes, std::strtoll(entry.modifyTime, nullptr, 10), path.c_str(),
                       entry.dataSize) != 0;
}

// The last element of a sub-collection's path, checked for use as a name.
int sub_collection_name(const char* caller, const std::string& collection, std::string& name)
{
    char parent[MAX_NAME_LEN];
    char element[MAX_NAME_LEN];
    // Both buffers are bounded by their own sizeof. A negative status is logged and returned, and
    // walk_collection then stops the whole walk.
    const int status = splitPathByKey(collection.c_str(), parent, sizeof parent, element, sizeof element, '/');
    if (status < 0) {
        grixLog(LOG_ERROR, "%s:: splitPathByKey for %s error, status = %d", caller, collection.c_str(), status);
        return status;
    }
    name = element;
    return 0;
}

// One walk over a collection: on_data for each data object (its full path),
// on_collection for each sub-collection (its path and last element). A
// failure of on_data is remembered; a failure of on_collection, or of
// splitting a path, ends the walk with it.
template <typename OnData, typename OnCollection>
int walk_collection(rcComm_t* conn, const char* caller, const char* open_failure, const char* collection,
                    OnData on_data, OnCollection on_collection)
{
    // The two callbacks are set after construction. They capture on_data and on_collection by
    // reference, and those stay alive for the whole pass_over_collection call.
    collection_pass pass{open_failure, FLAG_VERY_LONG, nullptr, nullptr, nullptr};
    pass.on_object = [&](const collEnt_t& entry, const std::string& path) {
        // A null dataName reaches on_data as an empty name instead of being dereferenced.
        return on_data(entry, entry.dataName ? entry.dataName : "", path);
    };
    pass.on_collection = [&](const collEnt_t& entry, bool& stop) {
        const std::string path = entry.collName ? entry.collName : "";
        std::string name;
        // The split's own failure ends the walk, not the reader's 0.
        int result = sub_collection_name(caller, path, name);
        // The recursion's result is checked after a successful split. For example,
        // CAT_NO_ROWS_FOUND from an empty sub-collection becomes 0 and the walk goes on. Any other
        // negative status sets stop and is handed back.
        if (result == 0 && ((result = on_collection(entry, path, name)) >= 0 || ends_normally(result))) {
            return 0;
        }
        stop = true;
        return result;
    };
    collection_pass_result result;
    // Failing to open the top collection returns that status directly, before any entry is seen.
    if (const int opened = pass_over_collection(conn, collection, pass, result); opened < 0) {
        return opened;
    }
    // A remembered on_data failure takes precedence over the reader's final status.
    if (result.remembered < 0) {
        return result.remembered;
    }
    // The reader's last status is negative at the end of the listing. A normal end maps to 0, and
    // only another error is passed on.
    return result.reader >= 0 || ends_normally(result.reader) ? 0 : result.reader;
}

// The data objects of collection by name: size and checksum, read in one
// pass instead of one look-up per file.
struct known_object {
    // The size as listed. The checksum is empty when the listing has none.
    int64_t size = 0;
    std::string checksum;
};

// If the collection cannot be opened, the map comes back empty and every target then reads as
// STATE_MISSING instead of failing the walk. Only named data entries are kept, and a repeated name
// overwrites the earlier one.
std::map<std::string, known_object> objects_of(rcComm_t* conn, const char* collection)
{
    std::map<std::string, known_object> objects;
    collHandle_t handle{};
    if (rclOpenCollection(conn, collection, FLAG_VERY_LONG, &handle) < 0) {
        return objects;
    }
    collEnt_t entry{};
    while (rclReadCollection(conn, &handle, &entry) >= 0) {
        if (entry.objType == OBJ_DATA && entry.dataName) {
            objects[entry.dataName] = known_object{entry.dataSize, entry.chksum ? entry.chksum : ""};
        }
    }
    // This is reached only after a successful open, so the handle is closed only when it was
    // opened.
    rclCloseCollection(&handle);
    return objects;
}

} // namespace

extern "C" {

// Mirrors a collection into a local directory, one level per call. Each object is handed to
// rsyncDataToFileUtil with target_dir/name as its target. Each sub-collection becomes
// target_dir/name and is walked by a recursive call with the same options and input.
int rsyncCollToDirUtil(rcComm_t* conn, grixPath_t* srcPath, grixPath_t* targPath, grixEnv* env,
                       grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    // Only the missing-path case is logged; the other null inputs return the same code silently.
    if (!srcPath || !targPath) {
        grixLog(LOG_ERROR, "rsyncCollToDirUtil: NULL srcPath or targPath input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !options || !dataObjInp) {
        return USER__NULL_INPUT_ERR;
    }
    if (!options->recursive) {
        grixLog(LOG_ERROR, "rsyncCollToDirUtil: -r option must be used for collection %s", srcPath->resolvedPath);
        return USER_INPUT_OPTION_ERR;
    }
    const std::string target_dir = targPath->resolvedPath;
    return walk_collection(
        conn, "rsyncCollToDirUtil", "rsyncCollToDirUtil: rclOpenCollection of %s error. status = %d",
        srcPath->resolvedPath,
        [&](const collEnt_t& entry, const std::string& name, const std::string& path) -> int {
            // A name that is_safe_local_name rejects is never joined to target_dir. The refusal is
            // remembered as an object failure, and the walk goes on with the next entry.
            if (!is_safe_local_name(name)) {
                grixLog(LOG_ERROR, "rsyncCollToDirUtil: refused the object name [%s] in %s", name.c_str(),
                        srcPath->resolvedPath);
                return USER_INPUT_PATH_ERR;
            }
            // An object skipped for age counts as success.
            if (entry_too_old(options, entry, path)) {
                return 0;
            }
            grixPath_t source{};
            grixPath_t target{};
            // Either record overflowing counts as a remembered failure for this object only.
            if (!entry_source(entry, path, source) ||
                !make_path(target, OBJ_LOCAL_FILE, join_path(target_dir, name))) {
                return USER_PATH_EXCEEDS_MAX;
            }
            getFileType(&target);
            const int status = rsyncDataToFileUtil(conn, &source, &target, options, dataObjInp);
            if (status < 0) {
                grixLog(LOG_ERROR, "rsyncCollUtil: rsyncDataObjUtil failed for %s. status = %d", path.c_str(),
                        status);
            }
            return status;
        },
        [&](const collEnt_t& entry, const std::string& path, const std::string& name) -> int {
            // A refused collection name, unlike a refused object name, ends the walk of this
            // level, because a failure of on_collection stops it.
            if (!is_safe_local_name(name)) {
                grixLog(LOG_ERROR, "rsyncCollToDirUtil: refused the collection name [%s]", path.c_str());
                return USER_INPUT_PATH_ERR;
            }
            grixPath_t source{};
            grixPath_t target{};
            if (!make_path(source, OBJ_COLLECTION, path) ||
                !make_path(target, OBJ_LOCAL_DIR, join_path(target_dir, name))) {
                return USER_PATH_EXCEEDS_MAX;
            }
            // Under long listing no directory is made, but the recursion still runs over the
            // sub-collection.
            if (!options->longListing) {
                mkdirR(target_dir.c_str(), target.resolvedPath, 0750);
            }
            // The same record (its keyword list is shared) with the entry's
            // special-collection record for the length of the recursion.
            specColl_t spec = entry.specColl;
            // dataObjInp->specColl is saved before the call and restored after it, even when the
            // call fails. This matters because spec is a local whose address is valid only during
            // the call. An entry with collClass 0 keeps the caller's record.
            specColl_t* const saved = dataObjInp->specColl;
            dataObjInp->specColl = spec.collClass != 0 ? &spec : saved;
            const int status = rsyncCollToDirUtil(conn, &source, &target, env, options, dataObjInp);
            dataObjInp->specColl = saved;
            return status;
        });
}

// Mirrors a local directory into a collection. Files go to rsyncFileToDataUtil with
// target_coll/name as their target. Sub-directories get a collection made with mkCollR and are
// walked by a recursive call. Failures are remembered and the loop goes on.
int rsyncDirToCollUtil(rcComm_t* conn, grixPath_t* srcPath, grixPath_t* targPath, grixEnv* env,
                       grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    if (!srcPath || !targPath) {
        grixLog(LOG_ERROR, "rsyncDirToCollUtil: NULL srcPath or targPath input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !options || !dataObjInp) {
        return USER__NULL_INPUT_ERR;
    }
    const char* src_dir = srcPath->resolvedPath;
    if (!options->recursive) {
        grixLog(LOG_ERROR, "rsyncDirToCollUtil: -r option must be used for putting %s directory", src_dir);
        return USER_INPUT_OPTION_ERR;
    }
    struct stat dir_stat {};
    // The source must exist and be a directory before anything else is checked.
    if (stat(src_dir, &dir_stat) != 0 || !S_ISDIR(dir_stat.st_mode)) {
        grixLog(LOG_ERROR, "rsyncDirToCollUtil: opendir local dir error for %s, errno = %d\n", src_dir, errno);
        return USER_INPUT_PATH_ERR;
    }
    // A zero result from path_allowed ends this directory with status 0; a negative one is
    // returned as the failure.
    if (const int allowed = path_allowed(options, src_dir); allowed <= 0) {
        return allowed;
    }
    const tevra::local_dir_visit visit(src_dir);
    // When the visit is not entered, the directory is passed over with success.
    if (!visit.entered()) {
        return 0;
    }
    std::vector<std::string> names;
    // The names are collected and sorted, so the order of the work does not depend on readdir.
    if (DIR* dir = opendir(src_dir)) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    else {
        // Reported and passed over: the walk of the parent goes on.
        const int err = errno;
        grixLog(LOG_ERROR, "rsyncDirToCollUtil: opendir local dir error for %s, errno = %d\n", src_dir, err);
        grixReportFailure(USER_INPUT_PATH_ERR - err, "cannot read directory", nullptr, src_dir, std::strerror(err));
        // errno is folded into the code; errno 13 gives USER_INPUT_PATH_ERR - 13.
        return USER_INPUT_PATH_ERR - err;
    }
    std::sort(names.begin(), names.end());
    if (options->verbose) {
        std::printf("C- %s:\n", targPath->resolvedPath);
    }
    // The target's objects are read once for the whole level instead of once for each file.
    const std::map<std::string, known_object> known = objects_of(conn, targPath->resolvedPath);
    const std::string target_coll = targPath->resolvedPath;
    // Files first, then sub-directories, so that each directory's lines
    // stay under its own heading.
    std::stable_partition(names.begin(), names.end(), [&src_dir](const std::string& name) {
        struct stat st {};
        return stat(join_path(src_dir, name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    });
    int remembered = 0;
    for (const std::string& name : names) {
        const std::string path = join_path(src_dir, name);
        if (const int allowed = path_allowed(options, path); allowed <= 0) {
            // A zero from path_allowed skips the name without touching remembered; a negative one
            // is remembered.
            remembered = allowed < 0 ? allowed : remembered;
            continue;
        }
        struct stat st {};
        int status = 0;
        // The entry may have gone between the listing and this stat. It is reported and
        // remembered, and the loop goes on.
        if (stat(path.c_str(), &st) != 0) {
            grixLog(LOG_ERROR, "rsyncDirToCollUtil: stat error for %s, errno = %d\n", path.c_str(), errno);
            grixReportFailure(USER_INPUT_PATH_ERR, "vanished during the synchronisation:", nullptr, path.c_str(),
                              nullptr);
            status = USER_INPUT_PATH_ERR;
        }
        else if (S_ISREG(st.st_mode)) {
            if (options->age && ageExceeded(options->ageMinutes, st.st_mtime, path.c_str(), st.st_size) != 0) {
                continue;
            }
            grixPath_t source{};
            grixPath_t target{};
            if (!make_path(source, OBJ_LOCAL_FILE, path) ||
                !make_path(target, OBJ_DATA, join_path(target_coll, name))) {
                status = USER_PATH_EXCEEDS_MAX;
            }
            else {
                source.objStatus = STATE_PRESENT;
                source.objSize = st.st_size;
                const auto it = known.find(name);
                // Presence, size and checksum come from the map read earlier, not from a look-up.
                target.objStatus = it != known.end() ? STATE_PRESENT : STATE_MISSING;
                if (it != known.end()) {
                    target.objSize = it->second.size;
                    copy_fitting(target.checksum, NAME_LEN, it->second.checksum);
                }
                // The mask keeps the permission bits, including setuid, setgid and sticky, for
                // example 0644 from a regular file. The field is set on the shared dataObjInp, so
                // it stays there after this call.
                dataObjInp->createMode = static_cast<int>(st.st_mode & 07777);
                status = rsyncFileToDataUtil(conn, &source, &target, options, dataObjInp);
                clearGrixPath(&target);
            }
        }
        else if (S_ISDIR(st.st_mode)) {
            grixPath_t source{};
            grixPath_t target{};
            const std::string child = join_path(target_coll, name);
            if (!make_path(source, OBJ_LOCAL_DIR, path) || !make_path(target, OBJ_COLLECTION, child)) {
                status = USER_PATH_EXCEEDS_MAX;
            }
            else {
                // Under long listing nothing is made and status stays 0, so the recursion still
                // runs. If mkCollR fails, the recursion is skipped and that status is remembered.
                if (!options->longListing && (status = mkCollR(conn, target_coll.c_str(), child.c_str())) < 0) {
                    grixLog(LOG_ERROR, "rsyncDirToCollUtil: mkColl error for %s", child.c_str());
                }
                if (status >= 0) {
                    status = rsyncDirToCollUtil(conn, &source, &target, env, options, dataObjInp);
                }
            }
        }
        else {
            grixLog(LOG_ERROR, "rsyncDirToCollUtil: unknown local path %s", path.c_str());
            status = USER_INPUT_PATH_ERR;
        }
        // Only failures that are not a normal end are remembered, and a later failure replaces an
        // earlier one.
        if (status < 0 && !ends_normally(status)) {
            grixLog(LOG_ERROR, "rsyncDirToCollUtil: put %s failed. status = %d", path.c_str(), status);
            remembered = status;
        }
    }
    // Only the last failure is returned; earlier ones show only in the log and the failure
    // reports.
    return remembered;
}

// Mirrors one collection into another with the same walk. Objects are paired with target_coll/name
// through rsyncDataToDataUtil, and each sub-collection is made and then recursed into.
int rsyncCollToCollUtil(rcComm_t* conn, grixPath_t* srcPath, grixPath_t* targPath, grixEnv* env,
                        grixArguments_t* options, dataObjCopyInp_t* dataObjCopyInp)
{
    if (!srcPath || !targPath) {
        grixLog(LOG_ERROR, "rsyncCollToCollUtil: NULL srcPath or targPath input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !options || !dataObjCopyInp) {
        return USER__NULL_INPUT_ERR;
    }
    if (!options->recursive) {
        grixLog(LOG_ERROR, "rsyncCollToCollUtil: -r option must be used for collection %s", srcPath->resolvedPath);
        return USER_INPUT_OPTION_ERR;
    }
    if (options->verbose) {
        std::printf("C- %s    :\n", targPath->resolvedPath);
    }
    const std::string target_coll = targPath->resolvedPath;
    // Read once per level, so a missing target collection makes every object read as
    // STATE_MISSING.
    const std::map<std::string, known_object> known = objects_of(conn, targPath->resolvedPath);
    return walk_collection(
        conn, "rsyncCollToCollUtil", "getCollUtil: rclOpenCollection of %s error. status = %d",
        srcPath->resolvedPath,
        [&](const collEnt_t& entry, const std::string& name, const std::string& path) -> int {
            if (entry_too_old(options, entry, path)) {
                return 0;
            }
            grixPath_t source{};
            grixPath_t target{};
            if (!entry_source(entry, path, source) || !make_path(target, OBJ_DATA, join_path(target_coll, name))) {
                return USER_PATH_EXCEEDS_MAX;
            }
            const auto it = known.find(name);
            target.objStatus = it != known.end() ? STATE_PRESENT : STATE_MISSING;
            if (it != known.end()) {
                target.objSize = it->second.size;
                copy_fitting(target.checksum, NAME_LEN, it->second.checksum);
            }
            const int status = rsyncDataToDataUtil(conn, &source, &target, options, dataObjCopyInp);
            if (status < 0) {
                grixLog(LOG_ERROR, "rsyncCollToCollUtil: rsyncDataToDataUtil failed for %s.stat=%d", path.c_str(),
                        status);
            }
            return status;
        },
        [&](const collEnt_t& entry, const std::string& path, const std::string& name) -> int {
            grixPath_t source{};
            grixPath_t target{};
            const std::string child = join_path(target_coll, name);
            if (!make_path(source, OBJ_COLLECTION, path) || !make_path(target, OBJ_COLLECTION, child)) {
                return USER_PATH_EXCEEDS_MAX;
            }
            if (!options->longListing) {
                // A failure to make the child collection ends the walk of this level.
                if (const int status = mkCollR(conn, target_coll.c_str(), child.c_str()); status < 0) {
                    return status;
                }
            }
            specColl_t spec = entry.specColl;
            // This mirrors the save-and-restore in rsyncCollToDirUtil, but on the copy's source
            // input. The caller's record is back in place after the recursion even when it fails.
            specColl_t* const saved = dataObjCopyInp->srcDataObjInp.specColl;
            dataObjCopyInp->srcDataObjInp.specColl = spec.collClass != 0 ? &spec : saved;
            const int status = rsyncCollToCollUtil(conn, &source, &target, env, options, dataObjCopyInp);
            dataObjCopyInp->srcDataObjInp.specColl = saved;
            return status;
        });
}

} // extern "C"
