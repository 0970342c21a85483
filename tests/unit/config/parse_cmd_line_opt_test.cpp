/*
 * Tests parseCmdLineOpt and parseCmdLineOptFor, which scan an argv into a GrixArguments record.
 * They use getopt-style option letters and, optionally, long options. Each option sets a flag
 * field such as admin, and options that take a value also fill a value field such as
 * replicaNumber. On success the global optind is left at the first operand, which is where callers
 * read operands from. A bad command line returns USER_INPUT_OPTION_ERR, and bad arguments to the
 * parser itself return a negative code. command_line gives each case a writable argv, and each
 * table row pairs a command line with a lambda that checks the fields.
 */
#include <tevra/grix_args.h>

#include <getopt.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>

namespace {

// As in getopt, a ':' after a letter means it takes a value: n, N and S take one, while h, M, r,
// v, V and Z are plain flags.
const char* const unreg_letters = "hMrvVn:N:S:Z";

// Owns a writable copy of a command line, as main() would receive it.
class command_line {
  public:
    // argv_ holds pointers into the strings of words_, which are not touched after construction,
    // so the pointers stay valid.
    explicit command_line(std::vector<std::string> words) : words_(std::move(words)) {
        for (std::string& w : words_) {
            argv_.push_back(w.data());
        }
        // Ends with a null pointer, as main's argv does at argv[argc].
        argv_.push_back(nullptr);
    }
    // Counts only the words, not the trailing null.
    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return argv_.data(); }
    // Reads the global optind left by the last parse, giving an empty string when no operand
    // remains.
    std::string operand() const { return optind < argc() ? argv_[optind] : ""; }

