// Which local paths the utilities walk, command lines refused before anything
// moves, and the heading of a directory being filled.
#include <tevra/local_walk.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <tevra/error_codes.h>
#include <tevra/error_name.h>
#include <tevra/exception.hpp>
#include <tevra/failure_report.h>
#include <tevra/log.h>

#include "utilities/utility_common.hpp"

namespace tevra {

namespace {

// Holds the device and inode of each directory entered through a local_dir_visit on this thread,
// innermost last. A constructor pushes and its destructor pops, so visits must end in reverse
// order of entry.
thread_local std::vector<std::pair<dev_t, ino_t>> walk_chain;

// The canonical form of path, or "" when it cannot be made.
std::string canonical(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) {
        return {};
    }
    std::string text(resolved);
    std::free(resolved);
    return text;
}

// Whether dir is ancestor itself or lies above it.
bool is_same_or_above(const std::string& dir, const std::string& below)
{
    if (dir == below) {
        return true;
    }
    // The root lies above every path.
    if (dir == "/") {
        return true;
    }
    // Needs a '/' right after the prefix, so "/a" is above "/a/b" but not above "/ab".
    return below.size() > dir.size() && below.compare(0, dir.size(), dir) == 0 && below[dir.size()] == '/';
}

// Logs why path is skipped and returns false, so callers can return its result directly.
bool refuse(const std::string& path, const char* why)
{
    grixLog(LOG_NOTICE, "skipping %s: %s", path.c_str(), why);
    return false;
}

} // namespace

bool is_path_valid_for_recursion(const grixArguments_t* options, const std::string& path)
{
    struct stat link_st {};
    if (lstat(path.c_str(), &link_st) != 0) {
        // A path that no longer exists is let through; other lstat failures are thrown with
        // SYS_NO_PATH_PERMISSION minus errno.
        if (errno == ENOENT || errno == ENOTDIR) {
            return true; // gone; the caller's own look-up reports it
        }
        TEVRA_THROW(SYS_NO_PATH_PERMISSION - errno, "cannot examine " + path + ": " + std::strerror(errno));
    }
    // For a link, st is replaced below by what the link points at, so the type checks at the end
    // judge the target.
    struct stat st = link_st;
    if (S_ISLNK(link_st.st_mode)) {
        if (options && options->link) {
            return refuse(path, "symbolic link not followed (--link)");
        }
        if (stat(path.c_str(), &st) != 0) {
            return refuse(path, "symbolic link that leads nowhere");
        }
        if (S_ISDIR(st.st_mode)) {
            const std::string target = canonical(path);
            const std::string::size_type slash = path.find_last_of('/');
            // The holder is the canonical directory containing the link: "." for a bare name, "/"
            // for a name right under the root. A link /data/x/l pointing at /data gives target
            // /data and holder /data/x, so it is refused. If either form cannot be made, the link
            // passes.
            const std::string holder = canonical(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
            if (!target.empty() && !holder.empty() && is_same_or_above(target, holder)) {
                return refuse(path, "symbolic link to a directory that holds it (a loop)");
            }
        }
    }
    // Sockets, FIFOs and devices are refused whether named directly or reached through a link.
    if (S_ISSOCK(st.st_mode)) {
        return refuse(path, "socket");
    }
    if (S_ISFIFO(st.st_mode)) {
        return refuse(path, "FIFO");
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        return refuse(path, "device");
    }
    return true;
}

namespace utilities {

int path_allowed(const grixArguments_t* options, const std::string& path)
{
    try {
        // Maps the check to 1 for allowed and 0 for skipped. A thrown failure becomes a logged and
        // reported USER_INPUT_PATH_ERR.
        return is_path_valid_for_recursion(options, path) ? 1 : 0;
    }
    catch (const exception& e) {
        grixLog(LOG_ERROR, "%s", e.client_display_what());
        const int err = getErrno(e.code());
        grixReportFailure(USER_INPUT_PATH_ERR, "cannot examine", nullptr, path.c_str(),
                          err != 0 ? std::strerror(err) : nullptr);
        return USER_INPUT_PATH_ERR;
    }
}

} // namespace utilities

int disallow_file_dir_mix_on_command_line(const grixArguments_t* options, const grixPathInp_t* paths)
{
    if (!paths) {
        return USER__NULL_INPUT_ERR;
    }
    // With -r any mix is allowed; without it, the first directory or collection among the sources
    // ends the check.
    if (options && options->recursive) {
        return 0;
    }
    for (int i = 0; i < paths->srcCount; ++i) {
        const grixPath_t& source = paths->srcPath[i];
        if (source.objType == OBJ_LOCAL_DIR || source.objType == OBJ_COLLECTION) {
            const bool local = source.objType == OBJ_LOCAL_DIR;
            grixLog(LOG_ERROR, "%s is a %s: -r option must be used", source.resolvedPath,
                    local ? "directory" : "collection");
            grixReportFailure(USER_INPUT_OPTION_ERR, local ? "is a directory:" : "is a collection:",
                              local ? nullptr : source.resolvedPath, local ? source.resolvedPath : nullptr,
                              "use -r to include it and everything below it");
            return USER_INPUT_OPTION_ERR;
        }
    }
    return 0;
}

int file_system_sanity_check(std::map<std::string, std::string>& seen, const grixArguments_t* /*options*/,
                             const grixPathInp_t* paths)
{
    if (!paths) {
        return USER__NULL_INPUT_ERR;
    }
    for (int i = 0; i < paths->srcCount; ++i) {
        const grixPath_t& source = paths->srcPath[i];
        struct stat st {};
        // Sources whose type is at or below OBJ_COLLECTION, and paths stat cannot reach, are not
        // checked.
        if (source.objType <= OBJ_COLLECTION || stat(source.resolvedPath, &st) != 0) {
            continue;
        }
        // Device and inode identify the file itself, so a hard link or another spelling of one
        // path shows up as a repeat. The first path given stays in the caller's map.
        const std::string key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        const auto [it, fresh] = seen.emplace(key, source.resolvedPath);
        if (!fresh) {
            grixLog(LOG_ERROR, "%s is %s given again", source.resolvedPath, it->second.c_str());
            grixReportFailure(USER_INPUT_PATH_ERR, "given twice:", nullptr, source.resolvedPath,
                              ("the same as " + it->second).c_str());
            return USER_INPUT_PATH_ERR;
        }
    }
    return 0;
}

local_dir_visit::local_dir_visit(const std::string& dir)
{
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        return;
    }
    // A directory already on the chain is being walked further up, so entered_ stays false and
    // nothing is pushed.
    for (const auto& [dev, ino] : walk_chain) {
        if (dev == st.st_dev && ino == st.st_ino) {
            grixLog(LOG_NOTICE, "skipping %s: already being walked (a loop)", dir.c_str());
            return;
        }
    }
    walk_chain.emplace_back(st.st_dev, st.st_ino);
    entered_ = true;
}

local_dir_visit::~local_dir_visit()
{
    // Pops only what this visit pushed; a visit that found a loop or could not stat dir leaves the
    // chain alone.
    if (entered_ && !walk_chain.empty()) {
        walk_chain.pop_back();
    }
}

} // namespace tevra

extern "C" int printCollOrDir(const char* dir, int objType, const grixArguments_t* options,
                              const struct SpecColl* /*specColl*/)
{
    // Prints the heading only with verbose options, and always returns 0.
    if (dir && options && options->verbose) {
        std::printf("%s %s:\n", objType == OBJ_COLLECTION ? "C-" : "D-", dir);
    }
    return 0;
}
