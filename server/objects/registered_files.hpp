// Files outside the vaults that the grid reads: registered files and the
// files of mounted directories.
//
// A user names such a file; the server accepts it only below a directory
// its administrator allowed (tevrad --register-root), compared by real path
// and whole path elements, so that /data/vault2 is not below /data/vault
// and a symlink cannot lead out. Every later open checks the place again
// (the roots may have changed since) and walks the path one element at a
// time without following a symlink.
#ifndef TEVRAD_REGISTERED_FILES_HPP
#define TEVRAD_REGISTERED_FILES_HPP

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/server_context.hpp"

namespace tevrad {

// True when path is dir or lies below it, element by element.
bool path_within(const std::string& path, const std::string& dir);

// The real path of the file or directory a user named, when it lies below
// a register root: 0 with real and st filled, or SYS_NO_PATH_PERMISSION with
// message set, one answer for "absent", "outside" and "not a plain file or
// directory", so that nobody learns what the server holds elsewhere.
int resolve_registrable(const server_context& ctx, const std::string& path, std::string& real, struct stat& st,
                        std::string& message);

// True when the absolute real path still lies below a register root.
bool below_register_root(const server_context& ctx, const std::string& path);

// Opens the registered file at path (absolute) for reading, when it still
// lies below a register root or a vault, without following a symlink on the
// way, and is a regular file. The descriptor or a negative code.
int open_registered_file(const server_context& ctx, const std::string& path);

// A file found below a directory: its path relative to the directory, its
// real path and size.
struct found_file {
    std::string relative;
    std::string real;
    int64_t size = 0;
};

// The regular files and the directories below dir (a real path), neither
// following symlinks nor taking anything else; names matching exclude
// (fnmatch, when not empty) are left out. At most max_found_files entries:
// more is SYS_NOT_ALLOWED with message set.
inline constexpr size_t max_found_files = 100000;
int list_directory_tree(const std::string& dir, const std::string& exclude, std::vector<found_file>& files,
                        std::vector<std::string>& directories, std::string& message);

} // namespace tevrad

#endif
