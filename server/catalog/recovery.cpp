/*
 * Startup guards for a server root. hold_root takes an exclusive lock on server.lock, so a second
 * server on the same root fails at once. recover_vaults asks the catalog to end interrupted
 * writes, then lists the files it references and its resources. For each resource whose vault lies
 * under the root, it walks the two-character sub-directories and deletes regular files that have a
 * vault file's name shape but appear in no catalog reference.
 */
#include "catalog/recovery.hpp"

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tevra/error_codes.h>

#include "base/server_log.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

bool all_of(const std::string& text, size_t from, size_t to, bool (*pred)(char)) {
    // An empty range is false, so a name such as "12." with nothing after the dot is rejected.
    if (from >= to) {
        return false;
    }
    for (size_t i = from; i < to; ++i) {
        if (!pred(text[i])) {
            return false;
        }
    }
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    // Only lower-case letters count.
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

// Names the server gives vault files: "<id>.<replica>", the files of bulk
// uploads "bulk-<16 hex digits>" (written before their objects have ids),
// and the temporary "<either>.part-<16 hex digits>". Nothing else is
// touched.
bool is_vault_file_name(const std::string& name) {
    std::string leaf;
    // A bulk name is "bulk-" and 16 hex digits, 21 characters up to the first dot. Any other name
    // needs digits, a dot and digits up to a second dot. "12.3" passes whole, while for "12.3.x"
    // the leaf is "12.3" and the rest is judged by is_temporary_name.
    if (name.compare(0, 5, "bulk-") == 0) {
        leaf = name.substr(0, name.find('.'));
        if (leaf.size() != 21 || !all_of(leaf, 5, leaf.size(), is_hex_digit)) {
            return false;
        }
    } else {
        const size_t dot = name.find('.');
        if (dot == std::string::npos || !all_of(name, 0, dot, is_digit)) {
            return false;
        }
        leaf = name.substr(0, name.find('.', dot + 1));
        if (!all_of(leaf, dot + 1, leaf.size(), is_digit)) {
            return false;
        }
    }
    return leaf.size() == name.size() || is_temporary_name(leaf, name);
}

// Removes the files in dir (a vault's sub-directory, relative name sub)
// that look like ours and are not in kept; the count removed.
int sweep_directory(int dir_fd, const std::string& sub, const std::set<std::string>& kept) {
    // dir_fd passes to this function: it is closed here on failure and by closedir otherwise.
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return 0;
    }
    int removed = 0;
    // Names are collected before any unlink, so deleting does not disturb the readdir walk.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    for (const std::string& name : names) {
        struct stat st {};
        // kept holds paths as "sub/name". fstatat without following links skips symbolic links and
        // anything that is not a regular file.
        if (!is_vault_file_name(name) || kept.count(sub + "/" + name) > 0 ||
            ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

} // namespace

int hold_root(const root_state& root, std::string& message) {
    const std::string path = root.root + "/server.lock";
    // O_NOFOLLOW refuses a lock file that is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        message = "cannot open " + path + ": " + std::strerror(errno);
        return UNIX_FILE_OPEN_ERR - errno;
    }
    // LOCK_NB makes a lock already held elsewhere fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        message = "another tevrad serves " + root.root;
        return SYS_NOT_ALLOWED;
    }
    return 0; // the descriptor stays open, and the lock held, until exit
}

int recover_vaults(const root_state& root, catalog& cat, std::string& message) {
    // The catalog steps run in order, and the first failure skips the rest.
    int status = cat.end_interrupted_writes();
    std::vector<std::pair<std::string, std::string>> referenced;
    std::vector<resource_record> resources;
    if (status == 0) {
        status = cat.referenced_files(referenced);
    }
    if (status == 0) {
        status = cat.list_resources(resources);
    }
    if (status < 0) {
        message = "cannot read the catalog";
        return status;
    }
    int removed = 0;
    for (const resource_record& resource : resources) {
        std::set<std::string> kept;
        for (const auto& [vault, file] : referenced) {
            if (vault == resource.vault_path) {
                kept.insert(file);
            }
        }
        const std::string& path = resource.vault_path;
        // A vault path must begin with the root and a slash and must not contain "/..".
        if (path.compare(0, root.root.size() + 1, root.root + "/") != 0 || path.find("/..") != std::string::npos) {
            continue; // not a vault of this root: leave it alone
        }
        const int vault_fd = ::open(resource.vault_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* vault = vault_fd >= 0 ? ::fdopendir(vault_fd) : nullptr;
        if (vault == nullptr) {
            if (vault_fd >= 0) {
                ::close(vault_fd);
            }
            continue;
        }
        while (const dirent* entry = ::readdir(vault)) {
            const std::string sub = entry->d_name;
            // Only two-character names are swept, and the dot test also skips "." and "..".
            if (sub.size() != 2 || sub[0] == '.') {
                continue;
            }
            const int sub_fd = ::openat(::dirfd(vault), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub_fd >= 0) {
                removed += sweep_directory(sub_fd, sub, kept);
            }
        }
        ::closedir(vault);
    }
    if (removed > 0) {
        log_line("removed %d vault file%s of writes that never finished", removed, removed == 1 ? "" : "s");
    }
    // Returns 0 however many files were removed, and also when a vault could not be opened.
    return 0;
}

} // namespace tevrad
