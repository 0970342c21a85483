// Symbolic names of error codes and the errno part of a code.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <set>
#include <string>

#include <tevra/error_codes.h>
#include <tevra/error_name.h>

namespace {

struct listed_code {
    int64_t value;
    const char* name;
};

// TEVRA_ERROR_CODE_LIST calls LISTED once per code, and #name turns each identifier into its text,
// so every entry holds a code next to the exact spelling grixErrorName must return for it.
constexpr listed_code kListed[] = {
#define LISTED(name, value) {(value), #name},
    TEVRA_ERROR_CODE_LIST(LISTED)
#undef LISTED
};

TEST(ErrorName, EveryListedCodeHasItsOwnName) {
    std::set<int64_t> seen;
    for (const listed_code& entry : kListed) {
        // set::insert reports false in .second when the value is already present, so two list
        // entries sharing a value fail here.
        EXPECT_TRUE(seen.insert(entry.value).second) << "code listed twice: " << entry.value;
        const char* sub = nullptr;
        EXPECT_STREQ(grixErrorName(entry.value, &sub), entry.name);
        // A listed code is a bare base value with no errno part, so the errno name comes back as
        // empty text.
        EXPECT_STREQ(sub, "");
    }
}

TEST(ErrorName, NamesAndErrnoParts) {
    struct {
        int64_t code;
        const char* name;
        const char* sub;
    } const cases[] = {
        {UNIX_FILE_OPEN_ERR - ENOENT, "UNIX_FILE_OPEN_ERR", "ENOENT"},
        {SYS_SOCK_READ_ERR - EACCES, "SYS_SOCK_READ_ERR", "EACCES"},
        {SYS_INVALID_INPUT_PARAM, "SYS_INVALID_INPUT_PARAM", ""},
        {SYS_NULL_INPUT, "SYS_NULL_INPUT", ""},
        {0, "SUCCESS", ""},
        {-1234000, TEVRA_UNKNOWN_ERROR_NAME, ""},
        {-1234005, TEVRA_UNKNOWN_ERROR_NAME, ""},
        {-7, TEVRA_UNKNOWN_ERROR_NAME, ""},
        {12345, TEVRA_UNKNOWN_ERROR_NAME, ""},
        {INT64_MIN, TEVRA_UNKNOWN_ERROR_NAME, ""},
        {UNIX_FILE_OPEN_ERR - 999, "UNIX_FILE_OPEN_ERR", "UNKNOWN_ERRNO"},
    };
    // The last case shows that a base code with an errno part that is not a known errno keeps its
    // base name and gets UNKNOWN_ERRNO as the errno name.
    for (const auto& c : cases) {
        // The errno name starts as "unset" so each case proves grixErrorName writes it on every
        // path, including unknown codes.
        const char* sub = "unset";
        EXPECT_STREQ(grixErrorName(c.code, &sub), c.name) << c.code;
        EXPECT_STREQ(sub, c.sub) << c.code;
        // A null out-pointer for the errno name must not change the returned name.
        EXPECT_STREQ(grixErrorName(c.code, nullptr), c.name) << c.code;
    }
}

TEST(ErrorName, SplitsCodeIntoBaseAndErrno) {
    struct {
        int64_t code;
        int64_t base;
        int err;
    } const cases[] = {
        {-510002, -510000, 2},
        {-510000, -510000, 0},
        {-4013, -4000, 13},
        {0, 0, 0},
        {99999990, 99999990, 0},
    };
    for (const auto& c : cases) {
        // For example, -510002 splits into base -510000 and errno 2, and -4013 into -4000 and 13,
        // while 0 and 99999990 come back whole with errno 0.
        EXPECT_EQ(getTevraErrno(c.code), c.base) << c.code;
        EXPECT_EQ(getErrno(c.code), c.err) << c.code;
    }
}

} // namespace
