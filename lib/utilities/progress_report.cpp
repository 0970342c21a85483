// Timing lines, "no sync required" lines, the progress report and the totals
// counted before a run.
#include <tevra/progress_report.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <tevra/collection_reader.h>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/local_walk.hpp>
#include <tevra/log.h>
#include <tevra/runtime_util.h>
#include <tevra/string_util.h>
#include <tevra/target_resolution.h>

#include "object_progress.hpp"
#include "utility_common.hpp"

namespace {

// Sizes are binary, MiB, as in the progress line of the programs.
constexpr double bytes_per_mb = 1048576.0;

// The last element of path into name; false (logged with format) when the
// path has no "/".
bool last_element(const char* path, std::string& name, const char* format)
{
    char dir[MAX_NAME_LEN];
    char file[MAX_NAME_LEN];
    // splitPathByKey writes the two parts into fixed MAX_NAME_LEN buffers, and the file part
    // becomes name.
    const int status = splitPathByKey(path, dir, sizeof dir, file, sizeof file, '/');
    if (status < 0) {
        grixLog(LOG_NOTICE, format, path ? path : "", status);
        return false;
    }
    name = file;
    return true;
}

// A total <= 0 yields 0 rather than dividing by it. Example: percent(3, 4) is 75.
double percent(double done, double total) { return total > 0 ? done / total * 100.0 : 0.0; }

} // namespace

