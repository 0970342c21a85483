/*
 * Wraps libarchive to write and read the tar, gzip tar, bzip2 tar and zip archives named by a data
 * type, and to vet what is read. archive_writer is opened on a descriptor, takes directory and
 * file entries (file bytes copied from another descriptor), and must be closed to finish the
 * archive. archive_reader is opened on a descriptor; next() then yields members one at a time, and
 * read_data() streams the current member's bytes to a sink. Extraction bounds are read once from
 * the environment and cap the member count and the total unpacked bytes. Member names are
 * normalized, and rejected when they could lead outside the target.
 */
#include "storage/archive_io.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tevra/error_codes.h>

namespace tevrad {

namespace {

// Size of the copy buffers, and the block size given to archive_read_open_fd.
constexpr size_t io_chunk = 64 * 1024;

struct format_name {
    const char* data_type;
    archive_format format;
};

// Each format has a plain and a "bundle" data type that map to the same format; archive_format_of
// needs an exact, case-sensitive match.
constexpr format_name format_names[] = {
    {"tar file", archive_format::tar},         {"tar bundle", archive_format::tar},
    {"gzipTar", archive_format::gzip_tar},     {"gzipTar bundle", archive_format::gzip_tar},
    {"bzip2Tar", archive_format::bzip2_tar},   {"bzip2Tar bundle", archive_format::bzip2_tar},
    {"zipFile", archive_format::zip},          {"zipFile bundle", archive_format::zip},
};

// The setting name in units, or fallback (in bytes) when it is unset or
// malformed.
int64_t limit_from_env(const char* name, int64_t fallback, int64_t unit) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    errno = 0;
    // Trailing text, a value of zero or less, or one whose product with unit would overflow
    // int64_t all give the fallback. Example: TEVRAD_MAX_EXTRACT_MB=10 gives 10 * 1048576 =
    // 10485760 bytes.
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value > INT64_MAX / unit) {
        return fallback;
    }
    return value * unit;
}

std::string archive_message(struct archive* a, const char* what) {
    // With a null handle, or no reason from libarchive, the message is just what.
    const char* why = a != nullptr ? archive_error_string(a) : nullptr;
    return std::string(what) + (why != nullptr ? std::string(": ") + why : std::string());
}

} // namespace

bool archive_format_of(const std::string& data_type, archive_format& out) {
    for (const auto& f : format_names) {
        if (data_type == f.data_type) {
            out = f.format;
            return true;
        }
    }
    return false;
}

const extraction_limits& current_extraction_limits() {
    // The lambda runs once, on first call, so later changes to the environment are not seen; an
    // unset variable keeps the struct's default.
    static const extraction_limits limits = [] {
        extraction_limits l;
        l.max_members = limit_from_env("TEVRAD_MAX_EXTRACT_ENTRIES", l.max_members, 1);
        l.max_bytes = limit_from_env("TEVRAD_MAX_EXTRACT_MB", l.max_bytes, int64_t{1} << 20);
        return l;
    }();
    return limits;
}

// Returns the name relative and normalized, or SYS_INVALID_FILE_PATH. Example: "./a//b/" becomes
// "a/b", while "/a", "a/../b" and "a\b" are rejected.
int member_path(const std::string& raw, std::string& out) {
    out.clear();
    if (raw.empty() || raw.front() == '/') {
        return SYS_INVALID_FILE_PATH;
    }
    size_t start = 0;
    // The <= also handles the text after the last slash; a trailing slash yields an empty element,
    // which is skipped.
    while (start <= raw.size()) {
        size_t end = raw.find('/', start);
        if (end == std::string::npos) {
            end = raw.size();
        }
        const std::string element = raw.substr(start, end - start);
        if (element == "..") {
            return SYS_INVALID_FILE_PATH;
        }
        for (const char c : element) {
            // Control characters, DEL and backslash are refused in any element.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') {
                return SYS_INVALID_FILE_PATH;
            }
        }
        if (!element.empty() && element != ".") {
            out += out.empty() ? "" : "/";
            out += element;
        }
        start = end + 1;
    }
    // A name made only of "." and slashes normalizes to nothing and is refused.
    return out.empty() ? SYS_INVALID_FILE_PATH : 0;
}

