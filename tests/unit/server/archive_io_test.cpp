// The archive reader as the guard of extraction: member names, kinds and
// the bounds on what an archive unpacks to.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <tevra/error_codes.h>

#include "storage/archive_io.hpp"

namespace {

using tevrad::archive_format;
using tevrad::archive_member;
using tevrad::archive_reader;
using tevrad::archive_writer;
using tevrad::extraction_limits;

// Each raw member name either maps to a path relative to the extraction target or is refused with
// SYS_INVALID_FILE_PATH. Leading "./", inner "." parts, doubled slashes and trailing slashes fold
// away. Names that climb out with "..", absolute paths, empty or dot-only names, newlines and
// backslashes are refused. "..a/b.." stays as it is, because there the dots are only part of
// longer names.
TEST(archive_member_names, only_names_inside_the_target_are_taken)
{
    const struct {
        const char* raw;
        const char* relative; // null: refused
    } cases[] = {
        {"a.txt", "a.txt"},          {"./a/b", "a/b"},         {"a//b/", "a/b"},    {"dir/", "dir"},
        {"a/./b", "a/b"},            {"../x", nullptr},        {"a/../../x", nullptr}, {"a/..", nullptr},
        {"/etc/passwd", nullptr},    {"", nullptr},            {".", nullptr},      {"./", nullptr},
        {"a\nb", nullptr},           {"a\\..\\b", nullptr},    {"..a/b..", "..a/b.."},
    };
    for (const auto& c : cases) {
        std::string out;
        const int status = tevrad::member_path(c.raw, out);
        if (c.relative) {
            EXPECT_EQ(0, status) << c.raw;
            EXPECT_EQ(c.relative, out) << c.raw;
        }
        else {
            EXPECT_EQ(SYS_INVALID_FILE_PATH, status) << c.raw;
        }
    }
}

// An archive of count members of size bytes each, in format, as a file.
FILE* archive_file(archive_format format, int count, size_t size)
{
    // The content is written through a stdio stream but the writer reads it by descriptor, so the
    // flush is needed: without it the bytes could still sit in the stream's buffer.
    FILE* content = std::tmpfile();
    const std::string bytes(size, 'z');
    fwrite(bytes.data(), 1, bytes.size(), content);
    fflush(content);
    FILE* archive = std::tmpfile();
    archive_writer writer;
    std::string message;
    EXPECT_EQ(0, writer.open(fileno(archive), format, message)) << message;
    for (int i = 0; i < count; ++i) {
        // Every member reads the same content descriptor and gets its own name, m0, m1 and so on.
        EXPECT_EQ(0, writer.add_file("m" + std::to_string(i), static_cast<int64_t>(size), 0, fileno(content),
                                     message))
            << message;
    }
    EXPECT_EQ(0, writer.close(message)) << message;
    fclose(content);
    // The archive is left open and the caller must fclose it; a tmpfile is removed on close.
    return archive;
}

// Reads every member with limits; the first failure or 0.
int read_all(FILE* archive, const extraction_limits& limits, int64_t& unpacked)
{
    archive_reader reader;
    std::string message;
    int status = reader.open(fileno(archive), message);
    // One budget variable is handed to every read_data call of this pass, so the byte bound covers
    // all members together rather than each one on its own.
    int64_t budget = limits.max_bytes;
    archive_member member;
    unpacked = 0;
    // next yields 1 while another member follows, and 0 at the end or a negative error ends the
    // loop. The status guard stops the loop at once when open has already failed.
    while (status == 0 && (status = reader.next(member, limits, message)) == 1) {
        const int64_t n = reader.read_data([](const char*, size_t) { return 0; }, budget, message);
        // A negative count is an error code and becomes the result; the sink discards every byte
        // it is given.
        status = n < 0 ? static_cast<int>(n) : 0;
        unpacked += n > 0 ? n : 0;
    }
    return status;
}

TEST(archive_bounds, a_compressed_archive_cannot_unpack_past_the_bounds)
{
    for (const archive_format format :
         {archive_format::tar, archive_format::gzip_tar, archive_format::bzip2_tar, archive_format::zip}) {
        SCOPED_TRACE(static_cast<int>(format));
        // A megabyte of one byte compresses to little: the bound is on what
        // comes out, not on the archive's size.
        FILE* archive = archive_file(format, 2, 1 << 20);
        int64_t unpacked = 0;
        // With default limits both members come out whole: 2 << 20 is 2097152 bytes.
        EXPECT_EQ(0, read_all(archive, extraction_limits{}, unpacked));
        EXPECT_EQ(int64_t{2} << 20, unpacked);
        // Ten members are allowed but only (3 << 20) / 2 = 1572864 bytes, so the second
        // one-mebibyte member crosses the bound. The check on unpacked shows the reader stopped at
        // or below that bound.
        EXPECT_EQ(SYS_NOT_ALLOWED, read_all(archive, extraction_limits{10, (int64_t{3} << 20) / 2}, unpacked));
        EXPECT_LE(unpacked, (int64_t{3} << 20) / 2);
        // A limit of one member refuses the second member, even with a gibibyte of bytes to spare.
        EXPECT_EQ(SYS_NOT_ALLOWED, read_all(archive, extraction_limits{1, int64_t{1} << 30}, unpacked))
            << "one member more than allowed";
        fclose(archive);
    }
}

TEST(archive_bounds, garbage_is_no_archive)
{
    FILE* junk = std::tmpfile();
    const std::string bytes(3000, '\x5a');
    fwrite(bytes.data(), 1, bytes.size(), junk);
    fflush(junk);
    int64_t unpacked = 0;
    // 3000 identical bytes match none of the formats.
    EXPECT_EQ(SYS_INVALID_DATA_TYPE, read_all(junk, extraction_limits{}, unpacked));
    fclose(junk);
}

} // namespace