extern "C" {

float elapsedSeconds(const struct timeval* startTime, const struct timeval* endTime)
{
    if (!startTime || !endTime) {
        return 0.0f;
    }
    long seconds = static_cast<long>(endTime->tv_sec - startTime->tv_sec);
    long micros = static_cast<long>(endTime->tv_usec - startTime->tv_usec);
    // Borrows a second when the microseconds go negative. Example: start 1.900000 and end 3.100000
    // give 2 s and -800000 us, then 1 s and 200000 us, so 1.2.
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    return static_cast<float>(seconds) + static_cast<float>(micros) / 1000000.0f;
}

int printTiming(rcComm_t* conn, const char* objPath, int64_t size, const char* localFile,
                const struct timeval* startTime, const struct timeval* endTime)
{
    std::string name;
    if (!last_element(objPath, name, "printTiming: splitPathByKey for %s error, status = %d")) {
        return SYS_INVALID_FILE_PATH;
    }
    const float seconds = elapsedSeconds(startTime, endTime);
    // A negative size means unknown, so the local file's size is tried before giving up.
    if (size < 0 && localFile) {
        size = getFileSize(localFile);
    }
    // If the size is still unknown, only the time is printed.
    if (size < 0) {
        std::printf("   %-25.25s  %.3f sec\n", name.c_str(), seconds);
        return 0;
    }
    // MiB and the rate stay 0 for an empty file or zero elapsed time. Example: 10485760 bytes in 2
    // s print 10.000 MiB and 5.000 MiB/s. Names are cut to 25 characters by %-25.25s.
    const float mb = size > 0 ? static_cast<float>(static_cast<double>(size) / bytes_per_mb) : 0.0f;
    const float rate = size > 0 && seconds > 0 ? mb / seconds : 0.0f;
    std::printf("   %-25.25s  %10.3f MiB | %.3f sec | %d thr | %6.3f MiB/s\n", name.c_str(), mb, seconds,
                conn ? conn->transStat.numThreads : 0, rate);
    return 0;
}

int printTime(const char* path, const struct timeval* startTime, const struct timeval* endTime)
{
    std::string name;
    if (!last_element(path, name, "printTime: splitPathByKey for %s error, status = %d")) {
        return SYS_INVALID_FILE_PATH;
    }
    std::printf("   %-25.25s  %.3f sec\n", name.c_str(), elapsedSeconds(startTime, endTime));
    return 0;
}

int printNoSync(const char* path, int64_t size, const char* reason)
{
    std::string name;
    char dir[MAX_NAME_LEN];
    char file[MAX_NAME_LEN];
    // Unlike printTiming, a path that cannot be split is printed whole, and the call still returns
    // 0.
    name = splitPathByKey(path, dir, sizeof dir, file, sizeof file, '/') >= 0 ? file : (path ? path : "");
    const double mb = size > 0 ? static_cast<double>(size) / bytes_per_mb : 0.0;
    std::printf("   %-25.25s  %10.3f MiB --- %s no sync required \n", name.c_str(), mb, reason ? reason : "");
    return 0;
}

// Prints progress for the GUI callback. Flag 0 prints the totals line and the "Processing" line
// for the file just started, flag 1 prints the current file's own progress, and any other flag
// prints nothing. Always returns nullptr.
void* vCommandProgStat(operProgress_t* progress)
{
    if (!progress) {
        return nullptr;
    }
    // Forces a terminator so that the copy into name stops inside the buffer.
    progress->curFileName[MAX_NAME_LEN - 1] = '\0';
    std::string name = progress->curFileName;
    // Only names containing "/" are split, because last_element fails on a bare name.
    if (name.find('/') != std::string::npos &&
        !last_element(progress->curFileName, name, "vCommandProgStat: splitPathByKey for %s error, status = %d")) {
        return nullptr;
    }
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char when[TIME_LEN] = "";
    getLocalTimeStr(&local, when);
    if (progress->flag == 0) {
        std::printf("%-lld/%-lld - %5.2f%% of files done   ", static_cast<long long>(progress->totalNumFilesDone),
                    static_cast<long long>(progress->totalNumFiles),
                    percent(static_cast<double>(progress->totalNumFilesDone),
                            static_cast<double>(progress->totalNumFiles)));
        std::printf("%-.3f/%-.3f MiB - %5.2f%% of file sizes done\n",
                    static_cast<double>(progress->totalFileSizeDone) / bytes_per_mb,
                    static_cast<double>(progress->totalFileSize) / bytes_per_mb,
                    percent(static_cast<double>(progress->totalFileSizeDone),
                            static_cast<double>(progress->totalFileSize)));
        std::printf("Processing %s - %-.3f MiB   %s\n", name.c_str(),
                    static_cast<double>(progress->curFileSize) / bytes_per_mb, when);
    }
    else if (progress->flag == 1) {
        // A file of size 0 is 0 % done until it is finished, never NaN.
        std::printf("%s - %-.3f/%-.3f MiB - %5.2f%% done   %s\n", name.c_str(),
                    static_cast<double>(progress->curFileSizeDone) / bytes_per_mb,
                    static_cast<double>(progress->curFileSize) / bytes_per_mb,
                    percent(static_cast<double>(progress->curFileSizeDone),
                            static_cast<double>(progress->curFileSize)),
                    when);
        // Flag 2 marks the file finished, so later calls print nothing more for it until a new
        // file sets flag 0.
        if (progress->curFileSizeDone == progress->curFileSize) {
            progress->flag = 2;
        }
    }
    return nullptr;
}

// Adds to the totals already in progress without resetting them, so callers reset first. Negative
// sizes count as 0.
int getCollSizeForProgStat(rcComm_t* conn, const char* collection, operProgress_t* progress)
{
    if (!conn || !collection || !progress) {
        return USER__NULL_INPUT_ERR;
    }
    collHandle_t handle{};
    int status = rclOpenCollection(conn, collection, FLAG_RECURSIVE, &handle);
    if (status < 0) {
        grixLog(LOG_ERROR, "getCollSizeForProgStat: rclOpenCollection of %s error. status = %d", collection, status);
        return status;
    }
    collEnt_t entry{};
    // The loop ends on the first negative status. CAT_NO_ROWS_FOUND, which ends the listing, is
    // turned into 0 on return.
    while ((status = rclReadCollection(conn, &handle, &entry)) >= 0) {
        if (entry.objType == OBJ_DATA) {
            progress->totalNumFiles++;
            progress->totalFileSize += entry.dataSize > 0 ? entry.dataSize : 0;
        }
        else if (entry.objType == OBJ_COLLECTION && entry.specColl.collClass != 0) {
            // The recursive listing does not enter special collections.
            const std::string sub = entry.collName ? entry.collName : "";
            // A recursive CAT_NO_ROWS_FOUND has already become 0. Any other failure stops this
            // listing and is returned after the handle is closed.
            status = getCollSizeForProgStat(conn, sub.c_str(), progress);
            if (status < 0 && status != CAT_NO_ROWS_FOUND) {
                break;
            }
        }
    }
    rclCloseCollection(&handle);
    return status == CAT_NO_ROWS_FOUND ? 0 : status;
}

// Adds every regular file below localDir to the count and size totals in progress, recursing into
// subdirectories. Paths rejected by is_path_valid_for_recursion are skipped, and an excluded root
// returns 0.
int getDirSizeForProgStat(grixArguments_t* options, const char* localDir, operProgress_t* progress)
{
    if (!localDir || !progress) {
        return USER__NULL_INPUT_ERR;
    }
    try {
        if (!tevra::is_path_valid_for_recursion(options, localDir)) {
            return 0;
        }
    }
    catch (const tevra::exception& e) {
        grixLog(LOG_ERROR, "%s", e.client_display_what());
        return USER_INPUT_PATH_ERR;
    }
    struct stat dir_st {};
    // stat follows links, so a link to a directory is walked as a directory.
    if (stat(localDir, &dir_st) != 0 || !S_ISDIR(dir_st.st_mode)) {
        grixLog(LOG_ERROR, "getDirSizeForProgStat: opendir local dir error for %s, errno = %d\n", localDir, errno);
        return USER_INPUT_PATH_ERR;
    }
    const tevra::local_dir_visit visit(localDir);
    // A directory that is already being walked, reached again through a link, is not counted a
    // second time and gives 0.
    if (!visit.entered()) {
        return 0;
    }
    DIR* dir = opendir(localDir);
    if (!dir) {
        grixLog(LOG_ERROR, "getDirSizeForProgStat: opendir local dir error for %s, errno = %d\n", localDir, errno);
        return USER_INPUT_PATH_ERR;
    }
    int status = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const std::string child = std::string(localDir) + "/" + entry->d_name;
        try {
            // A child that is excluded, or whose check throws, is skipped. Only a failing check on
            // the root itself is an error.
            if (!tevra::is_path_valid_for_recursion(options, child)) {
                continue;
            }
        }
        catch (const tevra::exception& e) {
            grixLog(LOG_ERROR, "%s", e.client_display_what());
            continue;
        }
        struct stat st {};
        if (stat(child.c_str(), &st) != 0) {
            // Gone since the directory was read: the totals only guide the
            // display, and the upload walk itself reports what vanished.
            grixLog(LOG_ERROR, "getDirSizeForProgStat: stat error for %s, errno = %d\n", child.c_str(), errno);
            continue;
        }
        // Entries that are neither regular files nor directories add nothing.
        if (S_ISREG(st.st_mode)) {
            progress->totalNumFiles++;
            progress->totalFileSize += st.st_size;
        }
        else if (S_ISDIR(st.st_mode)) {
            status = getDirSizeForProgStat(options, child.c_str(), progress);
            // A failing subdirectory stops this walk, and its status is returned. A failed stat of
            // an entry does not stop it.
            if (status < 0) {
                break;
            }
        }
    }
    closedir(dir);
    return status;
}

} // extern "C"

