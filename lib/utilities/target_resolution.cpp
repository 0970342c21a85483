// Catalog look-ups of command-line paths, target resolution, and collections
// made along a path.
#include <tevra/target_resolution.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <tevra/client_api.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/log.h>
#include <tevra/pack.h>

#include "utilities/resolve_targets.hpp"
#include "utilities/utility_common.hpp"

using tevra::utilities::bounded_text;
using tevra::utilities::copy_path;
using tevra::utilities::join_path;

namespace {

// The local kinds are taken to follow OBJ_COLLECTION in objType_t.
bool is_local(const grixPath_t& path) { return path.objType > OBJ_COLLECTION; }
bool is_file_kind(int type) { return type == OBJ_DATA || type == OBJ_LOCAL_FILE; }
bool is_dir_kind(int type) { return type == OBJ_COLLECTION || type == OBJ_LOCAL_DIR; }
bool is_present_dir(const grixPath_t& path) { return path.objStatus == STATE_PRESENT && is_dir_kind(path.objType); }

// A copy of a path record that shares no stat result with it.
void copy_record(grixPath_t& to, const grixPath_t& from)
{
    // clearGrixPath releases whatever to held before the overwrite. statResult is then nulled, so
    // the two records never own one stat result; getGrixObjType frees statResult before replacing
    // it.
    clearGrixPath(&to);
    to = from;
    to.statResult = nullptr;
}

// The element of a source that names it inside a destination. A typed "~"
// is named by the collection it resolved to.
std::string source_element(const grixPath_t& source)
{
    const std::string_view in = bounded_text(source.inPath, MAX_NAME_LEN);
    char last[MAX_NAME_LEN];
    // For a typed "~" or "~/", the last element is taken from the resolved path ("/zone/home/u"
    // gives "u"); otherwise it comes from the typed path.
    getLastPathElement(in == "~" || in == "~/" ? source.resolvedPath : source.inPath, last);
    return last;
}

// A destination that is not an existing directory or collection but whose
// form names one: a logical path typed with a trailing "/" (or ".", "..")
// keeps the preset OBJ_COLLECTION, a local one keeps its trailing "/".
bool names_a_directory(const grixPath_t& dest)
{
    if (is_local(dest)) {
        const std::string_view in = bounded_text(dest.inPath, MAX_NAME_LEN);
        // "out/" names a directory and "out" does not.
        return !in.empty() && in.back() == '/';
    }
    return dest.objType == OBJ_COLLECTION;
}

int report(int status, const char* what, const grixPath_t& path, const char* note = nullptr)
{
    // Local paths go in the local slot and grid paths in the grid slot. The status is returned so
    // callers can report and return in one line.
    grixReportFailure(status, what, is_local(path) ? nullptr : path.resolvedPath,
                      is_local(path) ? path.resolvedPath : nullptr, note);
    return status;
}

int make_local_dir(const char* path)
{
    // An existing directory counts as made. Other errors fold errno into UNIX_FILE_MKDIR_ERR.
    if (mkdir(path, 0750) != 0 && errno != EEXIST) {
        return UNIX_FILE_MKDIR_ERR - errno;
    }
    return 0;
}

// Makes a target directory or collection (a move makes none).
int make_target(rcComm_t* conn, const char* path, bool local, int oprType)
{
    if (local) {
        return make_local_dir(path);
    }
    return oprType == MOVE_OPR_TARGET ? 0 : mkColl(conn, path);
}

const char* make_failure(bool local) { return local ? "cannot create directory" : "cannot create collection"; }

int target_of_file(rcComm_t* conn, const grixPath_t& source, grixPath_t& dest, grixPath_t& target, int count)
{
    // For an existing directory or collection, the target is dest/element, or dest itself when the
    // element is empty. A grid target is looked up to fill its status, size and checksum, and a
    // failed look-up is returned.
    if (is_present_dir(dest)) {
        clearGrixPath(&target);
        target = grixPath_t{};
        target.objType = is_local(dest) ? OBJ_LOCAL_FILE : OBJ_DATA;
        const std::string element = source_element(source);
        const std::string composed =
            element.empty() ? std::string(dest.resolvedPath) : join_path(dest.resolvedPath, element);
        if (copy_path(target.resolvedPath, composed) < 0 || copy_path(target.inPath, composed) < 0) {
            grixLog(LOG_ERROR, "resolveGrixTarget: target %s/%s too long", dest.resolvedPath, element.c_str());
            return report(USER_PATH_EXCEEDS_MAX, "cannot name the target in", dest, "the path is too long");
        }
        if (!is_local(dest)) {
            const int status = getGrixObjType(conn, &target);
            if (status < 0) {
                return status;
            }
        }
        return 0;
    }
    // Several sources with a destination that is neither a file nor an existing directory are
    // refused.
    if (!is_file_kind(dest.objType) && count > 1) {
        grixLogError(LOG_ERROR, USER_FILE_DOES_NOT_EXIST, "resolveGrixTarget: target %s does not exist",
                     dest.resolvedPath);
        return report(USER_FILE_DOES_NOT_EXIST, "cannot use", dest,
                          "no such collection or directory for several sources");
    }
    if (names_a_directory(dest)) {
        // "newc/" names a collection: a file is put into one, never made
        // into an object or file of that name.
        grixLogError(LOG_ERROR, USER_FILE_DOES_NOT_EXIST, "resolveGrixTarget: target %s does not exist",
                     dest.resolvedPath);
        return report(USER_FILE_DOES_NOT_EXIST, "cannot use", dest,
                      is_local(dest) ? "no such directory" : "no such collection");
    }
    // A single file to a file destination takes the destination record itself, retyped as a file.
    copy_record(target, dest);
    target.objType = is_local(dest) ? OBJ_LOCAL_FILE : OBJ_DATA;
    return 0;
}

int target_of_dir(rcComm_t* conn, const grixPath_t& source, grixPath_t& dest, grixPath_t& target, int count,
                  int oprType, bool make)
{
    const bool local = is_local(dest);
    // A tree cannot go into a file.
    if (is_file_kind(dest.objType)) {
        grixLog(LOG_ERROR, "resolveGrixTarget: input destPath %s is a datapath", dest.resolvedPath);
        return report(USER_INPUT_PATH_ERR, "cannot put a tree into", dest, "it is a file, not a directory");
    }
    bool dest_is_dir = is_present_dir(dest);
    // This applies to a grid destination that is not a collection, with several sources and no
    // move. The collection is made and looked up again. In a dry resolution (make false), it is
    // treated as the collection the run would make.
    if (!local && !dest_is_dir && oprType != MOVE_OPR_TARGET && count > 1) {
        if (make) {
            int status = mkColl(conn, dest.resolvedPath);
            if (status < 0) {
                grixLogError(LOG_ERROR, status, "resolveGrixTarget: Could not create collection %s",
                             dest.resolvedPath);
                return report(status, make_failure(false), dest);
            }
            dest.objType = OBJ_COLLECTION;
            if ((status = getGrixObjType(conn, &dest)) < 0) {
                return status;
            }
        }
        // Without making it, the collection the run would make.
        dest_is_dir = make ? is_present_dir(dest) : true;
    }
    clearGrixPath(&target);
    target = grixPath_t{};
    target.objType = local ? OBJ_LOCAL_DIR : OBJ_COLLECTION;
    // Only a local or move destination, or a single source, reaches here. For a single source, the
    // destination itself becomes the target and is made when make is set.
    if (!dest_is_dir) {
        if (count > 1) {
            // Several trees into one missing local directory: refuse before
            // anything is made, rather than make it and then refuse.
            grixLogError(LOG_ERROR, USER_FILE_DOES_NOT_EXIST, "resolveGrixTarget: target %s does not exist",
                         dest.resolvedPath);
            return report(USER_FILE_DOES_NOT_EXIST, "cannot use", dest,
                          "no such collection or directory for several sources");
        }
        if (make) {
            if (const int status = make_target(conn, dest.resolvedPath, local, oprType); status < 0) {
                return report(status, make_failure(local), dest);
            }
        }
        std::memcpy(target.resolvedPath, dest.resolvedPath, MAX_NAME_LEN);
    }
    else {
        const std::string element = source_element(source);
        char dest_last[MAX_NAME_LEN];
        getLastPathElement(dest.inPath, dest_last);
        // An rsync of one tree into an existing directory whose typed path has a last element
        // syncs into it: "a" into "b" targets "b", while a copy targets "b/a".
        if (element.empty() || (oprType == RSYNC_OPR_TARGET && count == 1 && dest_last[0] != '\0')) {
            std::memcpy(target.resolvedPath, dest.resolvedPath, MAX_NAME_LEN);
        }
        else {
            if (copy_path(target.resolvedPath, join_path(dest.resolvedPath, element)) < 0) {
                grixLog(LOG_ERROR, "resolveGrixTarget: target %s/%s too long", dest.resolvedPath, element.c_str());
                return report(USER_PATH_EXCEEDS_MAX, "cannot name the target in", dest, "the path is too long");
            }
            const int status = make ? make_target(conn, target.resolvedPath, local, oprType) : 0;
            if (status < 0) {
                grixLog(LOG_ERROR, "resolveGrixTarget: mkColl/mkdir for %s,status=%d", target.resolvedPath, status);
                return report(status, make_failure(local), target);
            }
        }
    }
    std::memcpy(target.inPath, target.resolvedPath, MAX_NAME_LEN);
    // Made targets are present. In a dry resolution their state is left unknown.
    target.objStatus = make ? STATE_PRESENT : STATE_UNKNOWN;
    return 0;
}

// Two sources that would land on one target: the later would silently
// replace the earlier (or be merged into it). Refused before anything moves,
// as cp refuses. Targets are composed in a directory only when the
// destination is one, or is made one for a first source that is a tree;
// otherwise several sources are refused for want of one, and standard
// output takes any number of objects.
int refuse_shared_targets(const grixPathInp_t& paths, int oprType)
{
    const grixPath_t& dest = *paths.destPath;
    // "-" means standard output only when the destination is local.
    const bool to_standard_output = std::strcmp(dest.resolvedPath, "-") == 0 && is_local(dest);
    // Targets are composed when the destination is an existing directory, or when it is a grid
    // path that a first source that is a tree would make into a collection (unless moving).
    const bool composed = is_present_dir(dest) || (!is_local(dest) && oprType != MOVE_OPR_TARGET &&
                                                   paths.srcCount > 0 && is_dir_kind(paths.srcPath[0].objType));
    if (paths.srcCount < 2 || to_standard_output || !composed) {
        return 0;
    }
    std::map<std::string, int> first_of;
    for (int i = 0; i < paths.srcCount; ++i) {
        const grixPath_t& source = paths.srcPath[i];
        // The first source with each element is kept. "/z/a/x" and "/z/b/x" both give "x", so the
        // second is refused.
        const auto [it, added] = first_of.emplace(source_element(source), i);
        if (!added) {
            const grixPath_t& earlier = paths.srcPath[it->second];
            grixLog(LOG_ERROR, "resolveGrixTarget: %s and %s have one target in %s", earlier.resolvedPath,
                    source.resolvedPath, dest.resolvedPath);
            const std::string note = "it has the name of " + std::string(earlier.resolvedPath) +
                                     ", and both would land on one target in " + dest.resolvedPath;
            return report(USER_INPUT_PATH_ERR, "cannot use", source, note.c_str());
        }
    }
    return 0;
}

} // namespace

