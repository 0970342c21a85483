/*
 * Implements the logical-path checks and the vault file access declared in vault.hpp. Names are
 * first validated as plain strings. Every file operation then reopens the vault and its
 * sub-directory by path with O_NOFOLLOW, acts on the entry through the *at calls and closes the
 * directory again. vault_dir::open must succeed before the other members are used; on failure it
 * leaves vault_ empty, so open_dir and everything built on it return UNIX_FILE_OPEN_ERR - EBADF.
 * Failures come back as a base code minus errno, so one negative int carries both the kind and the
 * cause.
 */
#include "storage/vault.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tevra/buffer_crypt.hpp>
#include <tevra/error_codes.h>
#include <tevra/limits.h>

namespace tevrad {

int check_logical_path(const std::string& zone, const std::string& path) {
    const std::string prefix = "/" + zone;
    // The character after the prefix must be '/' or the end, so zone "z" does not accept "/zz/a".
    if (zone.empty() || path.size() >= MAX_NAME_LEN || path.compare(0, prefix.size(), prefix) != 0 ||
        (path.size() > prefix.size() && path[prefix.size()] != '/')) {
        return USER_INPUT_PATH_ERR;
    }
    // Split on "/" after the leading one; every element must be a real name.
    size_t start = 1;
    // The loop runs while start <= size, so a trailing slash yields one last empty element and is
    // refused: "/z/a/" gives "z", then "a", then "" at start 5.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string element = path.substr(start, end - start);
        if (element.empty() || element == "." || element == "..") {
            return USER_INPUT_PATH_ERR;
        }
        for (const char c : element) {
            // Bytes 0x00-0x1f and DEL are refused; bytes above 0x7f pass, since c is compared as
            // unsigned.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                return USER_INPUT_PATH_ERR;
            }
        }
        start = end + 1;
    }
    return 0;
}

std::string logical_parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // A path with no slash, or only the leading one, has the root as parent: "/zone" gives "/".
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string vault_file_name(int64_t data_id, int repl_num) {
    char name[64];
    // The sub-directory is the low byte of data_id in two hex digits, which spreads replicas over
    // at most 256 directories: data id 10003 with replica 0 gives "13/10003.0".
    std::snprintf(name, sizeof(name), "%02x/%" PRId64 ".%d", static_cast<unsigned>(data_id & 0xff), data_id,
                  repl_num);
    return name;
}

std::string temporary_name(const std::string& leaf) {
    unsigned char bytes[8];
    tevra::getRandomBytes(bytes, sizeof(bytes));
    // Eight random bytes become sixteen lowercase hex digits, which is exactly the form
    // is_temporary_name accepts.
    std::string name = leaf + ".part-";
    char hex[3];
    for (const unsigned char b : bytes) {
        std::snprintf(hex, sizeof(hex), "%02x", b);
        name += hex;
    }
    return name;
}

