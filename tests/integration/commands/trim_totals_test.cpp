// The trim utility's totals run on over every trim of one process.
#include <cstdio>
#include <string>
#include <vector>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/grid_utils.h>
#include <tevra/grix_args.h>
#include <tevra/grix_path.h>
#include <tevra/key_value.h>

#include "command_fixture.hpp"

namespace {

using tevra_test::connected_fixture;
using tevra_test::write_tree;

// Connected fixture whose helpers upload replicated objects and run trimUtil the way the vtrim
// command would.
class trim_totals : public connected_fixture {
  protected:
    // Uploads bytes as home/name and gives it a second replica.
    void put_replicated(const std::string& name, const std::string& bytes)
    {
        write_tree(work(), {{name, bytes}});
        const std::string local = work() + "/" + name;
        dataObjInp_t inp{};
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s/%s", home_collection().c_str(), name.c_str());
        ASSERT_EQ(0, rcDataObjPut(conn_, &inp, const_cast<char*>(local.c_str())));
        // Clearing after the put keeps its pairs out of the replication request built next.
        clearKeyVal(&inp.condInput);
        // The replica on secondResc gives each object two copies, so keeping one leaves one to
        // trim.
        addKeyVal(&inp.condInput, DEST_RESC_NAME_KW, "secondResc");
        ASSERT_EQ(0, rcDataObjRepl(conn_, &inp));
        clearKeyVal(&inp.condInput);
    }

    // trimUtil on one operand keeping one copy, as `vtrim -N 1 operand`;
    // what it printed goes to out.
    int trim(const std::string& operand, std::string& out)
    {
        std::string program = "vtrim";
        std::string path = operand;
        char* argv[] = {program.data(), path.data()};
        grixPathInp_t paths{};
        // argv[0] is the program name and parsing starts at index 1; OBJ_NO_INPUT is passed
        // because no destination operand is given.
        int status = parseCmdLinePath(2, argv, 1, &env_, OBJ_UNKNOWN, OBJ_NO_INPUT, 0, &paths);
        if (status < 0) {
            return status;
        }
        grixArguments_t options{};
        // count with countValue 1 is the -N 1 of the command line: keep one copy.
        options.count = 1;
        options.countValue = 1;
        // Stdout is captured around trimUtil and flushed before it is read, so the totals line
        // ends up in out.
        testing::internal::CaptureStdout();
        status = trimUtil(conn_, &env_, &options, &paths);
        std::fflush(stdout);
        out = testing::internal::GetCapturedStdout();
        clearGrixPathInp(&paths);
        return status;
    }
};

TEST_F(trim_totals, a_second_trim_reports_the_sum_of_both)
{
    put_replicated("quarter", std::string(262144, 'q'));
    put_replicated("half", std::string(524288, 'h'));
    // The totals are globals that every trimUtil call adds to; zeroing them keeps earlier tests
    // out of the sums.
    TotalSizeTrimmed = 0;
    TotalTrimmed = 0;
    std::string out;
    ASSERT_EQ(0, trim("quarter", out));
    EXPECT_EQ("Total size trimmed = 0.250 MiB. Number of files trimmed = 1.\n", out);
    ASSERT_EQ(0, trim("half", out));
    // 262144 bytes is 0.25 MiB and 524288 bytes is 0.5 MiB, so the second line shows their sum,
    // 0.750, and a count of 2.
    EXPECT_EQ("Total size trimmed = 0.750 MiB. Number of files trimmed = 2.\n", out);
    // Nothing left to trim adds nothing.
    ASSERT_EQ(0, trim("half", out));
    EXPECT_EQ("Total size trimmed = 0.750 MiB. Number of files trimmed = 2.\n", out);
}

} // namespace
