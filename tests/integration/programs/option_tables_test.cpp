// Every program takes its own options and refuses any other before it does
// anything: a dry run that is not one, or an option that is quietly ignored,
// would act for real.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_fixture.hpp"

namespace {

using tevra_test::run_program;
using tevra_test::run_result;

struct long_option {
    const char* name;
    const char* value; // null: the option takes none
};

// The long options of the option parser besides --help and --version, which
// every program takes.
const long_option all_long_options[] = {
    {"acl", "a"},          {"add", nullptr},     {"age", "5"},          {"backup", nullptr},
    {"bulk", nullptr},     {"dryrun", nullptr},  {"empty", nullptr},    {"exclude-from", "x*"},
    {"kv_pass", "a=b"},    {"lfrestart", "lf"},  {"link", nullptr},     {"metadata", "m"},
    {"orphan", nullptr},   {"purgec", nullptr},  {"repl", nullptr},     {"retries", "2"},
    {"rlock", nullptr},    {"verify", nullptr},  {"wlock", nullptr},
};

struct program_options {
    const char* program;
    std::vector<std::string> accepted; // its long options besides --help and --version
};

const program_options programs[] = {
    {"vput", {"lfrestart", "link", "retries", "wlock"}},
    {"vget", {"lfrestart", "retries", "rlock"}},
    {"vls", {}},
    {"vmkdir", {}},
    {"vcd", {}},
    {"vpwd", {}},
    {"vbun", {"add"}},
    {"vphybun", {}},
    {"vcp", {}},
    {"vmv", {}},
    {"vrepl", {}},
    {"vphymv", {}},
    {"vrm", {"empty"}},
    {"vrmdir", {}},
    {"vrmtrash", {"orphan", "age"}},
    {"vtrim", {"age", "dryrun"}},
    {"vunreg", {"age", "dryrun"}},
    {"vreg", {"repl", "exclude-from"}},
    {"vmcoll", {}},
    {"vfsck", {}},
    {"vscan", {}},
    {"vrsync", {"age"}},
    {"vrule", {}},
};

run_result run(const char* program, std::vector<std::string> args)
{
    args.insert(args.begin(), tevra_test::build_dir() + "/bin/" + program);
    // An environment that cannot be read: a program that went past its
    // options would fail differently (exit 1 with another line, or 2).
    args.insert(args.begin(), {"/usr/bin/env", "TEVRA_PORT=not-a-number"});
    return run_program(args, {}, 30);
}

std::vector<std::string> with_value(const long_option& option)
{
    std::vector<std::string> words = {std::string("--") + option.name};
    if (option.value) {
        words.push_back(option.value);
    }
    return words;
}

TEST(ProgramOptions, EachProgramTakesItsOwnLongOptionsAndRefusesTheRest)
{
    for (const program_options& p : programs) {
        for (const long_option& option : all_long_options) {
            const bool own = std::find(p.accepted.begin(), p.accepted.end(), option.name) != p.accepted.end();
            SCOPED_TRACE(std::string(p.program) + " --" + option.name + (own ? " (its own)" : " (foreign)"));
            std::vector<std::string> args = with_value(option);
            args.push_back("-h");
            const run_result result = run(p.program, args);
            if (own) {
                EXPECT_EQ(0, result.exit_code) << result.err;
                EXPECT_EQ(0u, result.out.rfind("Usage:", 0)) << result.out;
                continue;
            }
            EXPECT_EQ(1, result.exit_code) << result.out << result.err;
            EXPECT_EQ(std::string::npos, result.out.find("Usage:")) << result.out;
            EXPECT_EQ(0u, result.err.rfind(std::string(p.program) + ": unknown option --" + option.name + "\n", 0))
                << result.err;
        }
    }
}

// A foreign option is refused wherever it stands, also after the operands.
TEST(ProgramOptions, ForeignOptionAfterOperandsIsRefusedBeforeAnythingHappens)
{
    struct late_case {
        const char* program;
        std::vector<std::string> args;
        const char* refused;
    };
    const late_case cases[] = {
        {"vrmtrash", {"--dryrun"}, "--dryrun"},
        {"vrsync", {"-r", "a", "v:b", "--dryrun"}, "--dryrun"},
        {"vmv", {"a", "b", "--dryrun"}, "--dryrun"},
        {"vrm", {"-r", "coll", "--age", "3"}, "--age"},
        {"vput", {"file", "--rlock"}, "--rlock"},
        {"vget", {"obj", "--wlock"}, "--wlock"},
    };
    for (const late_case& c : cases) {
        SCOPED_TRACE(c.program);
        const run_result result = run(c.program, c.args);
        EXPECT_EQ(1, result.exit_code) << result.err;
        EXPECT_EQ(0u, result.err.rfind(std::string(c.program) + ": unknown option " + c.refused + "\n", 0))
            << result.err;
    }
}

// --help and --version are every program's.
TEST(ProgramOptions, HelpAndVersionEverywhere)
{
    for (const program_options& p : programs) {
        SCOPED_TRACE(p.program);
        const run_result help = run(p.program, {"--help"});
        EXPECT_EQ(0, help.exit_code) << help.err;
        EXPECT_EQ(0u, help.out.rfind("Usage:", 0)) << help.out;
        const run_result version = run(p.program, {"--version"});
        EXPECT_EQ(0, version.exit_code) << version.err;
        EXPECT_EQ(std::string::npos, version.out.find("Usage:")) << version.out;
        EXPECT_NE(std::string::npos, version.out.find(p.program)) << version.out;
    }
    const run_result server = run_program({tevra_test::build_dir() + "/bin/tevrad", "--version"}, {}, 30);
    EXPECT_EQ(0, server.exit_code) << server.err;
    EXPECT_EQ(0u, server.out.rfind("tevrad ", 0)) << server.out;
}

} // namespace
