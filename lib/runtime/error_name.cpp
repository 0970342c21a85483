// Names of error codes, from the one list in error_codes.h.
#include <tevra/error_name.h>

#include <tevra/error_codes.h>

#include <cstring>

namespace {

struct code_name {
    int64_t code;
    const char* name;
};

constexpr code_name kCodeNames[] = {
#define TEVRA_ERROR_CODE_NAME(name, value) {(value), #name},
    TEVRA_ERROR_CODE_LIST(TEVRA_ERROR_CODE_NAME)
#undef TEVRA_ERROR_CODE_NAME
};

// Codes are spaced 1000 apart, so the errno part is the remainder; only
// negative codes carry one.
constexpr int64_t kErrnoSpan = 1000;

const char* find_name(int64_t code) {
    for (const code_name& entry : kCodeNames) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return nullptr;
}

const char* errno_name(int err) {
    if (err == 0) {
        return "";
    }
    const char* name = ::strerrorname_np(err);
    return name != nullptr ? name : "UNKNOWN_ERRNO";
}

} // namespace

extern "C" int getErrno(int64_t code) {
    if (code >= 0) {
        return 0;
    }
    return static_cast<int>(-(code % kErrnoSpan));
}

extern "C" int64_t getTevraErrno(int64_t code) { return code - (code < 0 ? code % kErrnoSpan : 0); }

extern "C" const char* grixErrorName(int64_t code, const char** subName) {
    if (subName != nullptr) {
        *subName = "";
    }
    if (code == 0) {
        return "SUCCESS";
    }
    // Exact entries first: a few status values are not multiples of 1000.
    if (const char* name = find_name(code)) {
        return name;
    }
    const int64_t base = getTevraErrno(code);
    if (base == code || base == 0) {
        return TEVRA_UNKNOWN_ERROR_NAME;
    }
    const char* name = find_name(base);
    if (name == nullptr) {
        return TEVRA_UNKNOWN_ERROR_NAME;
    }
    if (subName != nullptr) {
        *subName = errno_name(getErrno(code));
    }
    return name;
}