bool is_temporary_name(const std::string& leaf, const std::string& name) {
    const std::string prefix = leaf + ".part-";
    // The length test fixes the suffix at sixteen characters; the loop then refuses uppercase hex,
    // which temporary_name never produces.
    if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

int vault_dir::open(const std::string& server_root, const std::string& vault, const std::string& relative_file) {
    // The vault comes from the catalog, which only the server writes; still,
    // refuse anything that is not a plain directory below the root.
    if (vault.size() <= server_root.size() + 1 || vault.compare(0, server_root.size() + 1, server_root + "/") != 0 ||
        vault.find("/..") != std::string::npos || vault.find("/./") != std::string::npos) {
        return SYS_INVALID_FILE_PATH;
    }
    // relative_file must be exactly "sub/leaf": one slash, not the first character; a second slash
    // would reach deeper than the one directory made here.
    const auto slash = relative_file.find('/');
    if (slash == std::string::npos || slash == 0 || relative_file.find('/', slash + 1) != std::string::npos) {
        return SYS_INVALID_FILE_PATH;
    }
    const std::string sub = relative_file.substr(0, slash);
    const std::string leaf = relative_file.substr(slash + 1);
    // A leading dot on either element rules out "." and ".." as well as hidden names.
    if (leaf.empty() || leaf[0] == '.' || sub[0] == '.') {
        return SYS_INVALID_FILE_PATH;
    }
    const int vault_fd = ::open(vault.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (vault_fd < 0) {
        return UNIX_FILE_OPEN_ERR - errno;
    }
    // EEXIST is accepted because replicas share sub-directories; whether the existing entry is a
    // real directory is settled by open_dir below, whose O_NOFOLLOW refuses a symlink.
    if (::mkdirat(vault_fd, sub.c_str(), 0700) != 0 && errno != EEXIST) {
        const int err = errno;
        ::close(vault_fd);
        return UNIX_FILE_MKDIR_ERR - err;
    }
    ::close(vault_fd);
    vault_ = vault;
    sub_ = sub;
    leaf_ = leaf;
    // The fields are set first because open_dir reads them; a failed probe clears vault_, so later
    // calls fail with EBADF instead of using a half-checked place.
    const int fd = open_dir();
    if (fd < 0) {
        vault_.clear();
        return fd;
    }
    ::close(fd);
    return 0;
}

int vault_dir::open_dir() const {
    if (vault_.empty()) {
        return UNIX_FILE_OPEN_ERR - EBADF;
    }
    const int vault_fd = ::open(vault_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (vault_fd < 0) {
        return UNIX_FILE_OPEN_ERR - errno;
    }
    const int fd = ::openat(vault_fd, sub_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved before close, so close cannot overwrite the cause of a failed openat.
    const int err = errno;
    ::close(vault_fd);
    return fd >= 0 ? fd : UNIX_FILE_OPEN_ERR - err;
}

int vault_dir::open_file(const std::string& name, int flags) const {
    const int dir = open_dir();
    if (dir < 0) {
        return dir;
    }
    // O_NOFOLLOW is forced onto every caller's flags; the 0600 mode matters only when flags
    // include O_CREAT.
    const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int err = errno;
    ::close(dir);
    if (fd < 0) {
        return UNIX_FILE_OPEN_ERR - err;
    }
    struct stat st {};
    // A directory, fifo or device that happens to carry the name is turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return UNIX_FILE_OPEN_ERR - EINVAL;
    }
    return fd;
}

int vault_dir::rename_file(const std::string& from, const std::string& to) const {
    const int dir = open_dir();
    if (dir < 0) {
        return dir;
    }
    // Both names are resolved against one directory descriptor, so renameat replaces an existing
    // to in a single step.
    const int status = ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : UNIX_FILE_WRITE_ERR - errno;
    ::close(dir);
    return status;
}

int vault_dir::remove_file(const std::string& name) const {
    const int dir = open_dir();
    if (dir < 0) {
        // A missing sub-directory means the file is gone too, so the removal counts as done.
        return dir == UNIX_FILE_OPEN_ERR - ENOENT ? 0 : dir;
    }
    const int status = ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : UNLINK_FAILED - errno;
    ::close(dir);
    return status;
}

bool vault_dir::holds(const std::string& name, int fd) const {
    const int dir = open_dir();
    if (dir < 0) {
        return false;
    }
    struct stat named {};
    struct stat open {};
    // The device and inode of the name (not followed) are compared with those of the descriptor; a
    // removed or replaced entry gives false.
    const bool same = ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
                      named.st_dev == open.st_dev && named.st_ino == open.st_ino;
    ::close(dir);
    return same;
}

int write_all_at(int fd, const char* data, size_t len, int64_t offset) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pwrite(fd, data + done, len - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A pwrite that writes nothing would loop forever, so it ends the write as ENOSPC.
        if (n <= 0) {
            return UNIX_FILE_WRITE_ERR - (n < 0 ? errno : ENOSPC);
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int read_all_at(int fd, char* data, size_t len, int64_t offset) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd, data + done, len - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return UNIX_FILE_READ_ERR - errno;
        }
        // End of file before len bytes is a length error, not a read error.
        if (n == 0) {
            return SYS_COPY_LEN_ERR;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int copy_file_bytes(int from_fd, int to_fd, int64_t size) {
    // The buffer holds at most 4 MiB and is smaller for small files; size 0 allocates nothing and
    // the loop never runs. For 10 MiB the chunks are 4, 4 and 2 MiB, each written at the offset it
    // was read from.
    std::string chunk(static_cast<size_t>(std::min<int64_t>(size, 4 * 1024 * 1024)), '\0');
    for (int64_t at = 0; at < size;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(chunk.size())));
        int status = read_all_at(from_fd, chunk.data(), n, at);
        if (status == 0) {
            status = write_all_at(to_fd, chunk.data(), n, at);
        }
        if (status < 0) {
            return status;
        }
        at += static_cast<int64_t>(n);
    }
    return 0;
}

} // namespace tevrad
