// Logical paths and vault files.
//
// A logical path is checked before anything else looks at it; the file that
// holds a replica is named by the server from the replica's ids
// ("<two hex digits>/<data id>.<replica number>" under the resource's vault),
// never from the client's path text. Every vault file is reached through
// directory descriptors opened with O_NOFOLLOW, so a symlink planted inside a
// vault is refused instead of followed.
#ifndef TEVRAD_VAULT_HPP
#define TEVRAD_VAULT_HPP

#include <cstdint>
#include <string>

namespace tevrad {

// 0 when path is absolute, begins with "/<zone>", has no empty, "." or ".."
// element, no trailing slash, no control character and fits MAX_NAME_LEN;
// USER_INPUT_PATH_ERR otherwise.
int check_logical_path(const std::string& zone, const std::string& path);

// The parent collection of a checked path ("/zone/a/b" -> "/zone/a").
std::string logical_parent(const std::string& path);

// The file of a replica relative to its vault.
std::string vault_file_name(int64_t data_id, int repl_num);

// The directory of a vault file: the vault itself must be a real directory
// below the server root; the sub-directory is created when absent. No
// descriptor is kept between calls (an open object must cost one descriptor,
// not two): every call reaches the directory afresh through O_NOFOLLOW, so a
// symlink planted meanwhile is refused all the same.
class vault_dir {
  public:
    // Checks the place of relative_file (a vault_file_name) in vault and
    // makes its sub-directory. 0 or a negative code.
    int open(const std::string& server_root, const std::string& vault, const std::string& relative_file);

    // The last element of relative_file, the name inside this directory.
    const std::string& leaf() const { return leaf_; }
    // relative_file as opened.
    std::string relative_file() const { return sub_ + "/" + leaf_; }

    // Opens leaf-relative name with flags (O_NOFOLLOW and O_CLOEXEC added),
    // mode 0600 when created. The descriptor or UNIX_FILE_OPEN_ERR - errno.
    int open_file(const std::string& name, int flags) const;
    // rename(from, to) inside this directory; 0 or UNIX_FILE_WRITE_ERR - errno.
    int rename_file(const std::string& from, const std::string& to) const;
    // 0 (also when absent) or UNLINK_FAILED - errno.
    int remove_file(const std::string& name) const;
    // True when name in this directory is the file open as fd (it was not
    // removed or replaced since).
    bool holds(const std::string& name, int fd) const;

  private:
    // The directory's descriptor for one call, or UNIX_FILE_OPEN_ERR - errno.
    int open_dir() const;

    std::string vault_;
    std::string sub_;
    std::string leaf_;
};

// A fresh name for the temporary file of leaf ("<leaf>.part-<random>").
std::string temporary_name(const std::string& leaf);
// True when name has the form temporary_name(leaf) gives.
bool is_temporary_name(const std::string& leaf, const std::string& name);

// Writes all len bytes at offset (pwrite loop); 0 or UNIX_FILE_WRITE_ERR - errno.
int write_all_at(int fd, const char* data, size_t len, int64_t offset);
// Reads exactly len bytes at offset; 0, SYS_COPY_LEN_ERR when the file ends
// early, or UNIX_FILE_READ_ERR - errno.
int read_all_at(int fd, char* data, size_t len, int64_t offset);
// Copies the first size bytes of from_fd to to_fd; 0 or a negative code.
int copy_file_bytes(int from_fd, int to_fd, int64_t size);

} // namespace tevrad

#endif
