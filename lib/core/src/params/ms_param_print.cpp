// Text descriptions of parameters for people.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <tevra/error_codes.h>
#include <tevra/ms_param_util.h>

#include "ms_param_internal.hpp"

using tevra::params::is_type;

namespace {

// Appends a formatted text to what the buffer holds, or fails with
// USER_STRLEN_TOOLONG leaving the buffer as it was.
__attribute__((format(printf, 3, 4))) int append(char* buffer, size_t length, const char* format, ...)
{
    // strnlen is bounded, so a buffer with no NUL in its length gives used == length and is
    // refused rather than overrun.
    const size_t used = strnlen(buffer, length);
    if (used >= length) {
        return USER_STRLEN_TOOLONG;
    }
    va_list args;
    va_start(args, format);
    const int wrote = std::vsnprintf(buffer + used, length - used, format, args);
    va_end(args);
    // vsnprintf reports the full length it wanted. With length 10 and used 6, "abcd" needs 5
    // bytes, wrote is 4 >= 4, and the partial text is cut back at used.
    if (wrote < 0 || static_cast<size_t>(wrote) >= length - used) {
        buffer[used] = '\0';
        return USER_STRLEN_TOOLONG;
    }
    return 0;
}

const char* text_or_empty(const char* text)
{
    return text ? text : "";
}

// A buffer from the server need not end with a NUL: print it by its length.
int append_buffer(char* buffer, size_t length, const char* title, const bytesBuf_t& part)
{
    // An empty or missing buffer adds nothing and counts as success.
    if (!part.buf || part.len <= 0) {
        return 0;
    }
    const auto* bytes = static_cast<const char*>(part.buf);
    // The precision stops at the first NUL within len: with len 5, "ab\0cd" prints "ab".
    return append(buffer, length, "%s = %.*s", title, static_cast<int>(strnlen(bytes, static_cast<size_t>(part.len))),
                  bytes);
}

// Each branch stops at its first failed append. Types not listed add nothing and return 0.
int write_value(char* buffer, size_t length, const msParam_t* param)
{
    const char* label = param->label;
    if (is_type(param->type, STR_MS_T)) {
        return append(buffer, length, "%s: %s\n", label, static_cast<const char*>(param->inOutStruct));
    }
    if (is_type(param->type, INT_MS_T)) {
        return append(buffer, length, "%s: %i\n", label, *static_cast<const int*>(param->inOutStruct));
    }
    if (is_type(param->type, KeyValPair_MS_T)) {
        const auto* pairs = static_cast<const keyValPair_t*>(param->inOutStruct);
        int status = append(buffer, length, "KVpairs %s: %i\n", label, pairs->len);
        for (int i = 0; status == 0 && i < pairs->len; ++i) {
            status = append(buffer, length, "       %s = %s\n", text_or_empty(pairs->keyWord[i]),
                            text_or_empty(pairs->value[i]));
        }
        return status;
    }
    if (is_type(param->type, TagStruct_MS_T)) {
        const auto* tags = static_cast<const tagStruct_t*>(param->inOutStruct);
        int status = append(buffer, length, "Tags %s: %i\n", label, tags->len);
        for (int i = 0; status == 0 && i < tags->len; ++i) {
            status = append(buffer, length, "       AttName = %s\n", text_or_empty(tags->keyWord[i]));
            if (status == 0) {
                status = append(buffer, length, "       PreTag  = %s\n", text_or_empty(tags->preTag[i]));
            }
            if (status == 0) {
                status = append(buffer, length, "       PostTag = %s\n", text_or_empty(tags->postTag[i]));
            }
        }
        return status;
    }
    if (is_type(param->type, ExecCmdOut_MS_T)) {
        const auto* out = static_cast<const execCmdOut_t*>(param->inOutStruct);
        int status = append_buffer(buffer, length, "STDOUT", out->stdoutBuf);
        return status == 0 ? append_buffer(buffer, length, "STRERR", out->stderrBuf) : status;
    }
    return 0;
}

} // namespace

extern "C" {

// Appends to what the buffer already holds, so it must start NUL-terminated. After a failure, text
// written by earlier appends stays in place.
int writeMsParam(char* buffer, size_t length, const msParam_t* param)
{
    if (!buffer || length == 0 || !param) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    int status = 0;
    // The value is written only when label, type and payload are all set; the outBuf line does not
    // depend on them.
    if (param->label && param->type && param->inOutStruct) {
        status = write_value(buffer, length, param);
    }
    if (status == 0 && param->inpOutBuf) {
        status = append(buffer, length, "    outBuf: buf length = %d\n", param->inpOutBuf->len);
    }
    return status;
}

int printMsParam(msParamArray_t* array)
{
    if (!array) {
        return 0;
    }
    for (int i = 0; i < array->len; ++i) {
        // A fresh, empty buffer for each parameter; the first failure stops the loop after earlier
        // parameters were already printed.
        char buffer[10000] = "";
        if (int status = writeMsParam(buffer, sizeof buffer, array->msParam[i]); status < 0) {
            return status;
        }
        std::printf("%s", buffer);
    }
    return 0;
}

} // extern "C"
