// The report and API test programs against tevrad: outputs and exit codes.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server_fixture.hpp"

namespace {

using tevra_test::run_program;
using tevra_test::run_result;

// Fixture for running the client programs against the server that server_fixture provides; each
// run gets its own environment settings, arguments and standard input, and reports are parsed from
// standard output as JSON.
class client_programs : public tevra_test::server_fixture {
  protected:
    // Runs a program of the build tree with extra environment settings.
    run_result run(const std::string& program, const std::vector<std::string>& settings = {},
                   const std::vector<std::string>& args = {}, const std::string& input = {})
    {
        // Starting the command with /usr/bin/env makes each NAME=value word in settings part of
        // the child's environment only, so the settings must come before the program path and the
        // program's own arguments after it.
        std::vector<std::string> argv = {"/usr/bin/env"};
        argv.insert(argv.end(), settings.begin(), settings.end());
        argv.push_back(tevra_test::build_dir() + "/bin/" + program);
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, input, 60);
    }

    static nlohmann::json report_of(const run_result& result)
    {
        // The false turns off exceptions: output that is not JSON gives a discarded value instead
        // of throwing, so is_object() fails the expectation and the test goes on.
        return nlohmann::json::parse(result.out, nullptr, false);
    }
};

// The TEVRA_PORT value cannot be read as a port, so exit 0 with the usage shows the program
// stopped before reading its environment; the "anything" case shows any argument gives the usage,
// not just -h.
TEST_F(client_programs, usage_is_printed_for_any_argument_without_reading_the_environment)
{
    struct usage_case {
        const char* program;
        const char* argument;
        const char* first_line;
    };
    const usage_case cases[] = {
        {"vzonereport", "-h", "Usage: vzonereport\n"},
        {"vzonereport", "anything", "Usage: vzonereport\n"},
        {"vclienthints", "-h", "Usage: vclienthints\n"},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.argument);
        // An unreadable environment would give exit code 1.
        const run_result result = run(c.program, {"TEVRA_PORT=not-a-number"}, {c.argument});
        EXPECT_EQ(0, result.exit_code);
        // rfind(x, 0) only looks for x at position 0, so comparing it with 0 checks that the
        // output starts with x.
        EXPECT_EQ(0u, result.out.rfind(c.first_line, 0)) << result.out;
        EXPECT_NE(std::string::npos, result.out.find("schemas found at https://schemas.tevra.example/."));
    }
}

// Each report program runs under each pack protocol, four runs in all; every report must start
// with a newline and parse as a JSON object.
TEST_F(client_programs, reports_are_json_documents_in_both_protocols)
{
    for (const char* protocol : {"TEVRA_PACK_PROTOCOL=native", "TEVRA_PACK_PROTOCOL=xml"}) {
        for (const char* program : {"vzonereport", "vclienthints"}) {
            SCOPED_TRACE(std::string(program) + " " + protocol);
            const run_result result = run(program, {protocol});
            ASSERT_EQ(0, result.exit_code) << result.err;
            // Being an ASSERT, this ends the case before front() is called on output shorter than
            // two characters.
            ASSERT_GE(result.out.size(), 2u);
            EXPECT_EQ('\n', result.out.front());
            EXPECT_TRUE(report_of(result).is_object()) << result.out;
        }
    }
}

TEST_F(client_programs, apitest_prints_the_plugin_apis_reply_in_both_protocols)
{
    for (const char* protocol : {"TEVRA_PACK_PROTOCOL=native", "TEVRA_PACK_PROTOCOL=xml"}) {
        SCOPED_TRACE(protocol);
        const run_result result = run("vapitest", {protocol});
        EXPECT_EQ(0, result.exit_code) << result.err;
        // The whole of standard output is compared, including the two leading newlines and the
        // double space before "that".
        EXPECT_EQ("\n\nthis [42]  that [hello, world.] other [10.500000]\n", result.out) << result.err;
    }
}

