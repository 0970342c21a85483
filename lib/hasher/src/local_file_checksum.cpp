// Checksums of local files. The file is streamed through the hasher in large
// chunks, so memory use does not grow with the file.
#include <tevra/checksum.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <boost/algorithm/string/predicate.hpp>

#include <tevra/error_codes.h>
#include <tevra/grix_env.h>
#include <tevra/hasher.hpp>
#include <tevra/log.h>

namespace {

// Large enough that the per-read cost vanishes beside the hashing, small
// enough to stay a fixed, modest allocation.
constexpr std::size_t chunk_size = 4 * 1024 * 1024;

class file_descriptor {
  public:
    explicit file_descriptor(int fd) : fd_(fd) {}
    ~file_descriptor()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Fills buffer from fd until it is full or the file ends; returns the number
// of bytes read, or -errno.
ssize_t read_full(int fd, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Copies text into a NAME_LEN buffer; USER_STRLEN_TOOLONG when it does not fit.
int copy_checksum(const std::string& text, char* out)
{
    if (text.size() >= NAME_LEN) {
        out[0] = '\0';
        return USER_STRLEN_TOOLONG;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

// The scheme to use: the caller's, else the environment's default.
int resolve_scheme(const char* scheme, std::string& resolved)
{
    if (scheme && *scheme) {
        resolved = scheme;
        return 0;
    }
    grixEnv env{};
    const int status = getGrixEnv(&env);
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "chksumLocFile: cannot read the environment");
        return status;
    }
    resolved = env.grixDefaultHashScheme[0] ? env.grixDefaultHashScheme : tevra::SHA256_NAME.c_str();
    return 0;
}

} // namespace

namespace tevra {

int checksum_local_file(const char* path, const std::string& scheme, std::string& out)
{
    if (!path) {
        return USER__NULL_INPUT_ERR;
    }
    Hasher hasher;
    if (const error result = getHasher(scheme, hasher); !result.ok()) {
        grixLogError(LOG_ERROR, result.code(), "chksumLocFile: %s", result.message().c_str());
        return static_cast<int>(result.code());
    }

    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    const file_descriptor fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        const int status = UNIX_FILE_OPEN_ERR - errno;
        grixLogError(LOG_ERROR, status, "chksumLocFile: open error for %s", path);
        return status;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) < 0) {
        const int status = UNIX_FILE_STAT_ERR - errno;
        grixLogError(LOG_ERROR, status, "chksumLocFile: stat error for %s", path);
        return status;
    }
    // A device or pipe may never end; only regular files have a checksum.
    if (!S_ISREG(st.st_mode)) {
        const int status = UNIX_FILE_OPEN_ERR - (S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        grixLogError(LOG_ERROR, status, "chksumLocFile: %s is not a regular file", path);
        return status;
    }
    (void) posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::string buffer(chunk_size, '\0');
    for (;;) {
        const ssize_t n = read_full(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            const int status = UNIX_FILE_READ_ERR - static_cast<int>(-n);
            grixLogError(LOG_ERROR, status, "chksumLocFile: read error for %s", path);
            return status;
        }
        if (n == 0) {
            break;
        }
        const bool last = static_cast<std::size_t>(n) < buffer.size();
        if (last) {
            buffer.resize(static_cast<std::size_t>(n));
        }
        if (const error result = hasher.update(buffer); !result.ok()) {
            return static_cast<int>(result.code());
        }
        if (last) {
            break;
        }
    }
    if (const error result = hasher.digest(out); !result.ok()) {
        return static_cast<int>(result.code());
    }
    return 0;
}

} // namespace tevra

extern "C" int chksumLocFile(const char* path, char* out, const char* scheme)
{
    if (!path || !out) {
        return USER__NULL_INPUT_ERR;
    }
    try {
        std::string resolved;
        int status = resolve_scheme(scheme, resolved);
        if (status < 0) {
            return status;
        }
        std::string text;
        status = tevra::checksum_local_file(path, resolved, text);
        if (status < 0) {
            return status;
        }
        status = copy_checksum(text, out);
        if (status < 0) {
            grixLogError(LOG_ERROR, status, "chksumLocFile: %s checksum of %s does not fit %d bytes",
                         resolved.c_str(), path, NAME_LEN);
        }
        return status;
    }
    catch (const std::bad_alloc&) {
        return SYS_MALLOC_ERR;
    }
    catch (const std::exception& e) {
        grixLog(LOG_ERROR, "chksumLocFile: %s", e.what());
        return SYS_INVALID_INPUT_PARAM;
    }
}

extern "C" int verifyChksumLocFile(const char* path, const char* checksum, char* out)
{
    if (!path || !checksum) {
        return USER__NULL_INPUT_ERR;
    }
    try {
        std::string scheme;
        if (const tevra::error result = tevra::get_hash_scheme_from_checksum(checksum, scheme); !result.ok()) {
            grixLogError(LOG_ERROR, result.code(), "verifyChksumLocFile: %s [%s]", result.message().c_str(),
                         checksum);
            return static_cast<int>(result.code());
        }
        std::string computed;
        const int status = tevra::checksum_local_file(path, scheme, computed);
        if (status < 0) {
            return status;
        }
        if (out && copy_checksum(computed, out) < 0) {
            out[0] = '\0';
        }
        // Hex digests name the same value in either case; the Base64 texts
        // of the other schemes are case-sensitive.
        const bool match = scheme == tevra::MD5_NAME ? boost::iequals(computed, checksum) : computed == checksum;
        return match ? 0 : USER_CHKSUM_MISMATCH;
    }
    catch (const std::bad_alloc&) {
        return SYS_MALLOC_ERR;
    }
    catch (const std::exception& e) {
        grixLog(LOG_ERROR, "verifyChksumLocFile: %s", e.what());
        return SYS_INVALID_INPUT_PARAM;
    }
}

extern "C" int rcChksumLocFile(const char* path, const char* keyword, keyValPair_t* condInput, const char* scheme)
{
    if (!path || !keyword || !condInput) {
        return USER__NULL_INPUT_ERR;
    }
    char checksum[NAME_LEN];
    const int status = chksumLocFile(path, checksum, scheme);
    if (status < 0) {
        return status;
    }
    return addKeyVal(condInput, keyword, checksum);
}
