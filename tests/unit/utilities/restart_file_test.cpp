// The collection restart file and the decisions of a resumed walk.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>
#include <tevra/grix_path.h>
#include <tevra/restart_file.h>

#include "temp_dir.hpp"

namespace {

// What a walk over targets decides with the record: "run" or "skip" per
// target, or the failure code.
std::vector<std::string> decide(grixRestart_t& restart, const std::vector<std::string>& targets, int objType)
{
    std::vector<std::string> decisions;
    for (const std::string& target : targets) {
        const int status = chkStateForResume(nullptr, &restart, target.c_str(), nullptr, objType, nullptr, 0);
        decisions.push_back(status < 0 ? std::to_string(status) : status == 1 ? "run" : "skip");
        if (status == 1 && restart.fd > 0 && objType != OBJ_COLLECTION) {
            procAndWriteRestartFile(&restart, target.c_str());
        }
    }
    return decisions;
}

TEST(restart_file, a_resumed_run_skips_exactly_the_finished_files)
{
    tevra_test::temp_dir dir;
    const std::string file = dir.path() + "/restart";
    // The first run finishes three files of /z/c, then fails.
    grixRestart_t first{};
    ASSERT_EQ(0, openRestartFile(file.c_str(), &first));
    EXPECT_EQ(0, first.doneCnt);
    std::strcpy(first.oprType, NON_BULK_OPR_KIND);
    setStateForRestart(&first, "/z/c", nullptr);
    const std::vector<std::string> files = {"/z/c/a", "/z/c/b", "/z/c/it's 50%_é\xff", "/z/c/d", "/z/c/e"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(1, chkStateForResume(nullptr, &first, files[i].c_str(), nullptr, OBJ_DATA, nullptr, 0));
        EXPECT_EQ(0, procAndWriteRestartFile(&first, files[i].c_str()));
    }
    closeRestartFile(&first, 0);

    grixRestart_t second{};
    ASSERT_EQ(0, openRestartFile(file.c_str(), &second));
    EXPECT_EQ(3, second.doneCnt);
    EXPECT_STREQ("/z/c", second.collection);
    EXPECT_STREQ(files[2].c_str(), second.lastDonePath);
    EXPECT_STREQ(NON_BULK_OPR_KIND, second.oprType);
    // A collection the first run had finished before is skipped whole.
    setStateForRestart(&second, "/z/before", nullptr);
    EXPECT_EQ((std::vector<std::string>{"skip", "skip"}), decide(second, {"/z/before/x", "/z/before/y"}, OBJ_DATA));
    setStateForRestart(&second, "/z/c", nullptr);
    EXPECT_EQ((std::vector<std::string>{"skip", "skip", "skip", "run", "run"}), decide(second, files, OBJ_DATA));
    EXPECT_EQ(RESTART_RESUMED, second.restartState);
    // What follows is done anew and counted from the start of its collection.
    setStateForRestart(&second, "/z/after", nullptr);
    EXPECT_EQ((std::vector<std::string>{"run"}), decide(second, {"/z/after/x"}, OBJ_DATA));
    closeRestartFile(&second, 1);
    std::ifstream gone(file);
    EXPECT_FALSE(gone.good());
}

TEST(restart_file, directories_are_entered_while_files_are_skipped)
{
    grixRestart_t restart{};
    restart.fd = 1; // as if open; nothing is written below
    restart.doneCnt = 1;
    std::strcpy(restart.collection, "/z/c");
    std::strcpy(restart.lastDonePath, "/z/c/sub/a");
    setStateForRestart(&restart, "/z/c", nullptr);
    restart.fd = 0;
    EXPECT_EQ(1, chkStateForResume(nullptr, &restart, "/z/c/sub", nullptr, OBJ_COLLECTION, nullptr, 0));
    EXPECT_EQ(0, chkStateForResume(nullptr, &restart, "/z/c/sub/a", nullptr, OBJ_DATA, nullptr, 0));
    EXPECT_EQ(1, chkStateForResume(nullptr, &restart, "/z/c/sub/b", nullptr, OBJ_DATA, nullptr, 0));
}

TEST(restart_file, a_walk_that_no_longer_meets_the_record_fails)
{
    grixRestart_t restart{};
    restart.fd = 1;
    restart.doneCnt = 2;
    std::strcpy(restart.collection, "/z/c");
    std::strcpy(restart.lastDonePath, "/z/c/b");
    setStateForRestart(&restart, "/z/c", nullptr);
    restart.fd = 0;
    // The last finished file comes first: only one file was passed, not two.
    EXPECT_EQ(RESTART_OPR_FAILED, chkStateForResume(nullptr, &restart, "/z/c/b", nullptr, OBJ_DATA, nullptr, 0));
}

TEST(restart_file, files_this_program_did_not_write_are_refused)
{
    tevra_test::temp_dir dir;
    struct bad_case {
        const char* name;
        const char* text;
    };
    for (const bad_case& c : {bad_case{"not json", "done=3\n"}, bad_case{"other format", "{\"format\":\"x\"}"},
                              bad_case{"negative count",
                                       "{\"format\":\"tevra-collection-restart\",\"version\":1,\"done\":-1,"
                                       "\"collection\":\"/z\",\"last_done\":\"/z/a\",\"operation\":\"bulkOpr\"}"},
                              bad_case{"bad escape",
                                       "{\"format\":\"tevra-collection-restart\",\"version\":1,\"done\":1,"
                                       "\"collection\":\"/z\",\"last_done\":\"/z/%G1\",\"operation\":\"bulkOpr\"}"}}) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.write(c.name, c.text);
        grixRestart_t restart{};
        EXPECT_EQ(SYS_INVALID_INPUT_PARAM, openRestartFile(file.c_str(), &restart));
        EXPECT_LE(restart.fd, 0);
    }
    grixRestart_t restart{};
    EXPECT_EQ(USER__NULL_INPUT_ERR, openRestartFile(nullptr, &restart));
    EXPECT_LT(openRestartFile((dir.path() + "/missing/dir/file").c_str(), &restart), UNIX_FILE_OPEN_ERR + 1);
}

} // namespace
