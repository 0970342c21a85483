// Local file facts, byte order, local time text and the progress callback.
#include <tevra/runtime_util.h>

#include <endian.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <tevra/error_codes.h>
#include <tevra/limits.h>

extern "C" {

// Starts null; other code may set it.
guiProgressCallback gGuiProgressCB = nullptr;

int64_t getFileSize(const char* path) {
    if (path == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    struct stat st {};
    if (::stat(path, &st) != 0) {
        // errno is folded into the code as UNIX_FILE_STAT_ERR minus errno, so a caller can recover
        // errno by subtracting. The value is widened to int64 first.
        return static_cast<int64_t>(UNIX_FILE_STAT_ERR) - errno;
    }
    return static_cast<int64_t>(st.st_size);
}

int getPathStMode(const char* path) {
    if (path == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    struct stat st {};
    if (::stat(path, &st) != 0) {
        return UNIX_FILE_STAT_ERR - errno;
    }
    return static_cast<int>(st.st_mode);
}

// htobe64 puts the value in big-endian byte order and leaves it unchanged on a big-endian host.
// Applying myHtonll and then myNtohll returns the original value.
int myHtonll(int64_t value, int64_t* out) {
    if (out == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    *out = static_cast<int64_t>(htobe64(static_cast<uint64_t>(value)));
    return 0;
}

int myNtohll(int64_t value, int64_t* out) {
    if (out == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    *out = static_cast<int64_t>(be64toh(static_cast<uint64_t>(value)));
    return 0;
}

int getLocalTimeStr(const struct tm* localTime, char* timeStr) {
    if (localTime == nullptr || timeStr == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // strftime returns 0 when the 19-character result plus NUL does not fit in TIME_LEN. The text
    // is then left empty, but 0 is still returned.
    if (std::strftime(timeStr, TIME_LEN, "%Y-%m-%d.%H:%M:%S", localTime) == 0) {
        timeStr[0] = '\0';
    }
    return 0;
}

} // extern "C"
