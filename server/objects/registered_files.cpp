/*
 * Decides whether a path outside the vaults that a user names may be registered or read, and opens
 * and lists such files. Places are compared element by element with path_within.
 * resolve_registrable first resolves symlinks with realpath, while open_registered_file refuses
 * any path that is not plain and walks it one element at a time with openat and O_NOFOLLOW, so a
 * symlink anywhere on the way fails the open. list_directory_tree collects a directory's regular
 * files and subdirectories, skipping symlinks and excluded names.
 */
#include "objects/registered_files.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <tevra/error_codes.h>

#include "catalog/catalog.hpp"

namespace tevrad {

namespace {

// An absolute path of plain elements: no empty, "." or ".." one.
bool plain_absolute(const std::string& path) {
    // "/" alone, relative paths and a trailing slash are rejected before the element loop; "/a/b"
    // yields "a" and "b", while "/a//b" yields an empty element and fails.
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') {
        return false;
    }
    size_t start = 1;
    // start moves past each slash; after the last element end is size(), so start becomes size()+1
    // and the loop ends.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string element = path.substr(start, end - start);
        if (element.empty() || element == "." || element == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool below_any(const std::string& path, const std::vector<std::string>& dirs) {
    for (const std::string& dir : dirs) {
        if (path_within(path, dir)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool path_within(const std::string& path, const std::string& dir) {
    if (dir.empty() || path.compare(0, dir.size(), dir) != 0) {
        return false;
    }
    // Example: dir "/data/vault" accepts "/data/vault" and "/data/vault/x" but not "/data/vault2",
    // whose next character is '2'; a dir ending in '/', such as "/", needs no boundary check.
    return path.size() == dir.size() || dir.back() == '/' || path[dir.size()] == '/';
}

bool below_register_root(const server_context& ctx, const std::string& path) {
    return plain_absolute(path) && below_any(path, ctx.register_roots);
}

int resolve_registrable(const server_context& ctx, const std::string& path, std::string& real, struct stat& st,
                        std::string& message) {
    // Set first and cleared only on success, so every refusal below carries the same text.
    message = "cannot register " + path.substr(0, 512) +
              ": no such file or directory below a directory allowed for registration";
    if (ctx.register_roots.empty()) {
        message = "registration is not enabled on this server (see tevrad --register-root)";
        return SYS_NO_PATH_PERMISSION;
    }
    // Checked before realpath, whose output buffer is PATH_MAX long.
    if (path.empty() || path[0] != '/' || path.size() >= PATH_MAX) {
        return SYS_NO_PATH_PERMISSION;
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return SYS_NO_PATH_PERMISSION;
    }
    real = resolved;
    // The comparison is made after resolving, so a symlink inside a root that points outside fails
    // here; lstat on the resolved path sees the target itself.
    if (!below_register_root(ctx, real) || ::lstat(real.c_str(), &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        return SYS_NO_PATH_PERMISSION;
    }
    message.clear();
    return 0;
}

int open_registered_file(const server_context& ctx, const std::string& path) {
    if (!plain_absolute(path)) {
        return SYS_INVALID_FILE_PATH;
    }
    // Besides the register roots, a file inside any resource's vault path may also be read; if
    // listing resources fails, only the roots count.
    bool allowed = below_any(path, ctx.register_roots);
    if (!allowed) {
        std::vector<resource_record> resources;
        if (ctx.cat->list_resources(resources) == 0) {
            for (const resource_record& r : resources) {
                allowed = allowed || path_within(path, r.vault_path);
            }
        }
    }
    if (!allowed) {
        return SYS_NO_PATH_PERMISSION;
    }
    // Each step opens the next element relative to the directory just opened and then closes that
    // directory, so at most two descriptors are open; errno is saved before close can change it.
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 1;
    while (fd >= 0) {
        const size_t end = path.find('/', start);
        const bool last = end == std::string::npos;
        const std::string element = path.substr(start, last ? std::string::npos : end - start);
        // O_NOFOLLOW makes a symlink element fail, and O_DIRECTORY requires every middle element
        // to be a directory. O_NONBLOCK keeps the open of a FIFO or device at the end from
        // blocking before fstat rejects it.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        const int next = ::openat(fd, element.c_str(), flags);
        const int err = errno;
        ::close(fd);
        if (next < 0) {
            return UNIX_FILE_OPEN_ERR - err;
        }
        fd = next;
        if (last) {
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                return SYS_INVALID_FILE_PATH;
            }
            return fd;
        }
        start = end + 1;
    }
    // Reached only when opening "/" itself failed.
    return UNIX_FILE_OPEN_ERR - errno;
}

int list_directory_tree(const std::string& dir, const std::string& exclude, std::vector<found_file>& files,
                        std::vector<std::string>& directories, std::string& message) {
    namespace fs = std::filesystem;
    std::error_code error;
    // directory_options::none does not descend into symlinked directories.
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Checked before each entry is taken, so at most max_found_files entries are collected in
        // all.
        if (files.size() + directories.size() >= max_found_files) {
            message = dir + " holds more than " + std::to_string(max_found_files) + " entries";
            return SYS_NOT_ALLOWED;
        }
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        // Strips dir and the slash after it: for dir "/r", the entry "/r/a/b" becomes "a/b".
        const std::string relative = entry.path().string().substr(dir.size() + 1);
        std::error_code kind_error;
        const fs::file_status status = entry.symlink_status(kind_error);
        // The pattern is tried on both the bare name and the relative path, so it can match either
        // the entry's name or its place below dir.
        const bool excluded = !exclude.empty() && (::fnmatch(exclude.c_str(), name.c_str(), 0) == 0 ||
                                                   ::fnmatch(exclude.c_str(), relative.c_str(), 0) == 0);
        if (kind_error || excluded || fs::is_symlink(status)) {
            // Skipping an excluded or symlinked directory also skips everything below it.
            if (fs::is_directory(status)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (fs::is_directory(status)) {
            directories.push_back(relative);
        } else if (fs::is_regular_file(status)) {
            std::error_code size_error;
            const auto size = entry.file_size(size_error);
            // A file whose size cannot be read is left out without an error.
            if (!size_error) {
                files.push_back({relative, entry.path().string(), static_cast<int64_t>(size)});
            }
        }
    }
    if (error) {
        message = "cannot list " + dir + ": " + error.message();
        // The error value is subtracted from the base code, as the errno-based codes elsewhere
        // are.
        return UNIX_FILE_OPEN_ERR - error.value();
    }
    return 0;
}

} // namespace tevrad
