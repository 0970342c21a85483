// What a person reads when a command fails, and the exit codes, against
// tevrad: one line naming the path at fault and a reason in words.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tevra_test::run_result;

class failure_lines : public tevra_test::command_fixture {};

TEST_F(failure_lines, each_failure_is_one_line_naming_the_path_and_the_reason)
{
    std::ofstream(work() + "/x.txt") << "x";
    std::ofstream(work() + "/y.txt") << "y";
    ASSERT_EQ(0, run("vput", {"x.txt"}).exit_code);
    ASSERT_EQ(0, run("vput", {"y.txt"}).exit_code);
    const std::string home = home_collection();
    struct line_case {
        const char* program;
        std::vector<std::string> args;
        int exit_code;
        std::string err; // the whole of standard error
    };
    const line_case cases[] = {
        {"vmkdir", {"a/b/c"}, 3,
         "vmkdir: cannot create collection " + home +
             "/a/b/c: CAT_UNKNOWN_COLLECTION (-814000): its parent collection does not exist; use -p to make it "
             "too\n"},
        {"vcp", {"x.txt", "y.txt"}, 3,
         "vcp: cannot copy " + home + "/x.txt to " + home +
             "/y.txt: OVERWRITE_WITHOUT_FORCE_FLAG (-312000): it exists; use -f to overwrite\n"},
        {"vcd", {"x.txt"}, 3,
         "vcd: cannot change to " + home + "/x.txt: USER_INPUT_PATH_ERR (-317000): a data object, not a "
                                           "collection\n"},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.program + std::string(" ") + c.args.front());
        const run_result result = run(c.program, c.args);
        EXPECT_EQ(c.exit_code, result.exit_code);
        EXPECT_EQ(c.err, result.err);
    }
}

// A password the server refuses is called what it is, by every program and
// by vinit.
TEST_F(failure_lines, a_wrong_password_says_so)
{
    ASSERT_EQ(0, add_user("bob", "bobs-own-password").exit_code);
    const std::string reason = ": wrong user name or password";
    const run_result listing = run("vls", {}, {"TEVRA_USER_NAME=bob"});
    EXPECT_EQ(7, listing.exit_code);
    EXPECT_TRUE(std::regex_match(listing.err, std::regex("vls: cannot log in as bob#" + zone() + ": [A-Z_]+ \\(-[0-9]+\\)" +
                                                         reason + "\n")))
        << listing.err;

    const std::string env_file = work() + "/bob.json";
    const run_result setup = tevra_test::run_program(
        {"/usr/bin/env", "TEVRA_ENVIRONMENT_FILE=" + env_file, tevra_test::build_dir() + "/bin/vinit", "--host", host(),
         "--port", std::to_string(port()), "--user", "bob", "--zone", zone()},
        "not-bobs-password\n", 60);
    EXPECT_EQ(7, setup.exit_code);
    EXPECT_TRUE(std::regex_match(setup.err, std::regex("vinit: cannot log in as bob#.*: [A-Z_]+ \\(-[0-9]+\\)" + reason +
                                                       "; the password is stored; run vinit again to replace it\n")))
        << setup.err;
}

// A broken environment file is one line, and the advice fits: vinit leaves
// such a file alone.
TEST_F(failure_lines, a_broken_environment_file_is_one_line)
{
    const std::string env_file = work() + "/broken.json";
    std::ofstream(env_file) << "{\"tevra_host\": \"h\",";
    const run_result result = run("vls", {}, {"TEVRA_ENVIRONMENT_FILE=" + env_file});
    EXPECT_EQ(1, result.exit_code);
    EXPECT_EQ("vls: cannot use the environment file " + env_file +
                  ": SYS_INVALID_INPUT_PARAM (-130000): it is not a JSON object of settings; correct it, or remove "
                  "it and run 'vinit'\n",
              result.err);
}

