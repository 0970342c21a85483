// The password file: locating, reading, writing and removing it, and the
// prompts that go with them.
#include "obf_internal.hpp"

#include <tevra/environment_properties.hpp>
#include <tevra/error_codes.h>
#include <tevra/grix_env.h>
#include <tevra/limits.h>
#include <tevra/obf.h>
#include <tevra/termios_util.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tevra::obf {

namespace {

// Joined to HOME with a slash by obfiGetEnvFilePath.
constexpr char kAuthFileUnderHome[] = ".tevra/.tevraA";
// Appended straight to the environment file's name, with no separator.
constexpr char kAuthFileBesideEnvironment[] = ".tevraA";
constexpr int kMaxGivenPasswordLen = 50;
// Room for the longest accepted password, the temporary marker and the header.
constexpr int kTextBufSize = kLineBufSize + sizeof(OBF_TEMPORARY_PW_MARKER);
// Scrambled text is the plain text plus the header, plus one byte for the terminator.
constexpr int kScrambledBufSize = kTextBufSize + kHeaderLen + 1;

// Writes all len bytes; false on any failure or short write.
bool writeAll(int fd, const char* data, size_t len) {
    // A write interrupted by a signal is retried. A write that returns 0 counts as a failure, so
    // the loop cannot spin forever.
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Asks a yes/no question; only an answer beginning with "y" is yes.
bool askYes() {
    char answer[kLineBufSize];
    int n = obfiReadLine(answer, sizeof(answer));
    // n counts the line end. So "y" followed by Enter gives 2 and counts as yes, while a lone "y"
    // cut off by end of input gives 1 and counts as no.
    return n >= 2 && answer[0] == 'y';
}

// Only a regular file can be the password file: anything else (a FIFO, a
// device) could block or misbehave.
bool isRegularFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

int obfiGetEnvFilePath(char* path) {
    // Search order: the name set in the environment, then a file beside a named environment file,
    // then one under HOME. path must hold MAX_NAME_LEN bytes.
    const char* name = getGrixEnvAuthFileName();
    if (name != nullptr && name[0] != '\0') {
        if (std::strlen(name) >= MAX_NAME_LEN) {
            return USER_STRLEN_TOOLONG;
        }
        std::strcpy(path, name);
        return 0;
    }
    // A second account on the machine has an environment file of its own:
    // its password goes beside it, not over the first account's.
    if (const std::string named = named_json_environment_file(); !named.empty()) {
        // For example, an environment file /srv/a/env.json gives /srv/a/env.json.tevraA.
        const std::string beside = named + kAuthFileBesideEnvironment;
        if (beside.size() >= MAX_NAME_LEN) {
            return USER_STRLEN_TOOLONG;
        }
        std::memcpy(path, beside.c_str(), beside.size() + 1);
        return 0;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        return ENVIRONMENT_VAR_HOME_NOT_DEFINED;
    }
    // For example, HOME=/home/u gives /home/u/.tevra/.tevraA; truncated output leaves path empty.
    int n = std::snprintf(path, MAX_NAME_LEN, "%s/%s", home, kAuthFileUnderHome);
    if (n < 0 || n >= MAX_NAME_LEN) {
        path[0] = '\0';
        return USER_STRLEN_TOOLONG;
    }
    return 0;
}

int obfiGetTimeOfFile(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        timeVal = 0;
        return UNABLE_TO_STAT_FILE;
    }
    // Only the low 16 bits of the modification time are kept, in the shared timeVal; it is set to
    // 0 after a failed stat.
    timeVal = static_cast<int>(st.st_mtime & 0xFFFF);
    return 0;
}

int obfiGetFileText(const char* path, char* buf, int bufSize) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and the regular-file check that follows
    // then refuses it.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return FILE_AUTH_ERROR;
    }
    if (!isRegularFile(fd)) {
        close(fd);
        return FILE_AUTH_ERROR;
    }
    char raw[kMaxFileTextLen + 1];
    size_t got = 0;
    // Reads at most kMaxFileTextLen bytes, looping over short reads and interrupted calls.
    while (got < static_cast<size_t>(kMaxFileTextLen)) {
        ssize_t n = read(fd, raw + got, kMaxFileTextLen - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            close(fd);
            return FILE_READ_ERROR;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    raw[got] = '\0';
    // strlen stops at the first zero byte, so anything after the terminator the writer stores is
    // ignored. A file with no zero byte in its first kMaxFileTextLen bytes is rejected as too
    // long.
    size_t len = std::strlen(raw);
    if (len >= static_cast<size_t>(kMaxFileTextLen) || len >= static_cast<size_t>(bufSize)) {
        return PASSWORD_EXCEEDS_MAX_SIZE;
    }
    std::memcpy(buf, raw, len + 1);
    return 0;
}

// Returns a descriptor, an error code, or 0 with *declined set when the user refuses to overwrite.
// A new file is created exclusively with mode 0600. An existing file is asked about only when
// overwriteMode > 0; otherwise it is overwritten at once.
int obfiOpenOutFile(const char* path, int overwriteMode, bool* declined) {
    *declined = false;
    int fd = open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    if (errno != EEXIST) {
        return FILE_AUTH_ERROR;
    }
    if (overwriteMode > 0) {
        std::printf("Overwrite '%s'?:", path);
        std::fflush(stdout);
        if (!askYes()) {
            *declined = true;
            return 0;
        }
    }
    // Never follow a link planted at the path, and never wait on a FIFO.
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        return FILE_AUTH_ERROR;
    }
    // An existing file keeps its mode on open: make it owner-only again.
    if (!isRegularFile(fd) || fchmod(fd, 0600) != 0) {
        close(fd);
        return FILE_AUTH_ERROR;
    }
    return fd;
}

