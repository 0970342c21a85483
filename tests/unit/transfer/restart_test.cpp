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

#include <unistd.h>

#include "../request/scripted_peer.hpp"
#include "fake_portal.hpp"
#include "transfer_test_util.hpp"

namespace {

using namespace tevra::test;
using tevra::test::prepare_client_tables;
using tevra::test::scripted_peer;

FileRestartInfo sample_info()
{
    FileRestartInfo info{};
    // The object path mixes a space, angle brackets, an ampersand and quotes, so the round trip
    // below only passes if the file format carries such characters through unchanged.
    std::strcpy(info.fileName, "/tmp/local file.bin");
    std::strcpy(info.objPath, "/demoZone/home/u/obj <&> \"x\"");
    info.numSeg = 3;
    info.status = 0;
    // 300 << 20 is 314572800 bytes; the segments start at 0, 100 MiB and 200 MiB with lengths
    // 12345, 24690 and 37035, so every stretch ends inside the file.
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
    // The writer reports success with a positive value; the reader allocates the record it hands
    // back, which the caller frees with std::free.
    EXPECT_GT(writeLfRestartFile(path.data(), &info), 0);
    FileRestartInfo* back = nullptr;
    ASSERT_GE(readLfRestartFile(path.data(), &back), 0);
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ(info.fileName, back->fileName);
    EXPECT_STREQ(info.objPath, back->objPath);
    EXPECT_EQ(info.numSeg, back->numSeg);
    EXPECT_EQ(info.fileSize, back->fileSize);
    // Comparing the whole dataSeg array also checks the unused slots, which info{} zeroed and
    // which must come back as zeros.
    EXPECT_EQ(0, std::memcmp(info.dataSeg, back->dataSeg, sizeof info.dataSeg));
    std::free(back);
}

TEST(restart_file, missing_empty_and_foreign_files_are_refused)
{
    temp_dir dir;
    // A non-null dummy pointer lets the test see that a failed read resets the out pointer to
    // nullptr rather than leaving it untouched.
    FileRestartInfo* back = reinterpret_cast<FileRestartInfo*>(1);
    std::string missing = dir.file("missing");
    int status = readLfRestartFile(missing.data(), &back);
    // The status must lie in (UNIX_FILE_STAT_ERR - 1000, UNIX_FILE_STAT_ERR], which allows the
    // stat error with a system error number subtracted from it.
    EXPECT_LE(status, UNIX_FILE_STAT_ERR);
    EXPECT_GT(status, UNIX_FILE_STAT_ERR - 1000);
    EXPECT_EQ(nullptr, back);

    std::string empty = dir.file("empty");
    // A zero-length file falls in the same stat band as a missing one.
    write_file(empty, {});
    status = readLfRestartFile(empty.data(), &back);
    EXPECT_LE(status, UNIX_FILE_STAT_ERR);
    EXPECT_GT(status, UNIX_FILE_STAT_ERR - 1000);

    std::string foreign = dir.file("foreign");
    // 500 pseudo-random bytes from the default seed; any negative status is accepted here.
    write_file(foreign, random_bytes(500));
    EXPECT_LT(readLfRestartFile(foreign.data(), &back), 0);
    EXPECT_EQ(nullptr, back);

    // An empty name yields the temporary directory's own path with a trailing slash, so the reader
    // is handed a directory.
    std::string directory = dir.file("");
    EXPECT_LT(readLfRestartFile(directory.data(), &back), 0);
}

// Records this system never writes: a segment count outside 1..64, a
// negative size, stretches outside the file.
TEST(restart_file, records_out_of_bounds_are_refused)
{
    // Each case applies its spoil function to a fresh sample record. "past the end" puts a 300 MiB
    // stretch at 200 MiB in a 300 MiB file. "huge offset" makes offset plus length overflow
    // int64_t.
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
        // The writer accepts every spoiled record, so the refusal checked next must come from the
        // reader, and with exactly SYS_INVALID_INPUT_PARAM.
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
    // snprintf cuts the path to the size of the infoFile buffer instead of overrunning it.
    std::snprintf(restart.infoFile, sizeof restart.infoFile, "%s", dir.file("restart").c_str());
    restart.info = sample_info();
    ASSERT_GT(writeLfRestartFile(restart.infoFile, &restart.info), 0);
    // Clearing must return 0, delete the file named in infoFile and zero the in-memory record,
    // including the first character of fileName.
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
    // The size threshold is strict: exactly 64 MiB keeps no record, while one byte more keeps one
    // segment per thread. 64 threads is the largest accepted count. 65 and 0 threads keep none,
    // and with the flag off even 1 TiB keeps none.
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
        // Stale values are planted so the test shows init overwrites them: numSeg becomes 0 when
        // no record is kept, and segment lengths are cleared when one is.
        conn->fileRestart.info.numSeg = 9;
        conn->fileRestart.info.dataSeg[0].len = 77;
        testing::internal::CaptureStderr();
        // initFileRestart returns 0 in every case, including a refused thread count; the refusal
        // only shows as numSeg 0 and a log line.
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
    // 66 MiB + 10 is 69206026 bytes. Two streams split it at size / 2 = 34603013, and the second
    // stream gets size - size / 2, which takes the odd byte when there is one.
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
    // The last argument tells the portal the client is uploading, so the portal writes what it
    // receives into image.
    fake_portal portal(plan, image, true);
    portalOprOut_t desc = portal.description();
    char obj[] = "/z/big";
    ASSERT_EQ(0, putFileToPortal(conn.get(), &desc, local.data(), obj, size));
    portal.join();
    EXPECT_TRUE(image == source);

    const FileRestartInfo& info = conn->fileRestart.info;
    // The in-memory record after the transfer holds each stream's full stretch: its start offset
    // and everything it moved.
    ASSERT_EQ(2, info.numSeg);
    EXPECT_EQ(0, info.dataSeg[0].offset);
    EXPECT_EQ(static_cast<int64_t>(size / 2), info.dataSeg[0].len);
    EXPECT_EQ(static_cast<int64_t>(size / 2), info.dataSeg[1].offset);
    EXPECT_EQ(static_cast<int64_t>(size - size / 2), info.dataSeg[1].len);

    FileRestartInfo* back = nullptr;
    // The file holds the last checkpoint taken, which may be earlier than the final state, so only
    // the segment count, the size and a positive total are checked.
    ASSERT_GE(readLfRestartFile(conn->fileRestart.infoFile, &back), 0);
    EXPECT_EQ(2, back->numSeg);
    EXPECT_EQ(static_cast<int64_t>(size), back->fileSize);
    EXPECT_GT(back->dataSeg[0].len + back->dataSeg[1].len, 0);
    std::free(back);
}

// A stream sent to a range that does not follow its position starts its
// segment anew at that offset with nothing done: what the segment says is
// done is then always a stretch that really moved. The portal serves one
// stream in 16 MiB ranges, last range first, so every range is such a jump.
TEST(restart_recording, a_stream_that_jumps_restarts_its_segment)
{
    const int64_t MiB = 1 << 20;
    const size_t size = static_cast<size_t>(64 * MiB + 10);
    temp_dir dir;
    const bytes source = random_bytes(size, 11);
    // The same source, seed 11, goes out in the put pass and comes back in the get pass. The size
    // is 10 bytes above 64 MiB, so a record is kept.
    for (const bool put : {true, false}) {
        SCOPED_TRACE(put ? "put" : "get");
        std::string local = dir.file(put ? "upload" : "download");
        if (put) {
            write_file(local, source);
        }
        auto conn = blank_connection();
        conn->fileRestart.flags = FILE_RESTART_ON;
        std::snprintf(conn->fileRestart.infoFile, sizeof conn->fileRestart.infoFile, "%s",
                      dir.file("restart").c_str());
        portal_plan plan;
        plan.range = 16 * MiB;
        plan.reverse = true;
        // For a put the portal's image starts zeroed and must end equal to the source; for a get
        // it already holds the source, and the local file must end equal to it.
        bytes image = put ? bytes(size) : source;
        fake_portal portal(plan, image, put);
        portalOprOut_t desc = portal.description();
        char obj[] = "/z/jumps";
        const int status = put ? putFileToPortal(conn.get(), &desc, local.data(), obj, size)
                               : getFileFromPortal(conn.get(), &desc, local.data(), obj, size);
        ASSERT_EQ(0, status);
        portal.join();
        EXPECT_TRUE((put ? image : read_file(local)) == source);

        // Served last: [0, 16 MiB). The segment holds that range alone.
        const FileRestartInfo& info = conn->fileRestart.info;
        ASSERT_EQ(1, info.numSeg);
        EXPECT_EQ(0, info.dataSeg[0].offset);
        EXPECT_EQ(16 * MiB, info.dataSeg[0].len);

        // The file holds the last checkpoint, field by field: it was taken
        // after [16, 32) and [0, 16) had moved, 32 MiB after the one before.
        FileRestartInfo* back = nullptr;
        ASSERT_GE(readLfRestartFile(conn->fileRestart.infoFile, &back), 0);
        EXPECT_STREQ(local.c_str(), back->fileName);
        EXPECT_STREQ(obj, back->objPath);
        EXPECT_EQ(1, back->numSeg);
        EXPECT_EQ(0, back->status);
        EXPECT_EQ(static_cast<int64_t>(size), back->fileSize);
        EXPECT_EQ(0, back->dataSeg[0].offset);
        EXPECT_EQ(16 * MiB, back->dataSeg[0].len);
        // Every slot after the first must read back as zero offset and zero length, so a jump
        // leaves no stale segments behind.
        for (int i = 1; i < MAX_RESTART_SEGMENTS; ++i) {
            EXPECT_EQ(0, back->dataSeg[i].offset) << i;
            EXPECT_EQ(0, back->dataSeg[i].len) << i;
        }
        std::free(back);
    }
}

// The server judges a resumed object at close (every byte there, the size):
// a refusal there is the outcome of the resume, never a success that would
// let the caller delete its restart file.
TEST(restart_resume, a_refused_close_is_the_result)
{
    // The client tables are prepared before any scripted peer packs or unpacks requests.
    prepare_client_tables();
    struct resume_case {
        const char* what;
        bool put;
        int close_status;
    };
    const resume_case cases[] = {
        {"put accepted", true, 0},
        {"put refused at close", true, SYS_COPY_LEN_ERR},
        {"get refused at close", false, CAT_NO_ACCESS_PERMISSION},
    };
    const bytes data = random_bytes(1000, 5);
    for (const resume_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const std::string local = dir.file("local");
        write_file(local, c.put ? data : bytes(1000));
        FileRestartInfo info{};
        std::snprintf(info.fileName, sizeof info.fileName, "%s", local.c_str());
        std::snprintf(info.objPath, sizeof info.objPath, "/z/resumed");
        // One segment with length 0 leaves the whole 1000-byte file as a single gap, which is
        // exactly one transfer request in the script.
        info.numSeg = 1;
        info.fileSize = 1000;
        const std::string restart_file = dir.file("restart");
        ASSERT_GT(writeLfRestartFile(const_cast<char*>(restart_file.c_str()), &info), 0);

        scripted_peer peer;
        std::snprintf(peer.conn()->fileRestart.infoFile, sizeof peer.conn()->fileRestart.infoFile, "%s",
                      restart_file.c_str());
        // The script answers open with descriptor 3, answers the gap with 1000 bytes (carrying the
        // data itself for a get), then answers close with the case's status.
        peer.play([&c, &data](scripted_peer& p) {
            p.read_request(); // open
            p.reply(3);
            p.read_request(); // the one gap: all 1000 bytes
            if (c.put) {
                p.reply(1000);
            }
            else {
                p.reply(1000, nullptr, nullptr, nullptr, GRIX_API_REPLY_T,
                        std::string(reinterpret_cast<const char*>(data.data()), data.size()));
            }
            p.read_request(); // close
            p.reply(c.close_status);
        });
        // Data moves in every case, so the result can only equal close_status if the close reply
        // alone decides the outcome.
        const int status = c.put ? lfRestartPutWithInfo(peer.conn(), &info) : lfRestartGetWithInfo(peer.conn(), &info);
        peer.stop();
        EXPECT_EQ(c.close_status, status);
        ASSERT_EQ(3u, peer.requests().size());
        // The request numbers are checked as they stand: the gap call differs between put and get,
        // while the close request is the same for both.
        EXPECT_EQ(c.put ? 676 : 675, peer.requests()[1].header.intInfo);
        EXPECT_EQ(673, peer.requests()[2].header.intInfo);
        if (c.put) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), data.size()), peer.requests()[1].stream);
        }
        else {
            EXPECT_TRUE(read_file(local) == data);
        }
        // The resume never deletes the restart file, whatever the close returned; removing it is
        // left to the caller.
        EXPECT_EQ(0, access(restart_file.c_str(), F_OK)) << "the restart file stays for the caller";
    }
}

} // namespace
