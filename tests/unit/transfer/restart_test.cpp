// The large-file restart record: its file, its checks and its recording
// during a parallel transfer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>
#include <tevra/pack.h>
#include <tevra/transfer.h>

#include "fake_portal.hpp"
#include "transfer_test_util.hpp"

namespace {

using namespace tevra::test;

FileRestartInfo sample_info()
{
    FileRestartInfo info{};
    std::strcpy(info.fileName, "/tmp/local file.bin");
    std::strcpy(info.objPath, "/demoZone/home/u/obj <&> \"x\"");
    info.numSeg = 3;
    info.status = 0;
    info.fileSize = 300LL << 20;
    for (int i = 0; i < 3; ++i) {
        info.dataSeg[i].offset = static_cast<int64_t>(i) * (100LL << 20);
        info.dataSeg[i].len = (i + 1) * 12345;
    }
    return info;
}

TEST(restart_file, write_then_read_gives_the_same_record)
{
    temp_dir dir;
    std::string path = dir.file("restart");
    FileRestartInfo info = sample_info();
    EXPECT_GT(writeLfRestartFile(path.data(), &info), 0);
    FileRestartInfo* back = nullptr;
    ASSERT_GE(readLfRestartFile(path.data(), &back), 0);
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ(info.fileName, back->fileName);
    EXPECT_STREQ(info.objPath, back->objPath);
    EXPECT_EQ(info.numSeg, back->numSeg);
    EXPECT_EQ(info.fileSize, back->fileSize);
    EXPECT_EQ(0, std::memcmp(info.dataSeg, back->dataSeg, sizeof info.dataSeg));
    std::free(back);
}

TEST(restart_file, missing_empty_and_foreign_files_are_refused)
{
    temp_dir dir;
    FileRestartInfo* back = reinterpret_cast<FileRestartInfo*>(1);
    std::string missing = dir.file("missing");
    int status = readLfRestartFile(missing.data(), &back);
    EXPECT_LE(status, UNIX_FILE_STAT_ERR);
    EXPECT_GT(status, UNIX_FILE_STAT_ERR - 1000);
    EXPECT_EQ(nullptr, back);

    std::string empty = dir.file("empty");
    write_file(empty, {});
    status = readLfRestartFile(empty.data(), &back);
    EXPECT_LE(status, UNIX_FILE_STAT_ERR);
    EXPECT_GT(status, UNIX_FILE_STAT_ERR - 1000);

    std::string foreign = dir.file("foreign");
    write_file(foreign, random_bytes(500));
    EXPECT_LT(readLfRestartFile(foreign.data(), &back), 0);
    EXPECT_EQ(nullptr, back);

    std::string directory = dir.file("");
    EXPECT_LT(readLfRestartFile(directory.data(), &back), 0);
}

// Records this system never writes: a segment count outside 1..64, a
// negative size, stretches outside the file.
TEST(restart_file, records_out_of_bounds_are_refused)
{
    struct bad_case {
        const char* name;
        void (*spoil)(FileRestartInfo&);
    };
    const bad_case cases[] = {
        {"no segments", [](FileRestartInfo& i) { i.numSeg = 0; }},
        {"65 segments", [](FileRestartInfo& i) { i.numSeg = 65; }},
        {"negative count", [](FileRestartInfo& i) { i.numSeg = -1; }},
        {"negative size", [](FileRestartInfo& i) { i.fileSize = -1; }},
        {"negative offset", [](FileRestartInfo& i) { i.dataSeg[1].offset = -1; }},
        {"negative length", [](FileRestartInfo& i) { i.dataSeg[2].len = -1; }},
        {"past the end", [](FileRestartInfo& i) { i.dataSeg[2].len = i.fileSize; }},
        {"huge offset", [](FileRestartInfo& i) { i.dataSeg[0].offset = INT64_MAX; }},
    };
    temp_dir dir;
    std::string path = dir.file("restart");
    for (const bad_case& c : cases) {
        FileRestartInfo info = sample_info();
        c.spoil(info);
        ASSERT_GT(writeLfRestartFile(path.data(), &info), 0) << c.name;
        FileRestartInfo* back = nullptr;
        EXPECT_EQ(SYS_INVALID_INPUT_PARAM, readLfRestartFile(path.data(), &back)) << c.name;
        EXPECT_EQ(nullptr, back) << c.name;
    }
}

TEST(restart_file, clear_removes_the_file_and_zeroes_the_record)
{
    temp_dir dir;
    FileRestart restart{};
    std::snprintf(restart.infoFile, sizeof restart.infoFile, "%s", dir.file("restart").c_str());
    restart.info = sample_info();
    ASSERT_GT(writeLfRestartFile(restart.infoFile, &restart.info), 0);
    EXPECT_EQ(0, clearLfRestartFile(&restart));
    EXPECT_NE(0, access(restart.infoFile, F_OK));
    EXPECT_EQ(0, restart.info.numSeg);
    EXPECT_EQ(0, restart.info.fileName[0]);
}

TEST(init_file_restart, keeps_a_record_only_for_large_files_and_sane_thread_counts)
{
    struct init_case {
        int flag;
        int64_t size;
        int threads;
        int expected_segments;
    };
    const init_case cases[] = {
        {FILE_RESTART_ON, 64LL << 20, 4, 0},
        {FILE_RESTART_ON, (64LL << 20) + 1, 4, 4},
        {FILE_RESTART_ON, (64LL << 20) + 1, 64, 64},
        {FILE_RESTART_ON, (64LL << 20) + 1, 65, 0},
        {FILE_RESTART_ON, (64LL << 20) + 1, 0, 0},
        {0, 1LL << 40, 4, 0},
    };
    char local[] = "/tmp/l";
    char obj[] = "/z/o";
    for (const init_case& c : cases) {
        auto conn = blank_connection();
        conn->fileRestart.flags = c.flag;
        conn->fileRestart.info.numSeg = 9;
        conn->fileRestart.info.dataSeg[0].len = 77;
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, initFileRestart(conn.get(), local, obj, c.size, c.threads));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.expected_segments, conn->fileRestart.info.numSeg) << c.size << " " << c.threads;
        if (c.expected_segments > 0) {
            EXPECT_EQ(c.size, conn->fileRestart.info.fileSize);
            EXPECT_STREQ(local, conn->fileRestart.info.fileName);
            EXPECT_STREQ(obj, conn->fileRestart.info.objPath);
            EXPECT_EQ(0, conn->fileRestart.info.dataSeg[0].len);
        }
        if (c.threads == 65) {
            EXPECT_NE(std::string::npos, log.find("initFileRestart: input numThr 65 larger than max 64"));
        }
    }
}

