// The in-request way: loading a file into the request buffer and writing a
// reply buffer to a file.
#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>
#include <tevra/transfer.h>

#include "transfer_test_util.hpp"

namespace {

using namespace tevra::test;

// The connection's byte counter must grow by exactly what was loaded.
TEST(fill_bbuf_with_file, loads_exactly_the_file)
{
    temp_dir dir;
    const bytes data = random_bytes(100000);
    std::string path = dir.file("f");
    write_file(path, data);
    auto conn = blank_connection();
    bytesBuf_t buf{};
    ASSERT_EQ(100000, fillBBufWithFile(conn.get(), &buf, path.data(), 100000));
    ASSERT_EQ(100000, buf.len);
    EXPECT_TRUE(bytes(static_cast<unsigned char*>(buf.buf), static_cast<unsigned char*>(buf.buf) + buf.len) == data);
    EXPECT_EQ(100000, conn->transStat.bytesWritten);
    clearBBuf(&buf);

    // An empty file with size 0 must return 0 rather than an error.
    write_file(path, {});
    EXPECT_EQ(0, fillBBufWithFile(conn.get(), &buf, path.data(), 0));
    clearBBuf(&buf);
}

TEST(fill_bbuf_with_file, refuses_what_it_cannot_load_faithfully)
{
    temp_dir dir;
    std::string path = dir.file("f");
    write_file(path, random_bytes(1000));
    auto conn = blank_connection();
    bytesBuf_t buf{};
    // Above the single-buffer limit (32 MiB by default): nothing allocated.
    EXPECT_EQ(USER_FILE_TOO_LARGE, fillBBufWithFile(conn.get(), &buf, path.data(), 1LL << 40));
    EXPECT_EQ(nullptr, buf.buf);
    // The file shrank below the size given: no stale bytes are handed out.
    EXPECT_LT(fillBBufWithFile(conn.get(), &buf, path.data(), 2000), 0);
    EXPECT_EQ(nullptr, buf.buf);
    EXPECT_EQ(0, buf.len);
    std::string missing = dir.file("missing");
    const int status = fillBBufWithFile(conn.get(), &buf, missing.data(), 10);
    // Open failures report the open error code with errno subtracted, so a missing file gives
    // UNIX_FILE_OPEN_ERR - ENOENT.
    EXPECT_EQ(UNIX_FILE_OPEN_ERR - ENOENT, status);
}

TEST(get_include_file, writes_the_buffer_and_counts_it)
{
    temp_dir dir;
    auto conn = blank_connection();
    bytes data = random_bytes(5000);
    bytesBuf_t buf{static_cast<int>(data.size()), data.data()};
    std::string path = dir.file("out");
    write_file(path, random_bytes(9000)); // longer: must be truncated
    // Success also requires the old 9000-byte content to be cut to the buffer's 5000 bytes.
    ASSERT_EQ(0, getIncludeFile(conn.get(), &buf, path.data()));
    EXPECT_TRUE(read_file(path) == data);
    EXPECT_EQ(5000, conn->transStat.bytesWritten);

    bytesBuf_t empty{};
    // An empty buffer must still truncate the file to zero length.
    ASSERT_EQ(0, getIncludeFile(conn.get(), &empty, path.data()));
    EXPECT_TRUE(read_file(path).empty());
    char dash[] = "-";
    // "-" names standard output; with an empty buffer nothing is written and the call succeeds.
    EXPECT_EQ(0, getIncludeFile(conn.get(), &empty, dash));

    std::string bad = dir.file("no/such/dir");
    // A path under a missing directory fails at open with ENOENT.
    EXPECT_EQ(UNIX_FILE_OPEN_ERR - ENOENT, getIncludeFile(conn.get(), &buf, bad.data()));
}

} // namespace
