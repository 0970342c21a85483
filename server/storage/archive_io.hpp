// Reading and writing the archives behind structured files and physical
// bundles: tar, gzip- and bzip2-compressed tar, and zip.
//
// Archives come from users, so the reader is the guard of extraction: a
// member is taken only when it is a regular file or a directory whose name,
// made relative, stays inside the target (no "..", no absolute name); links
// of either kind, devices, fifos and sockets are refused. What an archive may
// unpack to is bounded in members and bytes, whatever its headers claim.
#ifndef TEVRAD_ARCHIVE_IO_HPP
#define TEVRAD_ARCHIVE_IO_HPP

#include <cstdint>
#include <functional>
#include <string>

struct archive;

namespace tevrad {

enum class archive_format { tar, gzip_tar, bzip2_tar, zip };

// The format a data type stands for: "tar file", "gzipTar", "bzip2Tar",
// "zipFile" and their " bundle" forms. False for any other type.
bool archive_format_of(const std::string& data_type, archive_format& out);

// What one extraction may unpack. From TEVRAD_MAX_EXTRACT_ENTRIES (default
// 10000) and TEVRAD_MAX_EXTRACT_MB (default 4096), read once.
struct extraction_limits {
    int64_t max_members = 10000;
    int64_t max_bytes = int64_t{4096} << 20;
};
const extraction_limits& current_extraction_limits();

// The relative path a member name stands for ("./a//b/" gives "a/b"), or
// SYS_INVALID_FILE_PATH for an absolute name, a ".." element, an empty name
// or one with control characters.
int member_path(const std::string& raw, std::string& out);

struct archive_member {
    std::string path; // relative, checked by member_path
    bool directory = false;
    int64_t size = -1; // as the header says; -1 when it does not
    int64_t mtime = 0;
    int mode = 0644;
};

class archive_writer {
  public:
    archive_writer() = default;
    ~archive_writer();
    archive_writer(const archive_writer&) = delete;
    archive_writer& operator=(const archive_writer&) = delete;

    // Starts an archive of format written to fd. 0 or a negative code.
    int open(int fd, archive_format format, std::string& message);
    int add_directory(const std::string& path, int64_t mtime, std::string& message);
    // A member of size bytes read from the start of from.
    int add_file(const std::string& path, int64_t size, int64_t mtime, int from, std::string& message);
    // Writes the end of the archive. 0 or a negative code.
    int close(std::string& message);

  private:
    int header(const std::string& path, bool directory, int64_t size, int64_t mtime, std::string& message);
    struct archive* a_ = nullptr;
};

class archive_reader {
  public:
    archive_reader() = default;
    ~archive_reader();
    archive_reader(const archive_reader&) = delete;
    archive_reader& operator=(const archive_reader&) = delete;

    // Reads the archive in fd (any supported format and compression) from
    // its start. 0 or a negative code.
    int open(int fd, std::string& message);
    // 1 with the next member, 0 at the end, or a negative code: a member of a
    // refused kind or name (SYS_INVALID_FILE_PATH), more members than
    // limits allow (SYS_NOT_ALLOWED), an unreadable archive.
    int next(archive_member& member, const extraction_limits& limits, std::string& message);
    // Hands the current member's bytes to sink in pieces; budget is what the
    // whole extraction may still unpack (SYS_NOT_ALLOWED once passed). The
    // count of bytes, or a negative code (sink's own failure passes through).
    int64_t read_data(const std::function<int(const char*, size_t)>& sink, int64_t& budget, std::string& message);

  private:
    struct archive* a_ = nullptr;
    int64_t members_ = 0;
};

} // namespace tevrad

#endif