// ---- writing ----

archive_writer::~archive_writer() {
    if (a_ != nullptr) {
        archive_write_free(a_);
    }
}

// Zip, or pax-restricted tar with a gzip or bzip2 filter for the compressed forms. Any failed step
// leaves message set and returns SYS_NOT_ALLOWED; the handle is freed by the destructor.
int archive_writer::open(int fd, archive_format format, std::string& message) {
    a_ = archive_write_new();
    if (a_ == nullptr) {
        message = "cannot start an archive";
        return SYS_NOT_ALLOWED;
    }
    int status = ARCHIVE_OK;
    if (format == archive_format::zip) {
        status = archive_write_set_format_zip(a_);
    } else {
        status = archive_write_set_format_pax_restricted(a_);
        if (status == ARCHIVE_OK && format == archive_format::gzip_tar) {
            status = archive_write_add_filter_gzip(a_);
        } else if (status == ARCHIVE_OK && format == archive_format::bzip2_tar) {
            status = archive_write_add_filter_bzip2(a_);
        }
    }
    // The last block is not padded: the object is exactly what was written.
    if (status == ARCHIVE_OK) {
        status = archive_write_set_bytes_in_last_block(a_, 1);
    }
    if (status == ARCHIVE_OK) {
        status = archive_write_open_fd(a_, fd);
    }
    if (status != ARCHIVE_OK) {
        message = archive_message(a_, "cannot start the archive");
        return SYS_NOT_ALLOWED;
    }
    return 0;
}

int archive_writer::header(const std::string& path, bool directory, int64_t size, int64_t mtime,
                           std::string& message) {
    struct archive_entry* entry = archive_entry_new();
    if (entry == nullptr) {
        message = "cannot describe " + path;
        return SYS_NOT_ALLOWED;
    }
    // Directories get a trailing slash, mode 0755 and size 0; files get 0644 and the size given,
    // which the bytes written next must match.
    archive_entry_set_pathname(entry, directory ? (path + "/").c_str() : path.c_str());
    archive_entry_set_filetype(entry, directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, directory ? 0755 : 0644);
    archive_entry_set_size(entry, directory ? 0 : size);
    archive_entry_set_mtime(entry, static_cast<time_t>(mtime), 0);
    const int status = archive_write_header(a_, entry);
    // The entry is freed whether or not the header was written.
    archive_entry_free(entry);
    if (status != ARCHIVE_OK) {
        message = archive_message(a_, ("cannot add " + path).c_str());
        return SYS_NOT_ALLOWED;
    }
    return 0;
}

int archive_writer::add_directory(const std::string& path, int64_t mtime, std::string& message) {
    return header(path, true, 0, mtime, message);
}

// Copies exactly size bytes from offset 0 of from; pread leaves that descriptor's file position
// alone.
int archive_writer::add_file(const std::string& path, int64_t size, int64_t mtime, int from, std::string& message) {
    int status = header(path, false, size, mtime, message);
    if (status < 0) {
        return status;
    }
    std::vector<char> buffer(io_chunk);
    int64_t done = 0;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(size - done, io_chunk));
        const ssize_t n = ::pread(from, buffer.data(), want, done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file before size bytes is a failure too, since the header already promised size
        // bytes.
        if (n <= 0) {
            message = "cannot read the bytes of " + path;
            return n < 0 ? UNIX_FILE_READ_ERR - errno : SYS_NOT_ALLOWED;
        }
        // A short write counts as a failure.
        if (archive_write_data(a_, buffer.data(), static_cast<size_t>(n)) != n) {
            message = archive_message(a_, ("cannot write " + path).c_str());
            return SYS_NOT_ALLOWED;
        }
        done += n;
    }
    return 0;
}

