// Timing lines, "no sync required" lines and the progress report.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <tevra/progress_report.h>
#include <tevra/rc_comm.h>

#include "temp_dir.hpp"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

timeval at(long seconds, long micros) { return timeval{seconds, micros}; }

TEST(progress_report, timing_lines)
{
    rcComm_t conn{};
    // Shown as "4 thr" in the lines that carry a size.
    conn.transStat.numThreads = 4;
    struct timing_case {
        const char* path;
        int64_t size;
        timeval start;
        timeval end;
        const char* line;
    };
    // 10 MiB in 2.5 s gives 4.000 MiB/s. A size of -1 leaves out the size, threads and rate. For
    // borrow, 3.100000 minus 1.900000 is 1.200 s. A zero duration prints a 0.000 rate, and names
    // are cut to 25 characters.
    const timing_case cases[] = {
        {"/z/c/file", 10 * 1048576, at(0, 0), at(2, 500000),
         "   file                           10.000 MiB | 2.500 sec | 4 thr |  4.000 MiB/s\n"},
        {"/z/c/removed", -1, at(0, 0), at(1, 0), "   removed                    1.000 sec\n"},
        // Microseconds borrow a second.
        {"/z/c/borrow", -1, at(1, 900000), at(3, 100000), "   borrow                     1.200 sec\n"},
        {"/z/c/empty", 0, at(0, 0), at(0, 0), "   empty                           0.000 MiB | 0.000 sec | 4 thr |  0.000 MiB/s\n"},
        {"/z/c/a-name-longer-than-twenty-five", -1, at(0, 0), at(0, 0), "   a-name-longer-than-twenty  0.000 sec\n"},
    };
    for (const timing_case& c : cases) {
        SCOPED_TRACE(c.path);
        // Capture restarts for each case, so each line is compared alone.
        CaptureStdout();
        EXPECT_EQ(0, printTiming(&conn, c.path, c.size, nullptr, &c.start, &c.end));
        EXPECT_EQ(c.line, GetCapturedStdout());
    }
    // The size of a local file is taken when none is given.
    tevra_test::temp_dir dir;
    // A 1 MiB local file, whose size is taken because -1 is passed as the size.
    const std::string local = dir.write("f", std::string(1048576, 'x'));
    const timeval start = at(0, 0);
    const timeval end = at(1, 0);
    CaptureStdout();
    printTiming(&conn, "/z/f", -1, local.c_str(), &start, &end);
    EXPECT_EQ("   f                               1.000 MiB | 1.000 sec | 4 thr |  1.000 MiB/s\n", GetCapturedStdout());
}

TEST(progress_report, no_sync_lines)
{
    CaptureStdout();
    // The size is shown in MiB, and a negative size such as -5 shows as 0.000. A name without a
    // separator is printed whole.
    printNoSync("/z/c/same", 2 * 1048576, "a match");
    printNoSync("nameonly", -5, "age");
    EXPECT_EQ("   same                            2.000 MiB --- a match no sync required \n"
              "   nameonly                        0.000 MiB --- age no sync required \n",
              GetCapturedStdout());
}

TEST(progress_report, the_report_of_a_file_in_progress_ends_when_it_is_done)
{
    operProgress_t progress{};
    std::strcpy(progress.curFileName, "/home/me/empty");
    // flag 1 marks a report to print; after printing it becomes 2, and the next call prints
    // nothing.
    progress.flag = 1;
    progress.curFileSize = 0;
    progress.curFileSizeDone = 0;
    CaptureStdout();
    vCommandProgStat(&progress);
    const std::string line = GetCapturedStdout();
    // A file of size 0 shows 0 %, not "nan".
    EXPECT_EQ(0u, line.find("empty - 0.000/0.000 MiB -  0.00% done   ")) << line;
    EXPECT_EQ(2, progress.flag);
    CaptureStdout();
    vCommandProgStat(&progress);
    EXPECT_EQ("", GetCapturedStdout());

    operProgress_t start{};
    std::strcpy(start.curFileName, "plain");
    // 1 of 4 files and 1 of 4 MiB, so both percentages are 25.00.
    start.totalNumFiles = 4;
    start.totalNumFilesDone = 1;
    start.totalFileSize = 4 * 1048576;
    start.totalFileSizeDone = 1048576;
    start.curFileSize = 1048576;
    CaptureStdout();
    vCommandProgStat(&start);
    const std::string report = GetCapturedStdout();
    EXPECT_EQ(0u, report.find("1/4 - 25.00% of files done   1.000/4.000 MiB - 25.00% of file sizes done\n"
                              "Processing plain - 1.000 MiB   "))
        << report;
}

} // namespace