// A parallel upload above 64 MiB checkpoints its streams' stretches; the
// record names, per stream, the start of its stretch and what it moved.
TEST(restart_recording, parallel_upload_checkpoints_every_stream)
{
    temp_dir dir;
    const size_t size = (66 << 20) + 10;
    const bytes source = random_bytes(size, 7);
    std::string local = dir.file("big");
    write_file(local, source);
    auto conn = blank_connection();
    conn->fileRestart.flags = FILE_RESTART_ON;
    std::snprintf(conn->fileRestart.infoFile, sizeof conn->fileRestart.infoFile, "%s", dir.file("restart").c_str());
    portal_plan plan;
    plan.streams = 2;
    plan.range = 16 << 20;
    plan.reverse = false;
    bytes image(size);
    fake_portal portal(plan, image, true);
    portalOprOut_t desc = portal.description();
    char obj[] = "/z/big";
    ASSERT_EQ(0, putFileToPortal(conn.get(), &desc, local.data(), obj, size));
    portal.join();
    EXPECT_TRUE(image == source);

    const FileRestartInfo& info = conn->fileRestart.info;
    ASSERT_EQ(2, info.numSeg);
    EXPECT_EQ(0, info.dataSeg[0].offset);
    EXPECT_EQ(static_cast<int64_t>(size / 2), info.dataSeg[0].len);
    EXPECT_EQ(static_cast<int64_t>(size / 2), info.dataSeg[1].offset);
    EXPECT_EQ(static_cast<int64_t>(size - size / 2), info.dataSeg[1].len);

    FileRestartInfo* back = nullptr;
    ASSERT_GE(readLfRestartFile(conn->fileRestart.infoFile, &back), 0);
    EXPECT_EQ(2, back->numSeg);
    EXPECT_EQ(static_cast<int64_t>(size), back->fileSize);
    EXPECT_GT(back->dataSeg[0].len + back->dataSeg[1].len, 0);
    std::free(back);
}

} // namespace