namespace tevra::utilities {

// Runs only with a GUI progress callback. It resets conn->operProgress, then totals each source:
// files by their objSize, collections and local directories by walking them. Errors from the walks
// are not returned, and whatever was counted stays.
void count_sources_for_progress(rcComm_t* conn, grixArguments_t* options, grixPathInp_t& paths)
{
    if (!gGuiProgressCB || !conn) {
        return;
    }
    operProgress_t& progress = conn->operProgress;
    progress = operProgress_t{};
    for (int i = 0; i < paths.srcCount; ++i) {
        grixPath_t& source = paths.srcPath[i];
        if (source.objType == OBJ_UNKNOWN) {
            // Types not yet known are looked up with getGrixObjType before counting.
            getGrixObjType(conn, &source);
        }
        if (source.objType == OBJ_DATA || source.objType == OBJ_LOCAL_FILE) {
            progress.totalNumFiles++;
            progress.totalFileSize += source.objSize > 0 ? source.objSize : 0;
        }
        else if (source.objType == OBJ_COLLECTION) {
            getCollSizeForProgStat(conn, source.resolvedPath, &progress);
        }
        else if (source.objType == OBJ_LOCAL_DIR) {
            getDirSizeForProgStat(options, source.resolvedPath, &progress);
        }
    }
}

void progress_object_started(rcComm_t* conn, const char* path, int64_t size)
{
    if (!gGuiProgressCB || !conn) {
        return;
    }
    operProgress_t& progress = conn->operProgress;
    // The path is cut to fit MAX_NAME_LEN, and a negative size is recorded as 0.
    copy_fitting(progress.curFileName, MAX_NAME_LEN, bounded_text(path, MAX_NAME_LEN));
    progress.curFileSize = size > 0 ? size : 0;
    progress.curFileSizeDone = 0;
    // Flag 0 tells vCommandProgStat to print the totals and the "Processing" line.
    progress.flag = 0;
    gGuiProgressCB(&progress);
}

void progress_object_done(rcComm_t* conn)
{
    if (!gGuiProgressCB || !conn) {
        return;
    }
    operProgress_t& progress = conn->operProgress;
    progress.totalNumFilesDone++;
    // The whole current size counts as done, even if curFileSizeDone had only been partly updated.
    progress.totalFileSizeDone += progress.curFileSize;
    progress.curFileSizeDone = progress.curFileSize;
    progress.flag = 2;
    gGuiProgressCB(&progress);
}

} // namespace tevra::utilities