// One setting picks each failure: a non-numeric port gives 1, port 1 gives 2 because no server is
// reached there, and bob with the admin's password gives 7; each is tried on all three programs.
TEST_F(client_programs, failures_give_their_exit_codes)
{
    ASSERT_EQ(0, add_user("bob", "not-the-admin-password").exit_code);
    struct failure_case {
        const char* what;
        std::vector<std::string> settings;
        int exit_code;
    };
    const failure_case cases[] = {
        {"unreadable environment", {"TEVRA_PORT=not-a-number"}, 1},
        {"unreachable server", {"TEVRA_PORT=1"}, 2},
        // The password file holds the admin's password, not bob's.
        {"wrong password", {"TEVRA_USER_NAME=bob"}, 7},
    };
    for (const failure_case& c : cases) {
        for (const char* program : {"vzonereport", "vclienthints", "vapitest"}) {
            SCOPED_TRACE(std::string(program) + ": " + c.what);
            const run_result result = run(program, c.settings);
            EXPECT_EQ(c.exit_code, result.exit_code) << result.out << result.err;
        }
    }
}

// A call the server refuses is a failure of the program: exit 3, with the
// error's name beside its number.
TEST_F(client_programs, refused_call_prints_the_error_line_and_exits_3)
{
    // carol is given the admin's password, so the login with the password file succeeds and the
    // refusal can only come from the call's privilege check: exit 3, not 7.
    ASSERT_EQ(0, add_user("carol", admin_password()).exit_code);
    // The zone report is for administrators only.
    const run_result result = run("vzonereport", {"TEVRA_USER_NAME=carol"});
    EXPECT_EQ(3, result.exit_code);
    // The error line is on standard output, after two empty lines, with the number before the name
    // in parentheses.
    EXPECT_EQ("\n\nERROR - failed in call to rcZoneReport - -13000 (SYS_NO_API_PRIV)\n", result.out);
}

// The anonymous user "public" makes its call without logging in: the
// password file (the admin's) is never tried, so the refusal comes from the
// call (exit 3), not from a login (exit 7).
TEST_F(client_programs, public_user_skips_the_login)
{
    struct public_case {
        const char* program;
        const char* first_line;
    };
    // Unlike the two report programs, vapitest's standard output names neither the call nor the
    // error code.
    const public_case cases[] = {
        {"vzonereport", "\n\nERROR - failed in call to rcZoneReport - -13000 (SYS_NO_API_PRIV)\n"},
        {"vclienthints", "\n\nERROR - failed in call to rcClientHints - -13000 (SYS_NO_API_PRIV)\n"},
        {"vapitest", "\n\nERROR - failed to call our api\n\n"},
    };
    for (const public_case& c : cases) {
        SCOPED_TRACE(c.program);
        const run_result result = run(c.program, {"TEVRA_USER_NAME=public"});
        EXPECT_EQ(3, result.exit_code) << result.err;
        EXPECT_EQ(c.first_line, result.out);
    }
}

// Every program ends a failure with one line on standard error naming the
// code, and the report programs with their report line on standard output
// as well.
TEST_F(client_programs, failures_are_one_line_on_standard_error)
{
    struct line_case {
        const char* program;
        std::vector<std::string> settings;
        const char* line_start;
    };
    // Only the start of the line is fixed; the rest, such as the system's reason for the refused
    // connection, may vary.
    const line_case cases[] = {
        {"vzonereport", {"TEVRA_PORT=1"}, "vzonereport: cannot connect to 127.0.0.1:1: "},
        {"vclienthints", {"TEVRA_PORT=1"}, "vclienthints: cannot connect to 127.0.0.1:1: "},
        {"vapitest", {"TEVRA_USER_NAME=public"}, "vapitest: the call to API 1300 failed: "},
        {"vzonereport", {"TEVRA_USER_NAME=public"},
         "vzonereport: the call to rcZoneReport failed: SYS_NO_API_PRIV (-13000)"},
    };
    for (const line_case& c : cases) {
        // Each case has exactly one setting, and the trace shows it beside the program name.
        SCOPED_TRACE(c.program + std::string(" ") + c.settings.front());
        const run_result result = run(c.program, c.settings);
        EXPECT_NE(0, result.exit_code);
        EXPECT_EQ(0u, result.err.rfind(c.line_start, 0)) << result.err;
        // Exactly one newline means standard error is a single line with its line end.
        EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
    }
    // --version is the release alone; any other argument the usage.
    for (const char* program : {"vzonereport", "vclienthints", "vapitest"}) {
        SCOPED_TRACE(program);
        // The release output must name the program but must not be the usage.
        const run_result version = run(program, {}, {"--version"});
        EXPECT_EQ(0, version.exit_code);
        EXPECT_EQ(std::string::npos, version.out.find("Usage:")) << version.out;
        EXPECT_NE(std::string::npos, version.out.find(program)) << version.out;
        const run_result help = run(program, {}, {"--help"});
        EXPECT_EQ(0, help.exit_code);
        EXPECT_EQ(0u, help.out.rfind(std::string("Usage: ") + program, 0)) << help.out;
    }
}