int archive_writer::close(std::string& message) {
    // A writer that was never opened fails here with a message that has no libarchive reason.
    if (a_ == nullptr || archive_write_close(a_) != ARCHIVE_OK) {
        message = archive_message(a_, "cannot finish the archive");
        return SYS_NOT_ALLOWED;
    }
    return 0;
}

// ---- reading ----

archive_reader::~archive_reader() {
    if (a_ != nullptr) {
        archive_read_free(a_);
    }
}

int archive_reader::open(int fd, std::string& message) {
    // Reading starts from the beginning whatever the descriptor's current position; a failed seek
    // turns errno into the returned code.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        message = "cannot read the archive";
        return UNIX_FILE_LSEEK_ERR - errno;
    }
    a_ = archive_read_new();
    if (a_ == nullptr) {
        message = "cannot read the archive";
        return SYS_NOT_ALLOWED;
    }
    // Filter and format are detected from the content among these; any other kind fails to open
    // with SYS_INVALID_DATA_TYPE.
    archive_read_support_filter_gzip(a_);
    archive_read_support_filter_bzip2(a_);
    archive_read_support_format_tar(a_);
    archive_read_support_format_gnutar(a_);
    archive_read_support_format_zip(a_);
    if (archive_read_open_fd(a_, fd, io_chunk) != ARCHIVE_OK) {
        message = archive_message(a_, "not a readable archive");
        return SYS_INVALID_DATA_TYPE;
    }
    return 0;
}

// Returns 1 with member filled, 0 at the end of the archive, or a negative code with message set.
// A header that only warned is still accepted.
int archive_reader::next(archive_member& member, const extraction_limits& limits, std::string& message) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a_, &entry);
    if (status == ARCHIVE_EOF) {
        return 0;
    }
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
        message = archive_message(a_, "not a readable archive");
        return SYS_INVALID_DATA_TYPE;
    }
    // Every header read counts toward the cap before it is vetted: with max_members 1000, the
    // 1001st header fails.
    if (++members_ > limits.max_members) {
        message = "the archive holds more than " + std::to_string(limits.max_members) + " members";
        return SYS_NOT_ALLOWED;
    }
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw != nullptr ? raw : "";
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
        message = "the archive holds a link: " + name;
        return SYS_INVALID_FILE_PATH;
    }
    if (type != AE_IFREG && type != AE_IFDIR) {
        message = "the archive holds a member that is no file or directory: " + name;
        return SYS_INVALID_FILE_PATH;
    }
    if (member_path(name, member.path) < 0) {
        message = "the archive holds a member named outside its target: " + name;
        return SYS_INVALID_FILE_PATH;
    }
    member.directory = type == AE_IFDIR;
    // An unknown size is given as -1, an unknown mtime as 0.
    member.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    member.mtime = archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : 0;
    member.mode = static_cast<int>(archive_entry_perm(entry));
    return 1;
}

// budget is shared by reference across members and shrinks by every byte read, so it bounds the
// whole extraction. Returns the member's byte count, or a negative code. Example: with 100 KiB
// left, a 64 KiB chunk leaves 36 KiB, and a further 64 KiB chunk fails before the sink sees it.
int64_t archive_reader::read_data(const std::function<int(const char*, size_t)>& sink, int64_t& budget,
                                  std::string& message) {
    std::vector<char> buffer(io_chunk);
    int64_t total = 0;
    for (;;) {
        const la_ssize_t n = archive_read_data(a_, buffer.data(), buffer.size());
        if (n == 0) {
            return total;
        }
        if (n < 0) {
            message = archive_message(a_, "not a readable archive");
            return SYS_INVALID_DATA_TYPE;
        }
        if (n > budget) {
            message = "the archive unpacks to more than the server allows";
            return SYS_NOT_ALLOWED;
        }
        budget -= n;
        total += n;
        // A negative status from the sink stops the read and is returned unchanged.
        if (const int status = sink(buffer.data(), static_cast<size_t>(n)); status < 0) {
            return status;
        }
    }
}

} // namespace tevrad