int obfiSetTimeFromFile(int fd) {
    // Writing one byte makes the file's modification time current, so timeVal comes from the file
    // being written now. Seeking back lets the scrambled text overwrite that space.
    if (!writeAll(fd, " ", 1)) {
        return FILE_WRITE_ERROR;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        timeVal = 0;
        return UNABLE_TO_STAT_FILE;
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return UNABLE_TO_STAT_FILE;
    }
    timeVal = static_cast<int>(st.st_mtime & 0xFFFF);
    return 0;
}

// Writes the text together with its terminator, which the reader's strlen relies on. fd is always
// closed, and a failed close counts as a write error.
int obfiWritePw(int fd, const char* text) {
    bool ok = writeAll(fd, text, std::strlen(text) + 1);
    if (close(fd) != 0) {
        ok = false;
    }
    return ok ? 0 : FILE_WRITE_ERROR;
}

// Reads stdin one byte at a time, so nothing past the line end is consumed. At most size-1 bytes
// are kept, line end included, but the rest of the line is still read and dropped: with size 4,
// "abcdef\n" keeps "abc" and returns 3. -1 means end of input or an error before any byte.
int obfiReadLine(char* buf, int size) {
    int kept = 0;
    bool any = false;
    for (;;) {
        char c;
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        any = true;
        if (kept < size - 1) {
            buf[kept++] = c;
        }
        if (c == '\n') {
            break;
        }
    }
    buf[kept] = '\0';
    return any ? kept : -1;
}

} // namespace tevra::obf

using namespace tevra::obf;