  private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

// letters is the short-option spec, include_long turns long options on, first_operand is the
// optind expected afterwards, and check inspects the filled record.
struct parse_case {
    const char* name;
    std::vector<std::string> words;
    const char* letters;
    int include_long;
    int first_operand;
    std::function<void(const GrixArguments&)> check;
};

TEST(ParseCmdLineOpt, FillsFieldsAndLeavesFirstOperandInOptind) {
    const parse_case cases[] = {
        {"flags", {"vunreg", "-M", "-r", "obj"}, unreg_letters, 1, 3,
         [](const GrixArguments& a) {
             EXPECT_EQ(a.admin, 1);
             EXPECT_EQ(a.recursive, 1);
             // -v was not given, so verbose must still be 0 and the record starts out zeroed.
             EXPECT_EQ(a.verbose, 0);
         }},
        {"grouped flags", {"vunreg", "-vV", "obj"}, unreg_letters, 1, 2,
         [](const GrixArguments& a) {
             // "-vV" sets both flags from one word, so the operand sits at index 2.
             EXPECT_EQ(a.verbose, 1);
             EXPECT_EQ(a.veryVerbose, 1);
         }},
        {"values", {"vunreg", "-n", "2", "-N3", "-S", "demoResc", "obj"}, unreg_letters, 1, 6,
         [](const GrixArguments& a) {
             // "-n 2" takes the next word as text, while "-N3" takes its value attached and parses
             // it into countValue; optind 6 points at "obj".
             EXPECT_EQ(a.replNum, 1);
             EXPECT_STREQ(a.replicaNumber, "2");
             EXPECT_EQ(a.count, 1);
             EXPECT_EQ(a.countValue, 3);
             EXPECT_EQ(a.sourceResource, 1);
             EXPECT_STREQ(a.sourceResourceName, "demoResc");
         }},
        {"long options", {"vunreg", "--age", "10", "--dryrun", "obj"}, unreg_letters, 1, 4,
         [](const GrixArguments& a) {
             // A long option takes its value from the following word.
             EXPECT_EQ(a.age, 1);
             EXPECT_EQ(a.ageMinutes, 10);
             EXPECT_EQ(a.dryrun, 1);
         }},
        {"options after operands", {"vunreg", "obj", "-r", "other"}, unreg_letters, 1, 2,
         [](const GrixArguments& a) { EXPECT_EQ(a.recursive, 1); }},
        {"double dash ends options", {"vunreg", "--", "-r"}, unreg_letters, 1, 2,
         [](const GrixArguments& a) { EXPECT_EQ(a.recursive, 0); }},
        {"no operand", {"vunreg", "-h"}, unreg_letters, 1, 2,
         [](const GrixArguments& a) { EXPECT_EQ(a.help, 1); }},
        {"transfer options", {"put", "-fkKQ", "-R", "resc", "-D", "t", "-X", "restart.txt", "-p", "/phys", "src"},
         "fkKQR:D:X:p:", 1, 10,
         [](const GrixArguments& a) {
             // "-fkKQ" groups four flags, and optind 10 lands on "src" after four value pairs.
             EXPECT_EQ(a.force, 1);
             EXPECT_EQ(a.regChksumFlag, 1);
             EXPECT_EQ(a.verifyChksumFlag, 1);
             EXPECT_EQ(a.rbudp, 1);
             EXPECT_STREQ(a.resourceString, "resc");
             EXPECT_STREQ(a.dataTypeName, "t");
             EXPECT_STREQ(a.restartPath, "restart.txt");
             EXPECT_STREQ(a.physicalPathString, "/phys");
         }},
        {"long values", {"put", "--kv_pass=a=b", "--lfrestart", "lf.txt", "--retries", "3", "--metadata", "a;b;c",
                          "--acl", "read alice", "--wlock", "--rlock", "--purgec", "--link", "--verify", "src"},
         "", 1, 15,
         [](const GrixArguments& a) {
             // Only the first '=' splits name from value, so the value keeps "a=b". The letter
             // spec is empty, so every option here is a long one.
             EXPECT_STREQ(a.passthroughText, "a=b");
             EXPECT_EQ(a.largeFileRestart, 1);
             EXPECT_STREQ(a.largeFileRestartPath, "lf.txt");
             EXPECT_EQ(a.retry, 1);
             EXPECT_EQ(a.retryCount, 3);
             EXPECT_STREQ(a.metadataText, "a;b;c");
             EXPECT_STREQ(a.aclText, "read alice");
             // All five flags set gives a sum of 5.
             EXPECT_EQ(a.wlock + a.rlock + a.purgeCache + a.link + a.verifyChksumFlag, 5);
         }},
        {"value letter given as a plain flag", {"put", "-D", "src"}, "D", 1, 2,
         [](const GrixArguments& a) {
             // "D" has no ':' here, so it takes no value: only the flag is set, the name stays
             // null, and "src" remains the operand at 2.
             EXPECT_EQ(a.dataType, 1);
             EXPECT_EQ(a.dataTypeName, nullptr);
         }},
        {"64-bit size", {"phybun", "-s", "8589934592", "coll"}, "s:", 0, 3,
         [](const GrixArguments& a) {
             EXPECT_EQ(a.sizeOnly, 1);
             // 8589934592 is 2^33, so sizeBytes must hold more than 32 bits.
             EXPECT_EQ(a.sizeBytes, 8589934592LL);
         }},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.name);
        command_line line(c.words);
        GrixArguments args;
        ASSERT_EQ(parseCmdLineOpt(line.argc(), line.argv(), c.letters, c.include_long, &args), 0);
        // optind is checked right after each parse, since the next call resets it.
        EXPECT_EQ(optind, c.first_operand);
        c.check(args);
    }
}