TEST_F(client_programs, vinit_writes_the_environment_and_checks_the_login)
{
    // HOME points to a new directory next to the fixture's root; the environment file path is also
    // given, so the file is written to a known place.
    const std::string home = root() + "/../vinit-home";
    std::filesystem::create_directories(home);
    const std::string env_file = home + "/env.json";
    const std::vector<std::string> settings = {"HOME=" + home, "TEVRA_ENVIRONMENT_FILE=" + env_file};
    const std::vector<std::string> values = {"--host", host(), "--port", std::to_string(port()), "--user", "admin",
                                             "--zone", zone()};
    // Appends extra words after a full set of valid values, so in the "-x" case the unknown
    // argument is the only thing that can fail.
    auto with = [&values](std::vector<std::string> extra) {
        std::vector<std::string> args = values;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::string address = host() + ":" + std::to_string(port());
    struct vinit_case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        std::string out_holds;
        std::string err_start; // the one line on standard error, when any
    };
    // A wrong password still leaves the written environment file (exit 7, "Wrote" on standard
    // output); the no-server case uses port 1; the bad-port case passes only --port, so 99999 must
    // be rejected by itself.
    const vinit_case cases[] = {
        {"the right password", values, admin_password() + "\n", 0, "Logged in to " + address + " as admin#" + zone(),
         ""},
        {"a wrong password", values, "not-it\n", 7, "Wrote " + env_file,
         "vinit: cannot log in as admin#" + zone() + " at " + address + ": "},
        {"no server", {"--host", "127.0.0.1", "--port", "1", "--user", "admin", "--zone", "z"}, "pw\n", 2, "",
         "vinit: cannot connect to 127.0.0.1:1: "},
        {"an unknown argument", with({"-x"}), "", 1, "", "vinit: unknown argument '-x'"},
        {"a bad port", {"--port", "99999"}, "", 1, "", "vinit: bad port number '99999'"},
        {"help", {"-h"}, "", 0, "Usage: vinit", ""},
        {"the release", {"--version"}, "", 0, "vinit", ""},
    };
    for (const vinit_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result = run("vinit", settings, c.args, c.input);
        EXPECT_EQ(c.exit_code, result.exit_code) << result.out << result.err;
        // When out_holds is empty, find returns 0, so cases with no expected output pass this
        // check.
        EXPECT_NE(std::string::npos, result.out.find(c.out_holds)) << result.out;
        // An empty err_start means standard error must be wholly empty, not just unchecked.
        if (c.err_start.empty()) {
            EXPECT_EQ("", result.err);
        }
        else {
            EXPECT_EQ(0u, result.err.rfind(c.err_start, 0)) << result.err;
        }
        // Every exit-1 case must also print the hint that points to -h.
        if (c.exit_code == 1) {
            EXPECT_NE(std::string::npos, result.err.find("Try 'vinit -h' for more information.")) << result.err;
        }
    }
    // Runs --version once more outside the table and checks again that it does not print the
    // usage.
    const run_result version = run("vinit", settings, {"--version"});
    EXPECT_EQ(std::string::npos, version.out.find("Usage:"));
}

} // namespace
