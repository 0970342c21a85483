// The consistency check behind vfsck: local files (a server's storage seen
// locally) against the data objects registered for them.
#include <tevra/grid_utils.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

#include <tevra/checksum.h>
#include <tevra/client_api.h>
#include <tevra/error_codes.h>
#include <tevra/gen_query.h>
#include <tevra/log.h>
#include <tevra/query_columns.h>

namespace {

std::string column_text(genQueryOut_t* out, int column, int row)
{
    sqlResult_t* result = getSqlResultByInx(out, column);
    if (!result || !result->value || row >= out->rowCnt || result->len <= 0) {
        return {};
    }
    const char* text = result->value + static_cast<size_t>(row) * static_cast<size_t>(result->len);
    return std::string(text, strnlen(text, static_cast<size_t>(result->len)));
}

bool is_symlink(const char* path)
{
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// True when one of the two paths lies inside the other (or they are equal),
// by whole elements: /data/vault2 is not inside /data/vault.
bool nested(const std::string& a, const std::string& b)
{
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    return !shorter.empty() && longer.compare(0, shorter.size(), shorter) == 0 &&
           (longer.size() == shorter.size() || shorter.back() == '/' || longer[shorter.size()] == '/');
}

} // namespace

extern "C" {

int checkIsMount(rcComm_t* conn, const char* localDir)
{
    genQueryInp_t input{};
    genQueryOut_t* output = nullptr;
    addInxIval(&input.selectInp, COL_COLL_INFO1, 1);
    addInxVal(&input.sqlCondInp, COL_COLL_TYPE, "='mountPoint'");
    input.maxRows = 256;
    const int status = rcGenQuery(conn, &input, &output);
    int result = 0;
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
    if (is_symlink(inpPath)) {
        return 0;
    }
    genQueryInp_t input{};
    genQueryOut_t* output = nullptr;
    queryBuilder(&input, inpPath, hostname);
    int status = rcGenQuery(conn, &input, &output);
    if (status < 0 || !output || output->rowCnt <= 0) {
        std::printf("ERROR chkObjConsistency: rcGenQuery failed: status [%d] genQueryOut [%p] file [%s]\n", status,
                    static_cast<void*>(output), inpPath);
        freeGenQueryOut(&output);
        clearGenQueryInp(&input);
        // An unregistered file is no inconsistency; a query that failed is
        // no proof of consistency.
        return status < 0 && status != CAT_NO_ROWS_FOUND ? status : 0;
    }
    const std::string name = column_text(output, output->sqlResult[0].attriInx, 0);
    const std::string collection = column_text(output, output->sqlResult[1].attriInx, 0);
    const std::string size_text = column_text(output, output->sqlResult[2].attriInx, 0);
    const std::string checksum = column_text(output, output->sqlResult[3].attriInx, 0);
    int result = 0;
    int64_t object_size = 0;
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
    if (result == 0 && ::stat(inpPath, &st) == 0 && static_cast<int64_t>(st.st_size) != object_size) {
        std::printf("CORRUPTION: local file [%s] size [%jd] not consistent with Tevra object [%s/%s] size [%jd].\n",
                    inpPath, static_cast<intmax_t>(st.st_size), collection.c_str(), name.c_str(),
                    static_cast<intmax_t>(object_size));
        result = SYS_HEADER_READ_LEN_ERR;
    }
    else if (result == 0 && options && options->verifyChksumFlag) {
        if (checksum.empty()) {
            std::printf("WARNING: checksum not available for Tevra object [%s/%s], no checksum comparison possible "
                        "with local file [%s] .\n",
                        collection.c_str(), name.c_str(), inpPath);
        }
        else {
            char computed[NAME_LEN] = {};
            const int verified = verifyChksumLocFile(inpPath, checksum.c_str(), computed);
            if (verified == USER_CHKSUM_MISMATCH) {
                std::printf("CORRUPTION: local file [%s] checksum not consistent with Tevra object [%s/%s] "
                            "checksum.\n",
                            inpPath, collection.c_str(), name.c_str());
                result = USER_CHKSUM_MISMATCH; // what was found is reported, not passed over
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

int fsckObjDir(rcComm_t* conn, grixArguments_t* options, const char* inpPath,
               SetGenQueryInpFromPhysicalPath queryBuilder, const char* hostname)
{
    struct stat st {};
    if (::lstat(inpPath, &st) != 0 || S_ISLNK(st.st_mode)) {
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        return chkObjConsistency(conn, options, inpPath, queryBuilder, hostname);
    }
    DIR* dir = ::opendir(inpPath);
    if (!dir) {
        if (errno == EACCES) {
            grixLog(LOG_ERROR, "Permission denied: \"%s\"", inpPath);
        }
        return 0;
    }
    int first = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const std::string child = std::string(inpPath) + "/" + entry->d_name;
        struct stat cs {};
        if (::lstat(child.c_str(), &cs) != 0 || S_ISLNK(cs.st_mode) ||
            (S_ISDIR(cs.st_mode) && !(options && options->recursive))) {
            continue;
        }
        const int status = S_ISDIR(cs.st_mode) ? fsckObjDir(conn, options, child.c_str(), queryBuilder, hostname)
                                               : chkObjConsistency(conn, options, child.c_str(), queryBuilder,
                                                                   hostname);
        if (status != 0 && first == 0) {
            first = status;
        }
    }
    ::closedir(dir);
    return first;
}

int fsckObj(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths,
            SetGenQueryInpFromPhysicalPath queryBuilder, const char* hostname)
{
    if (!conn || !paths || !queryBuilder) {
        return USER__NULL_INPUT_ERR;
    }
    if (paths->srcCount != 1) {
        grixLog(LOG_ERROR, "fsckObj: gave %i input source path, should give one and only one", paths->srcCount);
        return USER_INPUT_PATH_ERR;
    }
    std::string path = paths->srcPath[0].resolvedPath;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        grixLog(LOG_ERROR, "fsckObj: %s does not exist", path.c_str());
        return USER_INPUT_PATH_ERR;
    }
    if (S_ISLNK(st.st_mode)) {
        return 0;
    }
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (path.size() >= 1024) {
        grixLog(LOG_ERROR, "Path %s is longer than %ju characters in fsckObj", path.c_str(), uintmax_t{1024});
        return USER_STRLEN_TOOLONG;
    }
    if (S_ISDIR(st.st_mode)) {
        if (const int mounted = checkIsMount(conn, path.c_str()); mounted != 0) {
            grixLog(LOG_ERROR,
                    "The directory %s or one of its subdirectories to be checked is declared as being used for a "
                    "mounted collection: abort!",
                    path.c_str());
            return mounted;
        }
    }
    return fsckObjDir(conn, options, path.c_str(), queryBuilder, hostname);
}

} // extern "C"