TEST(ParseCmdLineOpt, BadCommandLinesAreOptionErrors) {
    const struct {
        const char* name;
        std::vector<std::string> words;
        int include_long;
    } cases[] = {
        {"unknown letter", {"vunreg", "-q", "obj"}, 1},
        {"missing value", {"vunreg", "obj", "-n"}, 1},
        {"number expected", {"vunreg", "-N", "two", "obj"}, 1},
        {"number with trailing text", {"vunreg", "-N", "2x", "obj"}, 1},
        {"number out of range", {"vunreg", "-N", "99999999999", "obj"}, 1},
        {"unknown long option", {"vunreg", "--bogus", "obj"}, 1},
        {"long option missing value", {"vunreg", "obj", "--age"}, 1},
        {"long option with stray value", {"vunreg", "--dryrun=yes", "obj"}, 1},
        {"long options off", {"vunreg", "--age", "5", "obj"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        command_line line(c.words);
        GrixArguments args;
        // Expected failures include "2x" (trailing text), 99999999999 (beyond int), "--dryrun=yes"
        // (a flag refusing an attached value), and "--age" being unknown once include_long is 0.
        EXPECT_EQ(parseCmdLineOpt(line.argc(), line.argv(), unreg_letters, c.include_long, &args),
                  USER_INPUT_OPTION_ERR);
    }
}

TEST(ParseCmdLineOpt, LetterWithoutMeaningIsRefused) {
    command_line line({"prog", "-j", "obj"});
    GrixArguments args;
    // "j" is a legal letter in the spec but fills no field, so the parser refuses it.
    EXPECT_EQ(parseCmdLineOpt(line.argc(), line.argv(), "j", 0, &args), USER_INPUT_OPTION_ERR);
}

TEST(ParseCmdLineOpt, NullInputsAreRefused) {
    command_line line({"prog"});
    GrixArguments args;
    // A null record, argv or letter spec, or an argc of 0, each gives a negative code.
    EXPECT_LT(parseCmdLineOpt(line.argc(), line.argv(), unreg_letters, 1, nullptr), 0);
    EXPECT_LT(parseCmdLineOpt(line.argc(), nullptr, unreg_letters, 1, &args), 0);
    EXPECT_LT(parseCmdLineOpt(line.argc(), line.argv(), nullptr, 1, &args), 0);
    EXPECT_LT(parseCmdLineOpt(0, line.argv(), unreg_letters, 1, &args), 0);
}

TEST(ParseCmdLineOpt, SecondCallStartsAFreshScan) {
    command_line first({"vunreg", "-r", "-N", "2", "a"});
    GrixArguments args;
    ASSERT_EQ(parseCmdLineOpt(first.argc(), first.argv(), unreg_letters, 1, &args), 0);
    EXPECT_EQ(first.operand(), "a");

    // A failed scan in between must not leave state behind either.
    command_line bad({"vunreg", "-n"});
    // Fails on the missing value after -n, and must leave nothing behind for the next call.
    EXPECT_EQ(parseCmdLineOpt(bad.argc(), bad.argv(), unreg_letters, 1, &args), USER_INPUT_OPTION_ERR);

    command_line second({"vunreg", "-M", "b"});
    ASSERT_EQ(parseCmdLineOpt(second.argc(), second.argv(), unreg_letters, 1, &args), 0);
    // optind is 2, so the scan began again at argv[1] rather than where the failed call stopped.
    EXPECT_EQ(optind, 2);
    EXPECT_EQ(second.operand(), "b");
    EXPECT_EQ(args.admin, 1);
    EXPECT_EQ(args.recursive, 0);  // the record starts empty on every call
    EXPECT_EQ(args.count, 0);
}

// A program that names its long options takes those, --help and --version,
// and refuses every other long option, abbreviated or not.
TEST(ParseCmdLineOptFor, TakesOnlyTheNamedLongOptions) {
    const struct {
        const char* name;
        std::vector<std::string> words;
        const char* accepted;
        int status;
    } cases[] = {
        {"named option", {"vunreg", "--dryrun", "obj"}, "age dryrun", 0},
        {"named option with value", {"vunreg", "--age", "5", "obj"}, "age dryrun", 0},
        {"help always", {"vunreg", "--help"}, "", 0},
        {"version always", {"vunreg", "--version"}, nullptr, 0},
        {"other option", {"vrmtrash", "--dryrun"}, "orphan age", USER_INPUT_OPTION_ERR},
        {"abbreviation of another option", {"vrmtrash", "--dry"}, "orphan age", USER_INPUT_OPTION_ERR},
        {"none named", {"vmv", "a", "b", "--dryrun"}, nullptr, USER_INPUT_OPTION_ERR},
        {"empty list", {"vmv", "--age", "3", "a", "b"}, "", USER_INPUT_OPTION_ERR},
        {"a prefix of a named one is not it", {"vunreg", "--dry", "obj"}, "dryrun_x age", SYS_INVALID_INPUT_PARAM},
        {"unknown name in the list", {"vunreg", "obj"}, "age bogus", SYS_INVALID_INPUT_PARAM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        command_line line(c.words);
        GrixArguments args;
        // A null or empty list names no options, yet --help and --version are still taken. An
        // unusable list returns SYS_INVALID_INPUT_PARAM rather than the user-input error, even
        // when the command line holds no long option.
        EXPECT_EQ(parseCmdLineOptFor(line.argc(), line.argv(), unreg_letters, c.accepted, &args), c.status);
    }
    command_line line({"vunreg", "--age", "5", "--dryrun", "-r", "obj"});
    GrixArguments args;
    // Spaces before, between and after the names are ignored, and short options are parsed
    // alongside the named long ones.
    ASSERT_EQ(parseCmdLineOptFor(line.argc(), line.argv(), unreg_letters, " age  dryrun ", &args), 0);
    EXPECT_EQ(args.ageMinutes, 5);
    EXPECT_EQ(args.dryrun, 1);
    EXPECT_EQ(args.recursive, 1);
    EXPECT_EQ(line.operand(), "obj");
}

} // namespace
