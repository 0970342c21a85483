// Local file facts, byte order and local time text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <tevra/error_codes.h>
#include <tevra/limits.h>
#include <tevra/runtime_util.h>

namespace {

TEST(RuntimeUtil, FileSizeAndMode) {
    char path[] = "/tmp/tevra_runtime_util_XXXXXX";
    // mkstemp replaces the XXXXXX with a unique suffix and creates and opens the file.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "hello", 5), 5);
    close(fd);

    EXPECT_EQ(getFileSize(path), 5);
    EXPECT_TRUE(S_ISREG(getPathStMode(path)));
    EXPECT_TRUE(S_ISDIR(getPathStMode("/tmp")));
    std::remove(path);

    // After removal the size call returns a negative code that splits back into UNIX_FILE_STAT_ERR
    // and ENOENT.
    const int64_t missing = getFileSize(path);
    EXPECT_LT(missing, 0);
    EXPECT_EQ(getTevraErrno(missing), UNIX_FILE_STAT_ERR);
    EXPECT_EQ(getErrno(missing), ENOENT);
    EXPECT_LT(getPathStMode(path), 0);
    EXPECT_EQ(getFileSize(nullptr), SYS_INTERNAL_NULL_INPUT_ERR);
}

TEST(RuntimeUtil, SixtyFourBitByteOrder) {
    // Network order is big-endian, so the converted value holds 0x01 first in memory and 0x08 last
    // on any host.
    const int64_t value = 0x0102030405060708LL;
    int64_t network = 0;
    ASSERT_EQ(myHtonll(value, &network), 0);
    unsigned char bytes[8];
    std::memcpy(bytes, &network, sizeof bytes);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(bytes[i], i + 1);
    }
    int64_t back = 0;
    ASSERT_EQ(myNtohll(network, &back), 0);
    EXPECT_EQ(back, value);
    EXPECT_EQ(myHtonll(value, nullptr), SYS_INTERNAL_NULL_INPUT_ERR);
}

TEST(RuntimeUtil, LocalTimeText) {
    struct tm when {};
    // tm_year counts from 1900 and tm_mon from zero, so 124 and 1 mean 2024 and February, and the
    // 29th is a valid leap day.
    when.tm_year = 124;
    when.tm_mon = 1;
    when.tm_mday = 29;
    when.tm_hour = 7;
    when.tm_min = 5;
    when.tm_sec = 9;
    char text[TIME_LEN];
    ASSERT_EQ(getLocalTimeStr(&when, text), 0);
    // The text is year-month-day, a dot, then time, all fields zero-padded.
    EXPECT_STREQ(text, "2024-02-29.07:05:09");
    EXPECT_EQ(getLocalTimeStr(nullptr, text), SYS_INTERNAL_NULL_INPUT_ERR);
}

} // namespace