namespace tevra::utilities {

int look_up_sources(rcComm_t* conn, grixPathInp_t& paths)
{
    for (int i = 0; i < paths.srcCount; ++i) {
        grixPath_t& source = paths.srcPath[i];
        // Only grid sources of unknown state are looked up; local sources keep the status they
        // came with.
        if (!is_local(source) && source.objStatus == STATE_UNKNOWN) {
            if (const int status = getGrixObjType(conn, &source); status < 0) {
                return report(status, "cannot look up", source);
            }
        }
        if (source.objStatus == STATE_MISSING) {
            grixLog(LOG_ERROR, "resolveGrixTarget: srcPath %s does not exist", source.resolvedPath);
            return report(USER_INPUT_PATH_ERR, "cannot use", source,
                          is_local(source) ? "no such file or directory" : "no such data object or collection");
        }
    }
    return 0;
}

int resolve_targets(rcComm_t* conn, grixPathInp_t& paths, int oprType, bool make)
{
    if (!paths.srcPath) {
        grixLog(LOG_ERROR, "resolveGrixTarget: NULL grixPathInp->srcPath input");
        return USER__NULL_INPUT_ERR;
    }
    if (!paths.destPath) {
        grixLog(LOG_ERROR, "resolveGrixTarget: NULL grixPathInp->destPath input");
        return USER__NULL_INPUT_ERR;
    }
    grixPath_t& dest = *paths.destPath;
    if (!is_local(dest) && dest.objStatus == STATE_UNKNOWN) {
        // A destination that cannot be looked up ends the resolution: only
        // "does not exist" lets it go on.
        if (const int status = getGrixObjType(conn, &dest); status < 0) {
            return report(status, "cannot look up", dest);
        }
    }
    // Every source is known, and no two share a target, before anything is
    // made for the first.
    int status = look_up_sources(conn, paths);
    if (status < 0 || (status = refuse_shared_targets(paths, oprType)) < 0) {
        return status;
    }
    const int count = paths.srcCount;
    for (int i = 0; i < count; ++i) {
        grixPath_t& source = paths.srcPath[i];
        grixPath_t& target = paths.targPath[i];
        if (std::strcmp(dest.resolvedPath, "-") == 0 && is_local(dest)) {
            // Only data objects can be written to standard output, and each one's target is a copy
            // of dest typed as a local file.
            if (source.objType != OBJ_DATA) {
                grixLog(LOG_ERROR, "resolveGrixTarget: src %s is the wrong type for dest -", source.resolvedPath);
                return report(USER_INPUT_PATH_ERR, "cannot write to standard output", source,
                              "only data objects can go there");
            }
            copy_record(target, dest);
            target.objType = OBJ_LOCAL_FILE;
        }
        else if (is_file_kind(source.objType)) {
            status = target_of_file(conn, source, dest, target, count);
        }
        else if (is_dir_kind(source.objType)) {
            status = target_of_dir(conn, source, dest, target, count, oprType, make);
        }
        else {
            grixLog(LOG_ERROR, "resolveGrixTarget: cannot handle objType %d for srcPath %s", source.objType,
                    source.resolvedPath);
            return report(USER_INPUT_PATH_ERR, "cannot use", source, "neither a file nor a directory");
        }
        if (status < 0) {
            return status;
        }
    }
    return 0;
}

} // namespace tevra::utilities

