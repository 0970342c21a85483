// The consistency check behind vfsck: local files (a server's storage seen
// locally) against the data objects registered for them.
#include <tevra/grid_utils.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>

#include <tevra/checksum.h>
#include <tevra/client_api.h>
#include <tevra/error_codes.h>
#include <tevra/error_name.h>
#include <tevra/failure_report.h>
#include <tevra/file_ops.h>
#include <tevra/gen_query.h>
#include <tevra/log.h>
#include <tevra/query_columns.h>

#include "filesystem/query_condition.hpp"

namespace query = tevra::query;

namespace {

// The column's values lie in rows of fixed width len, so row 2 with len 256 starts at offset 512;
// strnlen stops at the cell's end when the cell holds no terminator. An absent column, a row at or
// past rowCnt, or a width that is not positive gives an empty string.
std::string column_text(genQueryOut_t* out, int column, int row)
{
    sqlResult_t* result = getSqlResultByInx(out, column);
    if (!result || !result->value || row >= out->rowCnt || result->len <= 0) {
        return {};
    }
    const char* text = result->value + static_cast<size_t>(row) * static_cast<size_t>(result->len);
    return std::string(text, strnlen(text, static_cast<size_t>(result->len)));
}

// The condition "='value'", with value escaped.
std::string is(const std::string& value) { return "=" + query::quoted(value); }

// The form of a local path the catalog records physical paths in: absolute
// and without "." or ".." elements or a trailing "/". A relative path is
// taken from the working directory.
std::string absolute_local(const char* path)
{
    // The error_code form of absolute reports failure instead of throwing; the path is then
    // returned as given.
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    if (failed) {
        return path;
    }
    // Example: "./a/../b/" with working directory /home/u normalises to "/home/u/b/", and the loop
    // drops the slash to "/home/u/b"; the size check keeps "/" itself intact.
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// A CORRUPTION line's failure, for the program's one line per failure:
// the object, and the file with what is wrong with it.
void report_corruption(int status, const char* file, const std::string& collection, const std::string& name,
                       const std::string& what_is_wrong)
{
    const std::string object = collection + "/" + name;
    const std::string why = std::string(file) + " " + what_is_wrong;
    // The object's grid path goes in as the grid path and the file as the local path, and the note
    // repeats the file name before what is wrong.
    grixReportFailure(status, "corrupt replica of", object.c_str(), file, why.c_str());
}

bool is_symlink(const char* path)
{
    struct stat st {};
    // lstat examines the link itself rather than its target; a path that cannot be examined counts
    // as no link.
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// True when one of the two paths lies inside the other (or they are equal),
// by whole elements: /data/vault2 is not inside /data/vault.
bool nested(const std::string& a, const std::string& b)
{
    // Example: "/data/vault" and "/data/vault/x" share the prefix and the next character of the
    // longer is '/', so true. "/data/vault" and "/data/vault2" share it too, but the next
    // character is '2', so false. A shorter path ending in '/', such as "/", matches any path it
    // prefixes, and an empty one never matches.
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    return !shorter.empty() && longer.compare(0, shorter.size(), shorter) == 0 &&
           (longer.size() == shorter.size() || shorter.back() == '/' || longer[shorter.size()] == '/');
}

// Runs check on path when it is a file, else on every file of the
// directory (and with -r of its sub-directories), passing over symbolic
// links. Returns the first non-zero result.
int walk_local_files(const char* path, const grixArguments_t* options, const char* util,
                     const std::function<int(const char*)>& check)
{
    struct stat st {};
    // A link given as the path is passed over, not followed, and a path that cannot be examined is
    // skipped silently with 0.
    if (::lstat(path, &st) != 0 || S_ISLNK(st.st_mode)) {
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A non-directory path is checked directly, which is how a single file given on the
        // command line reaches check.
        return check(path);
    }
    DIR* dir = ::opendir(path);
    // An unreadable directory is logged and yields 0, so the walk's result does not show it.
    if (!dir) {
        if (errno == EACCES) {
            grixLog(LOG_ERROR, "Permission denied: \"%s\"", path);
        }
        else {
            grixLog(LOG_ERROR, "%s: %s", util, std::strerror(errno));
        }
        return 0;
    }
    // first holds the first non-zero status; later files are still checked after a failure.
    int first = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const std::string child = std::string(path) + "/" + entry->d_name;
        struct stat cs {};
        // Children that cannot be examined and links are skipped, and sub-directories are skipped
        // unless recursive is set; every other entry reaches check through the recursive call.
        if (::lstat(child.c_str(), &cs) != 0 || S_ISLNK(cs.st_mode) ||
            (S_ISDIR(cs.st_mode) && !(options && options->recursive))) {
            continue;
        }
        const int status = walk_local_files(child.c_str(), options, util, check);
        if (status != 0 && first == 0) {
            first = status;
        }
    }
    ::closedir(dir);
    return first;
}

} // namespace

extern "C" {

int checkIsMount(rcComm_t* conn, const char* localDir)
{
    genQueryInp_t input{};
    genQueryOut_t* output = nullptr;
    // Selects the info1 value of each collection typed "mountPoint" and compares it as a local
    // path with localDir. nested catches both a checked directory inside a mount and a mount
    // inside the checked directory.
    addInxIval(&input.selectInp, COL_COLL_INFO1, 1);
    addInxVal(&input.sqlCondInp, COL_COLL_TYPE, is("mountPoint").c_str());
    input.maxRows = 256;
    const int status = rcGenQuery(conn, &input, &output);
    int result = 0;
    // The loop stops at the first nested mount and returns -1; a query that fails or finds no rows
    // leaves the result at 0.
    for (int row = 0; status >= 0 && output && row < output->rowCnt && result == 0; ++row) {
        const std::string mounted = column_text(output, COL_COLL_INFO1, row);
        if (!mounted.empty() && nested(mounted, localDir)) {
            result = -1;
        }
    }
    freeGenQueryOut(&output);
    clearGenQueryInp(&input);
    return result;
}

int chkObjConsistency(rcComm_t* conn, grixArguments_t* options, const char* inpPath,
                      SetGenQueryInpFromPhysicalPath queryBuilder, const char* hostname)
{
    // A symbolic link is not checked and counts as consistent.
    if (is_symlink(inpPath)) {
        return 0;
    }
    genQueryInp_t input{};
    genQueryOut_t* output = nullptr;
    // The values below are read by position: sqlResult[0] to [3] must be name, collection, size
    // and checksum. setGenQueryInpFromPhysicalPath selects them in that order, and any other
    // builder must do the same.
    queryBuilder(&input, inpPath, hostname);
    int status = rcGenQuery(conn, &input, &output);
    // The ERROR line is printed even for a file that simply has no registered object.
    if (status < 0 || !output || output->rowCnt <= 0) {
        std::printf("ERROR chkObjConsistency: rcGenQuery failed: status [%d] genQueryOut [%p] file [%s]\n", status,
                    static_cast<void*>(output), inpPath);
        freeGenQueryOut(&output);
        clearGenQueryInp(&input);
        // An unregistered file is no inconsistency; a query that failed is
        // no proof of consistency.
        return status < 0 && status != CAT_NO_ROWS_FOUND ? status : 0;
    }
    // Only row 0 is used, so when several rows match the path on the host, only the first is
    // compared.
    const std::string name = column_text(output, output->sqlResult[0].attriInx, 0);
    const std::string collection = column_text(output, output->sqlResult[1].attriInx, 0);
    const std::string size_text = column_text(output, output->sqlResult[2].attriInx, 0);
    const std::string checksum = column_text(output, output->sqlResult[3].attriInx, 0);
    int result = 0;
    int64_t object_size = 0;
    // stoll throws on empty or non-numeric text and on values out of range, and the used check
    // rejects text like "12abc" that stoll would read as 12. Every parse failure becomes
    // SYS_HEADER_READ_LEN_ERR, and neither size nor checksum is then compared.
    try {
        size_t used = 0;
        object_size = std::stoll(size_text, &used);
        if (used != size_text.size()) {
            throw std::invalid_argument("trailing characters");
        }
    }
    catch (const std::exception& e) {
        std::fprintf(stderr, "ERROR: could not parse object size into integer [exception => %s, path => %s].\n",
                     e.what(), inpPath);
        result = SYS_HEADER_READ_LEN_ERR;
    }
    struct stat st {};
    // Example: a local file of 100 bytes against an object of 120 prints a CORRUPTION line and
    // reports "holds 100 bytes, the object 120". A file that stat cannot read is not compared and
    // leaves the result at 0.
    if (result == 0 && ::stat(inpPath, &st) == 0 && static_cast<int64_t>(st.st_size) != object_size) {
        std::printf("CORRUPTION: local file [%s] size [%jd] not consistent with Tevra object [%s/%s] size [%jd].\n",
                    inpPath, static_cast<intmax_t>(st.st_size), collection.c_str(), name.c_str(),
                    static_cast<intmax_t>(object_size));
        result = SYS_HEADER_READ_LEN_ERR;
        report_corruption(result, inpPath, collection, name,
                          "holds " + std::to_string(st.st_size) + " bytes, the object " + std::to_string(object_size));
    }
    else if (result == 0 && options && options->verifyChksumFlag) {
        if (checksum.empty()) {
            std::printf("WARNING: checksum not available for Tevra object [%s/%s], no checksum comparison possible "
                        "with local file [%s] .\n",
                        collection.c_str(), name.c_str(), inpPath);
        }
        else {
            // computed receives the local file's checksum from verifyChksumLocFile; nothing here
            // reads it afterwards.
            char computed[NAME_LEN] = {};
            const int verified = verifyChksumLocFile(inpPath, checksum.c_str(), computed);
            if (verified == USER_CHKSUM_MISMATCH) {
                std::printf("CORRUPTION: local file [%s] checksum not consistent with Tevra object [%s/%s] "
                            "checksum.\n",
                            inpPath, collection.c_str(), name.c_str());
                result = USER_CHKSUM_MISMATCH; // what was found is reported, not passed over
                report_corruption(result, inpPath, collection, name, "does not match the object's checksum");
            }
            else if (verified < 0) {
                std::printf("ERROR chkObjConsistency: verifyChksumLocFile failed: status [%d] file [%s] objPath [%s] "
                            "objName [%s] objChksum [%s]\n",
                            verified, inpPath, collection.c_str(), name.c_str(), checksum.c_str());
            }
        }
    }
    freeGenQueryOut(&output);
    clearGenQueryInp(&input);
    return result;
}

int setGenQueryInpFromPhysicalPath(genQueryInp_t* genQueryInp, const char* physicalPath, const char* hostName)
{
    // Each of the three inputs is required; nothing is written to genQueryInp when one is null.
    if (!genQueryInp || !physicalPath || !hostName) {
        return USER__NULL_INPUT_ERR;
    }
    *genQueryInp = genQueryInp_t{};
    // The order here is the order chkObjConsistency reads the results in: name, collection, size,
    // checksum.
    for (const int column : {COL_DATA_NAME, COL_COLL_NAME, COL_DATA_SIZE, COL_D_DATA_CHECKSUM}) {
        addInxIval(&genQueryInp->selectInp, column, 1);
    }
    // Both conditions are exact matches: the stored physical path must equal the given path, and
    // the replica's location must equal the host name.
    addInxVal(&genQueryInp->sqlCondInp, COL_D_DATA_PATH, is(physicalPath).c_str());
    addInxVal(&genQueryInp->sqlCondInp, COL_R_LOC, is(hostName).c_str());
    genQueryInp->maxRows = 10;
    return 0;
}

int fsckObjDir(rcComm_t* conn, grixArguments_t* options, const char* inpPath,
               SetGenQueryInpFromPhysicalPath queryBuilder, const char* hostname)
{
    // Each file reached is checked with the same connection, options, builder and host; the walk
    // returns the first non-zero result, and the remaining files are still checked.
    return walk_local_files(inpPath, options, "fsckObjDir", [&](const char* file) {
        return chkObjConsistency(conn, options, file, queryBuilder, hostname);
    });
}

int fsckObj(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths,
            SetGenQueryInpFromPhysicalPath queryBuilder, const char* hostname)
{
    if (!conn || !paths || !queryBuilder) {
        return USER__NULL_INPUT_ERR;
    }
    // Exactly one source is accepted; the count is logged as given when it differs.
    if (paths->srcCount != 1) {
        grixLog(LOG_ERROR, "fsckObj: gave %i input source path, should give one and only one", paths->srcCount);
        return USER_INPUT_PATH_ERR;
    }
    const char* given = paths->srcPath[0].resolvedPath;
    struct stat st {};
    // lstat lets a link that points nowhere still count as existing; a link given here is then
    // passed over with 0.
    if (::lstat(given, &st) != 0) {
        grixLog(LOG_ERROR, "fsckObj: %s does not exist", given);
        return USER_INPUT_PATH_ERR;
    }
    if (S_ISLNK(st.st_mode)) {
        return 0;
    }
    // Matched as the catalog records it, or a relative path would match
    // nothing and every file would pass.
    const std::string path = absolute_local(given);
    // The limit applies to the absolute form, so a short relative path can fail once it is
    // expanded. Example: 1024 characters or more gives USER_STRLEN_TOOLONG.
    if (path.size() >= 1024) {
        grixLog(LOG_ERROR, "Path %s is longer than %ju characters in fsckObj", path.c_str(), uintmax_t{1024});
        return USER_STRLEN_TOOLONG;
    }
    // Only directories are checked against mounts; a single file is checked whatever directory it
    // lies in.
    if (S_ISDIR(st.st_mode)) {
        if (const int mounted = checkIsMount(conn, path.c_str()); mounted != 0) {
            grixLog(LOG_ERROR,
                    "The directory %s or one of its subdirectories to be checked is declared as being used for a "
                    "mounted collection: abort!",
                    path.c_str());
            return mounted;
        }
    }
    // A single file also goes through fsckObjDir, since the walk runs check directly on a
    // non-directory.
    return fsckObjDir(conn, options, path.c_str(), queryBuilder, hostname);
}

int chkObjExist(rcComm_t* conn, const char* inpPath, const char* hostname)
{
    genQueryInp_t input{};
    genQueryOut_t* output = nullptr;
    // Only whether a row exists matters, so the object's id is the one column selected.
    addInxIval(&input.selectInp, COL_D_DATA_ID, 1);
    addInxVal(&input.sqlCondInp, COL_D_DATA_PATH, is(inpPath).c_str());
    const std::string host = hostname ? hostname : "";
    // The location matches the host name exactly or as a prefix, so "srv1" also matches a location
    // such as "srv1.lan"; like_literal is applied to the host text before the % is appended.
    const std::string on_host = "like " + query::quoted(query::like_literal(host) + "%") + " || " + is(host);
    addInxVal(&input.sqlCondInp, COL_R_LOC, on_host.c_str());
    input.maxRows = 10;
    const int status = rcGenQuery(conn, &input, &output);
    // Only an empty result is reported as unregistered. The status is returned unchanged, so
    // CAT_NO_ROWS_FOUND becomes the walk's first non-zero result, and other errors pass through
    // without a message.
    if (status == CAT_NO_ROWS_FOUND) {
        std::printf("%s is not registered in Tevra\n", inpPath);
        grixReportFailure(status, "not registered:", nullptr, inpPath, "no replica on this host is stored in it");
    }
    freeGenQueryOut(&output);
    clearGenQueryInp(&input);
    return status;
}

int scanObjDir(rcComm_t* conn, grixArguments_t* options, const char* inpPath, const char* hostname)
{
    // One unregistered file is enough to make the scan return CAT_NO_ROWS_FOUND; every file is
    // still looked at.
    return walk_local_files(inpPath, options, "scanObjDir",
                            [&](const char* file) { return chkObjExist(conn, file, hostname); });
}

int statPhysFile(rcComm_t* conn, genQueryOut_t* genQueryOut2)
{
    // One first-seen status is kept per kind and returned by priority: privilege, then missing,
    // then other. Example: row 1 missing and row 2 refused for privilege returns SYS_NO_API_PRIV.
    int privilege = 0;
    int missing = 0;
    int other = 0;
    for (int row = 0; genQueryOut2 && row < genQueryOut2->rowCnt; ++row) {
        // Every column is checked on each row, and a missing one returns -1 at once, discarding
        // statuses already gathered.
        for (const int column : {COL_D_DATA_PATH, COL_DATA_SIZE, COL_R_LOC, COL_R_ZONE_NAME, COL_DATA_NAME,
                                 COL_COLL_NAME, COL_D_RESC_ID}) {
            if (!getSqlResultByInx(genQueryOut2, column)) {
                grixLog(LOG_ERROR, "getSqlResultByInx returned null in statPhysFile.");
                return -1;
            }
        }
        const std::string physical = column_text(genQueryOut2, COL_D_DATA_PATH, row);
        const std::string host = column_text(genQueryOut2, COL_R_LOC, row);
        const std::string collection = column_text(genQueryOut2, COL_COLL_NAME, row);
        const std::string name = column_text(genQueryOut2, COL_DATA_NAME, row);
        fileStatInp_t input{};
        // snprintf cuts each text to its field's size and always terminates it.
        std::snprintf(input.addr.hostAddr, sizeof input.addr.hostAddr, "%s", host.c_str());
        std::snprintf(input.addr.zoneName, sizeof input.addr.zoneName, "%s",
                      column_text(genQueryOut2, COL_R_ZONE_NAME, row).c_str());
        std::snprintf(input.fileName, sizeof input.fileName, "%s", physical.c_str());
        std::snprintf(input.objPath, sizeof input.objPath, "%s/%s", collection.c_str(), name.c_str());
        // strtoll gives 0 for text it cannot parse, including an empty cell.
        input.rescId = std::strtoll(column_text(genQueryOut2, COL_D_RESC_ID, row).c_str(), nullptr, 10);
        grixStat_t* stat = nullptr;
        const int status = rcFileStat(conn, &input, &stat);
        // Only the status is used; the stat result is freed at once, and free on null does
        // nothing.
        std::free(stat);
        if (status == SYS_NO_API_PRIV) {
            std::printf("User must be a grixadmin to scan Tevra data objects.\n");
            privilege = privilege ? privilege : status;
        }
        else if (status < 0 && getTevraErrno(status) == UNIX_FILE_STAT_ERR) {
            std::printf("Physical file %s on server %s is missing, corresponding to Tevra object %s/%s\n",
                        physical.c_str(), host.c_str(), collection.c_str(), name.c_str());
            missing = missing ? missing : status;
        }
        else if (status < 0) {
            other = other ? other : status;
        }
    }
    return privilege ? privilege : missing ? missing : other;
}

int scanObjCol(rcComm_t* conn, grixArguments_t* options, const char* inpPath)
{
    const std::string path = inpPath ? inpPath : "";
    // Example: "/zone/home/a" splits into "/zone/home" and "a"; "/a" into "/" and "a"; "a" with no
    // slash into "" and "a".
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash == std::string::npos ? 0 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    genQueryInp_t first{};
    genQueryOut_t* first_out = nullptr;
    addInxIval(&first.selectInp, COL_COLL_ID, 1);
    addInxVal(&first.sqlCondInp, COL_COLL_NAME, is(parent).c_str());
    addInxVal(&first.sqlCondInp, COL_DATA_NAME, is(name).c_str());
    first.maxRows = 10;
    // Any non-negative status counts as an object, so a failed query, including one with no rows,
    // makes the path be treated as a collection.
    const bool is_object = rcGenQuery(conn, &first, &first_out) >= 0;
    freeGenQueryOut(&first_out);
    clearGenQueryInp(&first);

    genQueryInp_t input{};
    genQueryOut_t* output = nullptr;
    for (const int column : {COL_D_DATA_PATH, COL_DATA_SIZE, COL_R_LOC, COL_R_ZONE_NAME, COL_DATA_NAME, COL_COLL_NAME,
                             COL_D_RESC_ID}) {
        addInxIval(&input.selectInp, column, 1);
    }
    // An object selects its own replicas; with recursive set, every collection whose name starts
    // with path; otherwise only the objects directly in the collection path.
    if (is_object) {
        addInxVal(&input.sqlCondInp, COL_COLL_NAME, is(parent).c_str());
        addInxVal(&input.sqlCondInp, COL_DATA_NAME, is(name).c_str());
    }
    else if (options && options->recursive) {
        const std::string below = "like " + query::quoted(query::like_literal(path) + "%");
        addInxVal(&input.sqlCondInp, COL_COLL_NAME, below.c_str());
    }
    else {
        addInxVal(&input.sqlCondInp, COL_COLL_NAME, is(path).c_str());
    }
    input.maxRows = 256;
    int status = rcGenQuery(conn, &input, &output);
    if (status < 0) {
        std::printf("Could not find the requested data object or collection in Tevra.\n");
    }
    else {
        status = statPhysFile(conn, output);
        int found = status;
        // Further pages are fetched only while pages have no errors or only missing files; a
        // privilege or other error stops the paging.
        while ((status == 0 || getTevraErrno(status) == UNIX_FILE_STAT_ERR) && output && output->continueInx > 0) {
            input.continueInx = output->continueInx;
            freeGenQueryOut(&output);
            if ((status = rcGenQuery(conn, &input, &output)) < 0) {
                break;
            }
            status = statPhysFile(conn, output);
            // found keeps the first non-zero result over all pages, so a missing file on page 1 is
            // not hidden by a clean page 2.
            found = found ? found : status;
        }
        // Example: found 0 and a continuation query ending with CAT_NO_ROWS_FOUND gives 0; found 0
        // and another failing continuation returns that failure.
        status = found ? found : (status == CAT_NO_ROWS_FOUND ? 0 : status);
    }
    freeGenQueryOut(&output);
    clearGenQueryInp(&input);
    return status;
}

int scanObj(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths, const char* hostname)
{
    if (!conn || !paths) {
        return USER__NULL_INPUT_ERR;
    }
    if (paths->srcCount != 1) {
        grixLog(LOG_ERROR, "scanObj: gave %i input source path, should give one and only one", paths->srcCount);
        return USER_INPUT_PATH_ERR;
    }
    grixPath_t& source = paths->srcPath[0];
    // A local file or directory is checked for registration in the grid; a grid path has the
    // physical files of its replicas examined.
    if (source.objType == OBJ_LOCAL_FILE || source.objType == OBJ_LOCAL_DIR) {
        struct stat st {};
        if (::lstat(source.resolvedPath, &st) != 0) {
            grixLog(LOG_ERROR, "scanObj: %s does not exist", source.resolvedPath);
            return USER_INPUT_PATH_ERR;
        }
        if (S_ISLNK(st.st_mode)) {
            return 0;
        }
        // Made absolute, as in fsckObj, so that it matches the physical paths the catalog records.
        const std::string path = absolute_local(source.resolvedPath);
        if (S_ISDIR(st.st_mode)) {
            if (const int mounted = checkIsMount(conn, path.c_str()); mounted != 0) {
                grixLog(LOG_ERROR,
                        "The directory %s or one of its subdirectories to be scanned is declared as being used for a "
                        "mounted collection: abort!",
                        path.c_str());
                return mounted;
            }
        }
        return scanObjDir(conn, options, path.c_str(), hostname);
    }
    if (source.objType == OBJ_UNKNOWN || source.objType == OBJ_COLLECTION || source.objType == OBJ_DATA) {
        return scanObjCol(conn, options, source.resolvedPath);
    }
    grixLog(LOG_ERROR, "scanObj: %s does not exist", source.resolvedPath);
    return USER_INPUT_PATH_ERR;
}

} // extern "C"
