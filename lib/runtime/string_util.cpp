// Bounded copies and appends, splitting and cleaning of texts in fixed-size
// buffers, and the tokenizer.
#include <tevra/string_util.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <tevra/error_codes.h>
#include <tevra/log.h>
#include <tevra/stacktrace.hpp>

namespace {

// The trace for the "not enough space" messages; a trace that cannot be
// resolved must not turn a refused copy into an exception.
std::string trace_text() {
    // tevra::stacktrace().dump() may throw; the exception's own text is then logged instead, so
    // the caller still gets its nullptr and the log line still goes out.
    try {
        return tevra::stacktrace().dump();
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

// The cast to unsigned char matters: std::isspace is undefined for negative values other than EOF,
// which a plain char above 127 would give.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// 0 when every character of text is in allowed (a null text passes).
int check_characters(const char* text, const char* allowed) {
    if (text == nullptr) {
        return 0;
    }
    // strspn gives the length of the leading run of allowed characters, and only a run that
    // reaches the terminator passes; for "ab!c" against the alphanumerics it returns 2, text[2] is
    // '!', so the result is USER_INPUT_STRING_ERR.
    return text[std::strspn(text, allowed)] == '\0' ? 0 : USER_INPUT_STRING_ERR;
}

constexpr const char kAlnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

} // namespace

// maxLen counts the terminator: src "hello" (5 characters) needs maxLen 6 or more; with maxLen 5
// the call returns nullptr.
extern "C" char* rstrcpy(char* dest, const char* src, int maxLen) {
    if (dest == nullptr || src == nullptr) {
        return nullptr;
    }
    const size_t slen = std::strlen(src);
    // maxLen <= 0 is tested first so the size_t subtraction cannot wrap around to a huge bound.
    if (maxLen <= 0 || slen > static_cast<size_t>(maxLen) - 1) {
        if (maxLen > 0) {
            // A refused copy still writes a truncated src into dest, so dest changes even when
            // nullptr comes back; "hello" with maxLen 5 leaves "hell".
            std::snprintf(dest, static_cast<size_t>(maxLen), "%s", src);
        }
        grixLog(LOG_ERROR, "rstrcpy not enough space in dest, slen:%d, maxLen:%d, stacktrace:\n%s",
                static_cast<int>(slen), maxLen, trace_text().c_str());
        // The precision maxLen - 1 keeps the print of dest inside the buffer.
        grixLog(LOG_DEBUG, "rstrcpy arguments dest [%.*s] src [%s]", maxLen > 0 ? maxLen - 1 : 0, dest, src);
        return nullptr;
    }
    // snprintf is negative only on an encoding error; the length was already checked to fit.
    if (std::snprintf(dest, static_cast<size_t>(maxLen), "%s", src) < 0) {
        grixLog(LOG_ERROR, "rstrcpy encountered an encoding error.");
        return nullptr;
    }
    return dest;
}

namespace {

// Shared body of rstrcat and rstrncat: slen is the length the fit is judged
// by; at most slen characters of src are appended, fewer when src ends first.
char* bounded_append(const char* name, const char* args_label, char* dest, const char* src, size_t slen,
                     int maxLen) {
    if (dest == nullptr || src == nullptr || maxLen <= 0) {
        return nullptr;
    }
    const size_t bound = static_cast<size_t>(maxLen);
    // dest may come unterminated; then it is already too long.
    const size_t dlen = strnlen(dest, bound);
    // The fit needs room for the terminator: dest "abc", src "de", maxLen 6 gives 3 + 2 < 6 and
    // "abcde"; with maxLen 5 the call is refused and dest is left as it was.
    if (dlen + slen < bound) {
        // For rstrncat, src may end before srcLen, so only the characters actually present are
        // copied; the fit was judged on the full srcLen.
        const size_t copied = strnlen(src, slen);
        std::memcpy(dest + dlen, src, copied);
        dest[dlen + copied] = '\0';
        return dest;
    }
    grixLog(LOG_ERROR, "%s not enough space in dest, slen:%d, dlen:%d, maxLen:%d, stacktrace:\n%s", name,
            static_cast<int>(slen), static_cast<int>(dlen), maxLen, trace_text().c_str());
    // Both prints are bounded by the lengths already measured, so neither reads past the measured
    // text.
    grixLog(LOG_DEBUG, "%s dest [%.*s] src [%.*s]", args_label, static_cast<int>(dlen), dest, static_cast<int>(slen),
            src);
    return nullptr;
}

} // namespace

extern "C" char* rstrcat(char* dest, const char* src, int maxLen) {
    // A null src passes length 0 here, and bounded_append then rejects it for being null.
    return bounded_append("rstrcat", "rstrcat arguments", dest, src, src != nullptr ? std::strlen(src) : 0, maxLen);
}

extern "C" char* rstrncat(char* dest, const char* src, int srcLen, int maxLen) {
    // A negative srcLen is rejected before the cast, which would otherwise turn it into a huge
    // size_t.
    if (srcLen < 0) {
        return nullptr;
    }
    return bounded_append("rstrncat", "rstrncat arguments:", dest, src, static_cast<size_t>(srcLen), maxLen);
}

namespace {

void* bounded_move(void* dest, const void* src, int len, int maxLen, bool overlap) {
    // len may equal maxLen because raw bytes need no terminator; negative len and null pointers
    // give nullptr with nothing copied.
    if (dest == nullptr || src == nullptr || len < 0 || len > maxLen) {
        return nullptr;
    }
    if (overlap) {
        std::memmove(dest, src, static_cast<size_t>(len));
    } else {
        std::memcpy(dest, src, static_cast<size_t>(len));
    }
    return dest;
}

} // namespace

extern "C" void* rmemcpy(void* dest, const void* src, int len, int maxLen) {
    return bounded_move(dest, src, len, maxLen, false);
}

extern "C" void* rmemmove(void* dest, const void* src, int len, int maxLen) {
    return bounded_move(dest, src, len, maxLen, true);
}

extern "C" int is_empty_string(const char* text, size_t maxLen) {
    // Only the first byte is examined; maxLen 0 counts as empty no matter what text holds.
    return text == nullptr || maxLen == 0 || text[0] == '\0';
}

extern "C" int is_non_empty_string(const char* text, size_t maxLen) {
    if (text == nullptr || maxLen == 0) {
        return 0;
    }
    const size_t len = strnlen(text, maxLen);
    // The terminator must lie inside maxLen: "abc" with maxLen 3 gives strnlen 3, which is not
    // below 3, so 0.
    return len > 0 && len < maxLen;
}

// Splits at the first key: "a:b:c" with ':' gives out1 "a" and out2 "b:c"; without the key, out1
// gets all of in and out2 is empty.
extern "C" int rSplitStr(const char* in, char* out1, size_t len1, char* out2, size_t len2, char key) {
    if (in == nullptr || out1 == nullptr || out2 == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // Zero sizes are refused here so that len1 - 1 below cannot wrap.
    if (len1 == 0 || len2 == 0) {
        return USER_STRLEN_TOOLONG;
    }
    const char* found = std::strchr(in, key);
    // strchr finds the terminator for key '\0': that is "no key".
    if (found != nullptr && *found == '\0') {
        found = nullptr;
    }
    const size_t first_len = found != nullptr ? static_cast<size_t>(found - in) : std::strlen(in);
    // On overflow out1 still receives the first len1 - 1 characters, terminated, before
    // USER_STRLEN_TOOLONG is returned.
    const size_t copied = first_len < len1 ? first_len : len1 - 1;
    std::memcpy(out1, in, copied);
    out1[copied] = '\0';
    out1[len1 - 1] = '\0';
    if (first_len >= len1) {
        return USER_STRLEN_TOOLONG;
    }
    const char* rest = found != nullptr ? found + 1 : "";
    // rstrcpy takes an int bound, so len2 is capped at INT32_MAX.
    const int bound = len2 > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(len2);
    return rstrcpy(out2, rest, bound) != nullptr ? 0 : USER_STRLEN_TOOLONG;
}

// Splits at the last key: "/a/b/c.txt" with '/' gives dir "/a/b" and file "c.txt"; "/x" gives dir
// "/" and file "x".
extern "C" int splitPathByKey(const char* src, char* dir, size_t dirLen, char* file, size_t fileLen, char key) {
    if (dirLen == 0 || fileLen == 0) {
        grixLog(LOG_ERROR, "splitPathByKey called with buffers of size 0");
        return SYS_INVALID_INPUT_PARAM;
    }
    if (src == nullptr || dir == nullptr || file == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    if (src[0] == '\0') {
        dir[0] = '\0';
        file[0] = '\0';
        return 0;
    }
    // With key '\0', strrchr would find the terminator, so that case is treated as no key.
    const char* last = key != '\0' ? std::strrchr(src, key) : nullptr;
    if (last == nullptr) {
        dir[0] = '\0';
        // With no key, the whole path, truncated to fileLen, becomes the file name, yet the call
        // still reports SYS_INVALID_FILE_PATH.
        std::snprintf(file, fileLen, "%s", src);
        return SYS_INVALID_FILE_PATH;
    }
    const size_t dir_len = last == src ? 1 : static_cast<size_t>(last - src);
    const char* file_part = last + 1;
    const size_t file_len = std::strlen(file_part);
    // Both sizes are checked before any write, so on this error dir and file keep their old
    // contents.
    if (dir_len >= dirLen || file_len >= fileLen) {
        grixLog(LOG_ERROR, "splitPathByKey called with buffers of insufficient size");
        return USER_STRLEN_TOOLONG;
    }
    // A key at position 0 is the directory itself ("/" for paths).
    std::memcpy(dir, src, dir_len);
    dir[dir_len] = '\0';
    // file_len + 1 bytes copies the terminator as well.
    std::memcpy(file, file_part, file_len + 1);
    return 0;
}

// Reads one blank-delimited token starting at *cursor, writes it to out and returns its length. A
// line end, end of text, or a '#' that follows blanks yields 0 with the cursor left where it was.
extern "C" int copyStrFromBuf(char** cursor, char* out, int maxLen) {
    if (cursor == nullptr || *cursor == nullptr || out == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    const char* p = *cursor;
    bool skipped = false;
    // The '\n' test stops the skip at a line end, even though is_blank also matches '\n'.
    while (*p != '\0' && *p != '\n' && is_blank(*p)) {
        ++p;
        skipped = true;
    }
    if (*p == '\0' || *p == '\n') {
        return 0;
    }
    if (maxLen <= 0) {
        return USER_STRLEN_TOOLONG;
    }
    // A '#' counts as a comment only after at least one skipped blank; a '#' right at the cursor
    // is read as part of a token.
    if (skipped && *p == '#') {
        out[0] = '\0';
        return 0;
    }
    int count = 0;
    while (p[count] != '\0' && !is_blank(p[count])) {
        // Leaves room for the terminator: with maxLen 4, the token "abcd" fails on its fourth
        // character and out becomes empty.
        if (count + 1 >= maxLen) {
            out[0] = '\0';
            return USER_STRLEN_TOOLONG;
        }
        out[count] = p[count];
        ++count;
    }
    out[count] = '\0';
    *cursor += (p - *cursor) + count;
    return count;
}

extern "C" int isAllDigit(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    // An empty string has no non-digit, so it returns 1.
    for (const char* p = text; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            return 0;
        }
    }
    return 1;
}

extern "C" int trimWS(char* text) {
    if (text == nullptr) {
        return 0;
    }
    size_t start = 0;
    while (text[start] != '\0' && is_blank(text[start])) {
        ++start;
    }
    size_t len = std::strlen(text + start);
    // The regions overlap, so memmove is used; len + 1 bytes brings the terminator along.
    std::memmove(text, text + start, len + 1);
    while (len > 0 && is_blank(text[len - 1])) {
        text[--len] = '\0';
    }
    return 0;
}

extern "C" int trimQuotes(char* text) {
    // Only a text that starts with a quote is changed; the closing quote need not be of the same
    // kind.
    if (text == nullptr || (text[0] != '"' && text[0] != '\'')) {
        return 0;
    }
    size_t len = std::strlen(text);
    // len bytes move the len - 1 characters after the opening quote plus the terminator: "\"abc\""
    // becomes "abc\"", and the trailing quote is cut below, leaving "abc".
    std::memmove(text, text + 1, len);
    --len;
    if (len > 0 && (text[len - 1] == '"' || text[len - 1] == '\'')) {
        text[len - 1] = '\0';
    }
    return 0;
}

extern "C" int checkStringForSystem(const char* text) {
    // The allowed set is built once, on the first call, as the alphanumerics plus comma, period,
    // slash and space.
    static const std::string allowed = std::string(kAlnum) + ",./ ";
    return check_characters(text, allowed.c_str());
}

extern "C" int checkStringForEmailAddress(const char* text) {
    static const std::string allowed = std::string(kAlnum) + "-,./+*_@";
    return check_characters(text, allowed.c_str());
}

namespace tevra {

// Appends to tokens without clearing it first. Runs of delimiters are skipped, so no empty token
// appears: "a,,b" with "," gives "a" and "b". A single leading space is stripped from each token.
void string_tokenize(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens) {
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const size_t end = text.find_first_of(delimiters, start);
        std::string token = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!token.empty() && token[0] == ' ') {
            token.erase(0, 1);
        }
        tokens.push_back(std::move(token));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
}

} // namespace tevra
