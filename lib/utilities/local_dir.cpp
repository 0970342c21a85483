// Local directories: made and removed along a path, file modes, counts.
#include <tevra/local_dir.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <tevra/error_codes.h>
#include <tevra/limits.h>
#include <tevra/log.h>
#include <tevra/string_util.h>

namespace {

bool is_directory(const std::string& path)
{
    struct stat st {};
    // Follows symbolic links, so a link to a directory counts as one; any stat failure reads as
    // not a directory.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The process's umask, read once (it can only be read by setting it).
mode_t cached_umask()
{
    // No umask holds a value as large as 99999999u, so that value marks the cache as not yet
    // filled.
    static std::atomic<unsigned> cache{99999999u};
    unsigned value = cache.load();
    if (value == 99999999u) {
        // Setting 022 and at once restoring the old mask yields the mask and leaves it as it was.
        const mode_t old = umask(022);
        umask(old);
        value = old;
        cache.store(value);
    }
    return static_cast<mode_t>(value);
}

// Calls visit(path, stat) for each entry of dir except "." and ".."; a
// vanished entry calls vanished(path). -317000 - errno when dir cannot be
// read, else the last failure visit or vanished returned, else 0.
template <typename Visit, typename Vanished>
int for_each_entry(const char* dir, const char* open_message, Visit visit, Vanished vanished)
{
    DIR* d = dir ? opendir(dir) : nullptr;
    if (!d) {
        const int status = USER_INPUT_PATH_ERR - errno;
        grixLog(LOG_ERROR, open_message, dir ? dir : "(null)");
        return status;
    }
    int result = 0;
    while (const dirent* entry = readdir(d)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const std::string child = std::string(dir) + "/" + entry->d_name;
        struct stat st {};
        // lstat does not follow links, so visit sees a link's own mode. An entry removed after
        // readdir goes to vanished instead. Failures do not stop the loop.
        const int status = lstat(child.c_str(), &st) == 0 ? visit(child, st) : vanished(child);
        if (status < 0) {
            result = status;
        }
    }
    closedir(d);
    return result;
}

} // namespace

extern "C" {

int mkdirR(const char* startDir, const char* destDir, int mode)
{
    if (!startDir || !destDir) {
        return USER__NULL_INPUT_ERR;
    }
    const std::string dest(destDir);
    const std::size_t start_len = std::strlen(startDir);
    std::vector<std::size_t> missing;
    // Goes back from the whole path one component at a time. It notes each prefix that is not yet
    // a directory, until one exists or the prefix is no longer than startDir. For startDir "/a"
    // and destDir "/a/b/c" with /a present, ends 6 and 4 are noted and the loop stops at 2.
    for (std::size_t end = dest.size(); end > start_len && end > 0 && end != std::string::npos;) {
        if (is_directory(dest.substr(0, end))) {
            break;
        }
        missing.push_back(end);
        end = dest.rfind('/', end - 1);
    }
    // Creates from the shallowest missing prefix down, /a/b before /a/b/c, so each parent exists
    // before its child; the first failure returns UNIX_FILE_MKDIR_ERR minus errno.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::string dir = dest.substr(0, *it);
        if (mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
            const int err = errno;
            grixLog(LOG_NOTICE, "mkdirR: mkdir failed for %s, errno =%d", dir.c_str(), err);
            return UNIX_FILE_MKDIR_ERR - err;
        }
    }
    return 0;
}

int mkdirForFilePath(const char* filePath)
{
    char dir[MAX_NAME_LEN];
    char file[MAX_NAME_LEN];
    const int status = splitPathByKey(filePath, dir, sizeof dir, file, sizeof file, '/');
    if (status < 0) {
        grixLog(LOG_ERROR, "mkdirForFilePath:: splitPathByKey for %s error, status = %d", filePath ? filePath : "",
                status);
        return status;
    }
    // Every missing directory above the file is made with mode 0750, counting from the root.
    return mkdirR("/", dir, 0750);
}

int rmdirR(const char* startDir, const char* destDir)
{
    if (!startDir || !destDir) {
        return USER__NULL_INPUT_ERR;
    }
    std::string dir(destDir);
    const std::size_t start_len = std::strlen(startDir);
    // Removes destDir and then each parent while the path is longer than startDir: for "/a" and
    // "/a/b/c", rmdir runs on /a/b/c and /a/b. rmdir failures, such as a directory that is not
    // empty, are ignored, and 0 is always returned.
    while (dir.size() > start_len) {
        rmdir(dir.c_str());
        const std::size_t slash = dir.rfind('/');
        // A path with no slash, or only a leading one, has no parent left to remove.
        if (slash == std::string::npos || slash == 0) {
            break;
        }
        dir.erase(slash);
    }
    return 0;
}

int myChmod(const char* path, unsigned int mode)
{
    // A null path or a mode below 0100 leaves the file unchanged and still returns 0.
    if (!path || mode < 0100) {
        return 0;
    }
    // Only permission bits are kept, and the umask is taken off: 0666 under umask 027 gives 0640,
    // and 0100755 under 022 gives 0755.
    const mode_t applied = static_cast<mode_t>(mode & 0777) & ~cached_umask();
    if (chmod(path, applied) != 0) {
        // A chmod failure is only logged; the result is still 0.
        grixLog(LOG_ERROR, "chmod failed for [%s] in myChmod with error code [%s]", path, std::strerror(errno));
    }
    return 0;
}

int rmSubDir(const char* dir)
{
    return for_each_entry(
        dir, "rmSubDir: opendir local dir error for %s",
        [](const std::string& child, const struct stat& st) -> int {
            // Every entry must be a directory; a non-directory is reported and the remaining
            // entries are still visited.
            if (!S_ISDIR(st.st_mode)) {
                grixLog(LOG_ERROR, "rmSubDir: %s is not a dir", child.c_str());
                return USER_INPUT_PATH_ERR;
            }
            // The contents go first, since rmdir removes only an empty directory.
            if (rmSubDir(child.c_str()) < 0) {
                grixLog(LOG_ERROR, "rmSubDir: rmSubDir error for %s ", child.c_str());
                return USER_INPUT_PATH_ERR - errno;
            }
            if (rmdir(child.c_str()) != 0) {
                const int status = USER_INPUT_PATH_ERR - errno;
                grixLog(LOG_ERROR, "rmSubDir: rmdir error for %s ", child.c_str());
                return status;
            }
            return 0;
        },
        [](const std::string& child) -> int {
            const int status = USER_INPUT_PATH_ERR - errno;
            grixLog(LOG_ERROR, "rmSubDir: stat error for %s", child.c_str());
            return status;
        });
}

int rmFilesInDir(const char* dir)
{
    return for_each_entry(
        dir, "rmFilesInDir: opendir local dir error for %s",
        [](const std::string& child, const struct stat& st) -> int {
            // Only regular files are unlinked; subdirectories, links and other entries stay in
            // place.
            if (S_ISREG(st.st_mode) && unlink(child.c_str()) != 0) {
                return USER_INPUT_PATH_ERR - errno;
            }
            return 0;
        },
        [](const std::string& child) -> int {
            const int status = USER_INPUT_PATH_ERR - errno;
            grixLog(LOG_ERROR, "rmFilesInDir: stat error for %s", child.c_str());
            return status;
        });
}

int getNumFilesInDir(const char* dir)
{
    int count = 0;
    const int status = for_each_entry(
        dir, "getNumFilesInDir: opendir local dir error for %s",
        [&count](const std::string&, const struct stat& st) -> int {
            // Counts regular files only; a link to a file is not counted, since lstat describes
            // the link itself.
            count += S_ISREG(st.st_mode) ? 1 : 0;
            return 0;
        },
        [](const std::string& child) -> int {
            const int failure = USER_INPUT_PATH_ERR - errno;
            grixLog(LOG_ERROR, "getNumFilesInDir: stat error for %s", child.c_str());
            return failure;
        });
    // Any failure, from opening dir or from a vanished entry, replaces the count.
    return status < 0 ? status : count;
}

} // extern "C"