extern "C" {

int obfSetDebug(int level) {
    // A level above 0 turns on the status print in obfGetPw and the success report in obfSavePw.
    obfDebug = level;
    return 0;
}

int obfGetPw(char* pw) {
    if (pw == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    pw[0] = '\0';
    const int extra = 0;

    char path[MAX_NAME_LEN];
    // Finds the path, records the file's time in timeVal, then reads and decodes the text. The
    // plaintext buffer is zeroed on every exit after decoding.
    int status = obfiGetEnvFilePath(path);
    if (status < 0) {
        return status;
    }
    if ((status = obfiGetTimeOfFile(path)) < 0) {
        return status;
    }
    char text[kMaxFileTextLen];
    if ((status = obfiGetFileText(path, text, sizeof(text))) < 0) {
        return status;
    }
    char plain[kMaxFileTextLen];
    status = obfiDecode(text, plain, extra);
    if (obfDebug > 0) {
        std::printf("obfGetPw: status %d\n", status);
    }
    if (status < 0) {
        explicit_bzero(plain, sizeof(plain));
        return status;
    }
    // isTemp is reset on each successful read, so it reflects only the file read last.
    isTemp = 0;
    if (char* marker = std::strstr(plain, OBF_TEMPORARY_PW_MARKER)) {
        isTemp = 1;
        *marker = '\0';
    }
    std::strcpy(pw, plain);
    explicit_bzero(plain, sizeof(plain));
    return 0;
}

int obfSavePw(int echoMode, int overwriteMode, int reportMode, const char* password) {
    char path[MAX_NAME_LEN];
    int status = obfiGetEnvFilePath(path);
    if (status < 0) {
        return status;
    }
    const int extra = 0;

    char text[kTextBufSize] = {};
    if (password == nullptr || password[0] == '\0') {
        tevra::termiosUtil tty(0);
        // echoMode 1 leaves echo on. Otherwise, a failure to turn echo off only warns, and the
        // password is read anyway.
        if (echoMode != 1 && !tty.echoOff()) {
            std::printf("WARNING: Error %d disabling echo mode. Password will be displayed in plaintext.\n",
                        tty.getError());
        }
        std::printf("Enter your current Tevra password:");
        std::fflush(stdout);
        int n = obfiReadLine(text, kLineBufSize);
        if (echoMode != 1) {
            std::printf("\n");
            if (tty.getValid() && !tty.echoOn()) {
                std::printf("Error reinstating echo mode.\n");
            }
        }
        std::fflush(stdout);
        // Fewer than 2 characters: an empty line, or one character that no
        // line end followed (input cut short) -- never a password.
        if (n <= 0 || std::strlen(text) < 2) {
            explicit_bzero(text, sizeof(text));
            return NO_PASSWORD_ENTERED;
        }
    } else {
        // At most kMaxGivenPasswordLen bytes of a given password are copied into the buffer, which
        // was zeroed beforehand.
        std::strncpy(text, password, kMaxGivenPasswordLen);
    }

    // Counted before the line end is cut: a typed password may have 41
    // characters, a given one 42.
    size_t len = std::strlen(text);
    if (len > static_cast<size_t>(kMaxPasswordLen)) {
        explicit_bzero(text, sizeof(text));
        return PASSWORD_EXCEEDS_MAX_SIZE;
    }
    if (len > 0 && text[len - 1] == '\n') {
        text[--len] = '\0';
    }
    // doTemp, set by obfTempOps(1), marks the password as temporary, so obfTempOps(2) deletes the
    // file after reading it.
    if (doTemp) {
        std::strcat(text, OBF_TEMPORARY_PW_MARKER);
        len = std::strlen(text);
    }
    // A file the reader would refuse must not replace a good one.
    if (kHeaderLen + len >= static_cast<size_t>(kMaxFileTextLen)) {
        explicit_bzero(text, sizeof(text));
        return PASSWORD_EXCEEDS_MAX_SIZE;
    }

    bool declined = false;
    // A refusal to overwrite is not an error: 0 is returned and the old file stays.
    int fd = obfiOpenOutFile(path, overwriteMode, &declined);
    if (declined || fd < 0) {
        explicit_bzero(text, sizeof(text));
        return declined ? 0 : fd;
    }
    // Here fd is closed by hand; from obfiWritePw on, that call closes it.
    if ((status = obfiSetTimeFromFile(fd)) < 0) {
        close(fd);
        explicit_bzero(text, sizeof(text));
        return status;
    }
    char scrambled[kScrambledBufSize];
    // The plain text is zeroed as soon as it is scrambled, and the scrambled copy is zeroed after
    // writing.
    obfiEncode(text, scrambled, extra);
    explicit_bzero(text, sizeof(text));
    status = obfiWritePw(fd, scrambled);
    explicit_bzero(scrambled, sizeof(scrambled));
    if (status < 0) {
        return status;
    }
    if (obfDebug > 0 || reportMode != 0) {
        std::printf("Successfully wrote %s\n", path);
    }
    return 0;
}

int obfRmPw(int quiet) {
    char path[MAX_NAME_LEN];
    int status = obfiGetEnvFilePath(path);
    if (status < 0) {
        return status;
    }
    struct stat st {};
    // lstat rather than stat, so a link at the path counts as present, and unlink then removes the
    // link, not its target.
    if (lstat(path, &st) != 0) {
        if (quiet == 0) {
            std::printf("%s does not exist\n", path);
        }
        return AUTH_FILE_DOES_NOT_EXIST;
    }
    // A nonzero quiet removes the file without asking; a "no" answer returns 0 and keeps it.
    if (quiet == 0) {
        std::printf("Remove %s?:", path);
        std::fflush(stdout);
        if (!askYes()) {
            return 0;
        }
    }
    return unlink(path) == 0 ? 0 : UNLINK_FAILED;
}

int obfTempOps(int op) {
    // op 1 marks later saves as temporary. op 2 reads the password and removes the file if it was
    // saved that way. Any other op does nothing.
    if (op == 1) {
        doTemp = 1;
        return 0;
    }
    if (op != 2) {
        return 0;
    }
    char pw[kMaxFileTextLen];
    int status = obfGetPw(pw);
    // The password read is overwritten with spaces at once, because only isTemp is needed from it.
    std::memset(pw, ' ', sizeof(pw));
    if (status < 0) {
        return status;
    }
    if (isTemp) {
        char path[MAX_NAME_LEN];
        if ((status = obfiGetEnvFilePath(path)) < 0) {
            return status;
        }
        // The result of unlink is not checked; the call returns 0 either way.
        unlink(path);
    }
    return 0;
}

} // extern "C"