TEST_F(failure_lines, exit_codes_follow_the_table_everywhere)
{
    fs::create_directories(work() + "/dir");
    std::ofstream(work() + "/dir/f") << "f";
    struct code_case {
        const char* program;
        std::vector<std::string> args;
        int exit_code;
    };
    const code_case cases[] = {
        // A local source that is not there is a bad path.
        {"vput", {"missing.txt"}, 1},
        {"vrsync", {"missing.txt", "v:target"}, 1},
        {"vrsync", {"-r", "missing", "v:target"}, 1},
        // A directory without -r is a bad option.
        {"vput", {"dir"}, 1},
        {"vrsync", {"dir", "v:target"}, 1},
        {"vunreg", {"--version"}, 0},
    };
    for (const code_case& c : cases) {
        SCOPED_TRACE(c.program + std::string(" ") + c.args.front());
        const run_result result = run(c.program, c.args);
        EXPECT_EQ(c.exit_code, result.exit_code) << result.out << result.err;
    }
    EXPECT_NE(std::string::npos, run("vunreg", {"--version"}).out.find("program vunreg"));
}

// Another user's trash is for administrators: without -M the run is
// refused, and the caller's own trash is left as it was.
TEST_F(failure_lines, emptying_another_users_trash_needs_the_admin_option)
{
    ASSERT_EQ(0, add_user("carol", admin_password()).exit_code);
    const std::vector<std::string> as_carol = {"TEVRA_USER_NAME=carol"};
    std::ofstream(work() + "/t.txt") << "t";
    ASSERT_EQ(0, run("vput", {"t.txt"}, as_carol).exit_code);
    ASSERT_EQ(0, run("vrm", {"t.txt"}, as_carol).exit_code);
    const std::string trashed = "/" + zone() + "/trash/home/carol/t.txt";
    ASSERT_EQ(0, run("vls", {trashed}, as_carol).exit_code);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-u", "admin"},
                                                  std::vector<std::string>{"--orphan"}}) {
        SCOPED_TRACE(args.front());
        const run_result result = run("vrmtrash", args, as_carol);
        EXPECT_EQ(1, result.exit_code) << result.err;
        EXPECT_NE(std::string::npos, result.err.find("USER_INPUT_OPTION_ERR (-318000): administrators only; add -M"))
            << result.err;
        EXPECT_EQ(0, run("vls", {trashed}, as_carol).exit_code) << "the caller's own trash stays";
    }
}

// A collection replicated again passes over the objects that have their
// replica there already.
TEST_F(failure_lines, replicating_a_collection_twice_succeeds)
{
    fs::create_directories(work() + "/rep");
    std::ofstream(work() + "/rep/a") << "a";
    std::ofstream(work() + "/rep/b") << "b";
    ASSERT_EQ(0, run("vput", {"-r", "rep"}).exit_code);
    ASSERT_EQ(0, run("vrepl", {"-R", "secondResc", "rep/a"}).exit_code);
    const run_result whole = run("vrepl", {"-r", "-R", "secondResc", "rep"});
    EXPECT_EQ(0, whole.exit_code) << whole.err;
    EXPECT_EQ("", whole.err);
    const run_result again = run("vrepl", {"-r", "-R", "secondResc", "rep"});
    EXPECT_EQ(0, again.exit_code) << again.err;
    // One object asked for by name is told that its replica is there.
    const run_result one = run("vrepl", {"-R", "secondResc", "rep/a"});
    EXPECT_EQ(3, one.exit_code);
    EXPECT_NE(std::string::npos, one.err.find("SYS_COPY_ALREADY_IN_RESC (-46000): a replica is on that resource "
                                              "already"))
        << one.err;
}

// Two accounts on one machine, one environment file each: setting up the
// second keeps the first one's password.
TEST_F(failure_lines, a_second_environment_file_keeps_its_own_password)
{
    ASSERT_EQ(0, add_user("dave", "daves-password").exit_code);
    const std::string second = work() + "/dave.json";
    const run_result setup = tevra_test::run_program(
        {"/usr/bin/env", "TEVRA_ENVIRONMENT_FILE=" + second, tevra_test::build_dir() + "/bin/vinit", "--host", host(),
         "--port", std::to_string(port()), "--user", "dave", "--zone", zone()},
        "daves-password\n", 60);
    ASSERT_EQ(0, setup.exit_code) << setup.err;
    EXPECT_TRUE(fs::exists(second + ".tevraA"));
    // Both accounts log in, each with its own environment file.
    const run_result admin = run("vls", {});
    EXPECT_EQ(0, admin.exit_code) << "the first account's password is untouched: " << admin.err;
    const run_result dave = run("vls", {}, {"TEVRA_ENVIRONMENT_FILE=" + second, "TEVRA_USER_NAME=dave"});
    EXPECT_EQ(0, dave.exit_code) << dave.err;
}

} // namespace