extern "C" {

// Returns the new objStatus, or a negative error other than "does not exist". The new stat result
// replaces the old one, which is freed, and the record owns it. A preset kind that does not match
// the catalog's kind, such as a collection path that is really a data object, reads as missing.
int getGrixObjType(rcComm_t* conn, grixPath_t* grixPath)
{
    if (!conn || !grixPath) {
        return USER__NULL_INPUT_ERR;
    }
    dataObjInp_t inp{};
    std::memcpy(inp.objPath, grixPath->resolvedPath, MAX_NAME_LEN);
    // The copy is bounded, so the look-up path is always terminated.
    inp.objPath[MAX_NAME_LEN - 1] = '\0';
    grixObjStat_t* stat = nullptr;
    const int status = rcObjStat(conn, &inp, &stat);
    if (status < 0 || !stat) {
        freePackedStruct(stat, "GrixObjStat_PI", nullptr);
        grixPath->objStatus = STATE_MISSING;
        // A nonnegative status with no stat result also counts as missing instead of as an error.
        if (status == USER_FILE_DOES_NOT_EXIST || status == OBJ_PATH_DOES_NOT_EXIST || status >= 0) {
            return STATE_MISSING;
        }
        grixLogError(LOG_ERROR, status, "rcObjStat of %s failed", grixPath->resolvedPath);
        return status;
    }
    const int preset = grixPath->objType;
    if ((preset == OBJ_COLLECTION && stat->objType != OBJ_COLLECTION) ||
        (preset == OBJ_DATA && stat->objType != OBJ_DATA)) {
        grixPath->objStatus = STATE_MISSING;
    }
    else {
        grixPath->objStatus = stat->objType == OBJ_UNKNOWN ? STATE_MISSING : STATE_PRESENT;
        grixPath->objType = static_cast<objType_t>(stat->objType);
        if (stat->objType == OBJ_DATA) {
            grixPath->fileMode = static_cast<unsigned int>(stat->dataMode);
            grixPath->objSize = stat->objSize;
            tevra::utilities::copy_fitting(grixPath->dataObjId, NAME_LEN, bounded_text(stat->dataId, NAME_LEN));
            tevra::utilities::copy_fitting(grixPath->checksum, NAME_LEN, bounded_text(stat->chksum, NAME_LEN));
        }
    }
    freePackedStruct(grixPath->statResult, "GrixObjStat_PI", nullptr);
    grixPath->statResult = stat;
    return grixPath->objStatus;
}

int resolveGrixTarget(rcComm_t* conn, grixPathInp_t* grixPathInp, int oprType)
{
    if (!grixPathInp) {
        grixLog(LOG_ERROR, "resolveGrixTarget: NULL grixPathInp input");
        return USER__NULL_INPUT_ERR;
    }
    // The public entry point always makes the directories and collections it resolves to.
    return tevra::utilities::resolve_targets(conn, *grixPathInp, oprType, true);
}

int mkColl(rcComm_t* conn, const char* collection)
{
    if (!conn || !collection) {
        return USER__NULL_INPUT_ERR;
    }
    collInp_t inp{};
    // The bound is one past the limit, so a name that is too long reaches copy_path and is refused
    // instead of being cut short.
    if (copy_path(inp.collName, bounded_text(collection, MAX_NAME_LEN + 1)) < 0) {
        return USER_PATH_EXCEEDS_MAX;
    }
    const int status = rcCollCreate(conn, &inp);
    // An existing collection counts as success, so repeated calls for one path do no harm.
    return status == CAT_NAME_EXISTS_AS_COLLECTION ? 0 : status;
}

// Walks up from destColl, prefix by prefix, until a prefix exists or the next one would be no
// longer than startColl, then makes the missing ones outermost first. With start "/z/h" and dest
// "/z/h/a/b", it checks "/z/h/a/b" and "/z/h/a", stops at end 4, and makes "/z/h/a" then
// "/z/h/a/b".
int mkCollR(rcComm_t* conn, const char* startColl, const char* destColl)
{
    if (!conn || !startColl || !destColl) {
        return USER__NULL_INPUT_ERR;
    }
    const std::string dest(bounded_text(destColl, MAX_NAME_LEN));
    const std::size_t start_len = std::strlen(startColl);
    std::vector<std::size_t> missing; // ends of the prefixes to make, innermost first
    for (std::size_t end = dest.size(); end > start_len && end != std::string::npos && end > 0;) {
        grixPath_t prefix{};
        prefix.objType = OBJ_COLLECTION;
        copy_path(prefix.resolvedPath, dest.substr(0, end));
        const int status = getGrixObjType(conn, &prefix);
        // This releases the stat result that getGrixObjType stored in the temporary record.
        clearGrixPath(&prefix);
        if (status < 0) {
            return status;
        }
        if (status == STATE_PRESENT) {
            break;
        }
        missing.push_back(end);
        // With no earlier "/", rfind gives npos and the loop ends.
        end = dest.rfind('/', end - 1);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::string collection = dest.substr(0, *it);
        const int status = mkColl(conn, collection.c_str());
        if (status < 0) {
            grixLog(LOG_NOTICE, "mkCollR: mkdir failed for %s, status =%d", collection.c_str(), status);
            return status;
        }
    }
    return 0;
}

} // extern "C"
