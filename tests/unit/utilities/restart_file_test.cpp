// The collection restart file and the decisions of a resumed walk.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/grix_path.h>
#include <tevra/key_value.h>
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

TEST(restart_file, the_record_keeps_the_plan_the_sources_done_and_the_file_begun)
{
    tevra_test::temp_dir dir;
    const std::string file = dir.path() + "/restart";
    grixRestart_t first{};
    ASSERT_EQ(0, openRestartFile(file.c_str(), &first));
    EXPECT_EQ(0, first.legacy);
    std::strcpy(first.oprType, BULK_OPR_KIND);
    std::strcpy(first.plan, "sha2:plan");
    first.destinationFound = 1;
    first.sourcesDone = 2;
    first.curCnt = 4;
    std::strcpy(first.collection, "/z/c");
    std::strcpy(first.lastDonePath, "/z/c/d");
    std::strcpy(first.startedPath, "/z/c/50% \xff");
    ASSERT_EQ(0, saveRestartRecord(&first));
    closeRestartFile(&first, 0);

    grixRestart_t second{};
    ASSERT_EQ(0, openRestartFile(file.c_str(), &second));
    EXPECT_STREQ("sha2:plan", second.plan);
    EXPECT_EQ(1, second.destinationFound);
    EXPECT_EQ(2, second.sourcesDone);
    EXPECT_EQ(4, second.doneCnt);
    EXPECT_STREQ("/z/c/d", second.lastDonePath);
    EXPECT_STREQ("/z/c/50% \xff", second.startedPath);
    // A finished file is no longer begun.
    second.curCnt = 5;
    ASSERT_EQ(0, writeRestartFile(&second, "/z/c/50% \xff"));
    closeRestartFile(&second, 0);
    grixRestart_t third{};
    ASSERT_EQ(0, openRestartFile(file.c_str(), &third));
    EXPECT_STREQ("", third.startedPath);
    closeRestartFile(&third, 1);
}

// A record of the first format names no plan: read, marked, so that the
// utilities can refuse to resume it.
TEST(restart_file, records_of_the_first_format_are_read_as_such)
{
    tevra_test::temp_dir dir;
    const std::string file =
        dir.write("restart", "{\"format\":\"tevra-collection-restart\",\"version\":1,\"operation\":\"nonBulkOpr\","
                             "\"done\":3,\"collection\":\"/z/c\",\"last_done\":\"/z/c/c\"}\n");
    grixRestart_t restart{};
    ASSERT_EQ(0, openRestartFile(file.c_str(), &restart));
    EXPECT_EQ(1, restart.legacy);
    EXPECT_EQ(3, restart.doneCnt);
    EXPECT_STREQ("", restart.plan);
    closeRestartFile(&restart, 0);
}

// Only the copy of the file the interrupted run had begun is removed: a
// file it never began (one it refused to overwrite) is somebody's own, and
// one a forced transfer replaces anyway stays until replaced.
TEST(restart_file, a_resumed_walk_removes_only_the_file_the_interrupted_run_began)
{
    tevra_test::temp_dir dir;
    struct removal_case {
        const char* name;
        const char* began;  // relative to dir, or "" for none
        bool forced;
        std::vector<std::string> left; // of a, b, c after resuming at b
    };
    const removal_case cases[] = {
        {"the first unfinished file was begun", "b", false, {"a", "c"}},
        {"nothing was begun", "", false, {"a", "b", "c"}},
        {"another file was begun", "c", false, {"a", "b", "c"}},
        {"the transfer overwrites", "b", true, {"a", "b", "c"}},
    };
    for (const removal_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"a", "b", "c"}) {
            dir.write(name, name);
        }
        grixRestart_t restart{};
        restart.fd = 1; // as if open; nothing is written below
        restart.doneCnt = 1;
        std::strcpy(restart.collection, dir.path().c_str());
        std::strcpy(restart.lastDonePath, (dir.path() + "/a").c_str());
        if (*c.began) {
            std::strcpy(restart.startedPath, (dir.path() + "/" + c.began).c_str());
        }
        setStateForRestart(&restart, dir.path().c_str(), nullptr);
        restart.fd = 0;
        keyValPair_t condInput{};
        if (c.forced) {
            addKeyVal(&condInput, FORCE_FLAG_KW, "");
        }
        for (const char* name : {"a", "b"}) {
            const std::string path = dir.path() + "/" + name;
            chkStateForResume(nullptr, &restart, path.c_str(), nullptr, OBJ_LOCAL_FILE, &condInput, 1);
        }
        clearKeyVal(&condInput);
        EXPECT_EQ(RESTART_RESUMED, restart.restartState);
        std::vector<std::string> left;
        for (const char* name : {"a", "b", "c"}) {
            if (std::ifstream(dir.path() + "/" + name).good()) {
                left.push_back(name);
            }
        }
        EXPECT_EQ(c.left, left);
    }
}

// A run stopped inside the first file of a collection recorded nothing
// finished there, only the file begun: the walk resumes at that file.
TEST(restart_file, a_collection_whose_first_file_was_begun_resumes_at_it)
{
    grixRestart_t restart{};
    restart.fd = 1;
    std::strcpy(restart.collection, "/z/c");
    std::strcpy(restart.startedPath, "/z/c/a");
    setStateForRestart(&restart, "/z/c", nullptr);
    restart.fd = 0;
    EXPECT_EQ((std::vector<std::string>{"run", "run"}), decide(restart, {"/z/c/a", "/z/c/b"}, OBJ_LOCAL_FILE));
    EXPECT_EQ(RESTART_RESUMED, restart.restartState);
}

} // namespace
