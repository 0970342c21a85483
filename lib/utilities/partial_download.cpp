// Downloads written beside their target until complete.
#include "utilities/partial_download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/local_dir.h>
#include <tevra/runtime_util.h>

#include "utilities/transfer_run.hpp"
#include "utilities/utility_common.hpp"

namespace tevra::utilities {

namespace {

constexpr const char* partial_suffix = ".tevra-partial";

// Removes a partial file an earlier download left at path, unless a
// download still running holds it. True when path is free now.
bool remove_leftover(const std::string& path)
{
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps a FIFO from blocking
    // the open.
    const int old = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (old < 0) {
        if (errno == ELOOP) {
            return unlink(path.c_str()) == 0; // a link in its place: the link goes, never what it names
        }
        // A path that is already absent is free; any other open error counts as not free.
        return errno == ENOENT;
    }
    bool removed = false;
    struct stat held {};
    struct stat named {};
    // The non-blocking lock fails while a running download holds the file. Comparing device and
    // inode confirms that the file locked is still the regular file named by path before it is
    // unlinked.
    if (flock(old, LOCK_EX | LOCK_NB) == 0 && fstat(old, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino && S_ISREG(named.st_mode)) {
        removed = unlink(path.c_str()) == 0;
    }
    close(old);
    return removed;
}

// Creates path afresh and locks it for this download: fd holds the lock
// until closed. A leftover is removed first; a partial file another running
// download holds gives SYS_NOT_ALLOWED.
int create_locked(const std::string& path, int& fd)
{
    // First an exclusive create. On EEXIST the leftover is removed and the create is tried once
    // more; a second EEXIST gives SYS_NOT_ALLOWED.
    for (int attempt = 0; attempt < 2; ++attempt) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (fd >= 0) {
            // Another process can lock the new file between its create and this lock; that counts
            // as a running download.
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                return 0;
            }
            close(fd);
            fd = -1;
            return SYS_NOT_ALLOWED;
        }
        if (errno != EEXIST) {
            // The errno is folded into the status by subtraction from UNIX_FILE_OPEN_ERR.
            return UNIX_FILE_OPEN_ERR - errno;
        }
        if (!remove_leftover(path)) {
            return SYS_NOT_ALLOWED;
        }
    }
    return SYS_NOT_ALLOWED;
}

bool restart_record_exists(const rcComm_t* conn)
{
    struct stat st {};
    // Both are needed: restart turned on and its info file present on disk.
    return conn->fileRestart.flags == FILE_RESTART_ON && stat(conn->fileRestart.infoFile, &st) == 0;
}

int put_in_place(const std::string& partial, const std::string& target, unsigned int dataMode)
{
    myChmod(partial.c_str(), dataMode);
    // The partial file sits in the target's directory, so rename replaces the target in one step.
    if (rename(partial.c_str(), target.c_str()) != 0) {
        const int status = UNIX_FILE_WRITE_ERR - errno;
        grixReportFailure(status, "cannot put the download in place at", nullptr, target.c_str(),
                          std::strerror(getErrno(status)));
        return status;
    }
    return 0;
}

} // namespace

// The directory part, with its slash, is kept and the name is hidden: "/data/run.log" gives
// "/data/.run.log.tevra-partial".
std::string partial_name(const std::string& target)
{
    const std::string::size_type slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string leaf = "." + name + partial_suffix;
    if (leaf.size() > NAME_MAX) {
        // Too long a name for one more suffix: named by a digest of it.
        unsigned long long hash = 14695981039346656037ULL;
        // The name's bytes are folded into a 64-bit value, printed as 16 hex digits. The leaf then
        // has a fixed length, and the same target always maps to the same partial file.
        for (const char c : name) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        }
        char text[32];
        std::snprintf(text, sizeof text, "%016llx", hash);
        leaf = std::string(".") + text + partial_suffix;
    }
    return dir + leaf;
}

int get_through_partial(rcComm_t* conn, dataObjInp_t* dataObjInp, const std::string& target, unsigned int dataMode,
                        std::string& note)
{
    const std::string partial = partial_name(target);
    // The check runs before anything is created.
    if (partial.size() >= MAX_NAME_LEN) {
        grixReportFailure(USER_PATH_EXCEEDS_MAX, "cannot create a file beside", nullptr, target.c_str(),
                          "the path is too long");
        return USER_PATH_EXCEEDS_MAX;
    }
    int fd = -1;
    int status = create_locked(partial, fd);
    if (status < 0) {
        grixReportFailure(status, "cannot create a file beside", nullptr, target.c_str(),
                          status == SYS_NOT_ALLOWED ? "another download of it is running"
                                                    : std::strerror(getErrno(status)));
        return status;
    }
    // The partial file exists (it was made exclusively): the get may write
    // over it.
    const bool add_force = !getValByKey(&dataObjInp->condInput, FORCE_FLAG_KW);
    // The force keyword is added only when absent and removed again after the get, so the caller's
    // input comes back as it was.
    if (add_force) {
        addKeyVal(&dataObjInp->condInput, FORCE_FLAG_KW, "");
    }
    // rcDataObjGet takes a writable char buffer, so the path is copied into one.
    std::vector<char> path(partial.begin(), partial.end());
    path.push_back('\0');
    status = rcDataObjGet(conn, dataObjInp, path.data());
    if (add_force) {
        rmKeyVal(&dataObjInp->condInput, FORCE_FLAG_KW);
    }
    if (status >= 0) {
        // This runs after a complete get and before the rename.
        exit_point_for_tests();
        status = put_in_place(partial, target, dataMode);
    }
    if (status < 0) {
        // With a restart record, the partial file is kept so the next run can finish it; otherwise
        // it is unlinked.
        if (restart_record_exists(conn)) {
            note = "the partial file " + partial + " stays with its restart file " + conn->fileRestart.infoFile +
                   "; run the same command again to finish it";
        }
        else {
            unlink(partial.c_str());
            note = "nothing was written under " + target;
        }
    }
    // Closing after the rename or unlink releases the lock only once the partial path is settled.
    close(fd);
    return status;
}

int place_restarted_download(const rcComm_t* conn, const std::string& target, unsigned int dataMode)
{
    // The file name the restart record holds decides what to do.
    const std::string named(bounded_text(conn->fileRestart.info.fileName, MAX_NAME_LEN));
    if (named == partial_name(target)) {
        // The record names the partial file, so it is renamed over the target.
        return put_in_place(named, target, dataMode);
    }
    // The record named the target itself: the data is already there and only the mode is set.
    myChmod(target.c_str(), dataMode);
    return 0;
}

} // namespace tevra::utilities
