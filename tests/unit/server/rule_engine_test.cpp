// The rule language of tevrad: what parses, what a run does, and its bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tevra/error_codes.h>

#include "api/rule_engine.hpp"

namespace {

using namespace tevrad::rules;

// One transfer the rule asked the client for: put or get, the object path, the local path and any
// keywords.
struct action {
    bool put;
    std::string object;
    std::string local;
    std::string keywords;
};

// Parses and runs text; the client reports report for every action.
int run_text(const std::string& text, run_state& state, std::vector<action>& asked, std::string& message,
             int report = 0)
{
    std::vector<statement> program;
    if (int status = parse(text, program, message); status < 0) {
        return status;
    }
    // Each put or get is recorded and answered with report, which stands for the status the client
    // gives back.
    return run(program, state,
               [&](bool put, const std::string& object, const std::string& local, const std::string& keywords) {
                   asked.push_back({put, object, local, keywords});
                   return report;
               },
               message);
}

// *who is replaced inside strings and \" gives a quote. A variable that was never set, *unknown,
// stays as written inside a string. Statements end at ";" or at a newline, "#" starts a comment,
// and writeLine appends its text followed by a newline.
TEST(RuleEngine, StatementsAssignWriteAndAskForTransfers)
{
    run_state state;
    state.variables["*who"] = "me";
    std::vector<action> asked;
    std::string message;
    ASSERT_EQ(0, run_text("# a comment\n*obj = \"/z/home/*who/a \\\"q\\\"\"; put(*obj, \"a.txt\")\n"
                          "get(*obj, \"b.txt\", \"forceFlag\")\nwriteLine(\"done *obj *unknown\")",
                          state, asked, message))
        << message;
    ASSERT_EQ(2u, asked.size());
    EXPECT_TRUE(asked[0].put);
    EXPECT_EQ("/z/home/me/a \"q\"", asked[0].object);
    EXPECT_EQ("a.txt", asked[0].local);
    EXPECT_FALSE(asked[1].put);
    EXPECT_EQ("forceFlag", asked[1].keywords);
    EXPECT_EQ("done /z/home/me/a \"q\" *unknown\n", state.output);
}

TEST(RuleEngine, TextsThatAreNotRulesAreRefused)
{
    // Unknown functions, unclosed parentheses or strings, put with no argument or four arguments,
    // unquoted values, text left after a statement and a variable without a name are all refused
    // with a message.
    for (const char* text : {"system(\"rm -rf /\")", "put(\"/x\"", "put()", "put(\"a\", \"b\", \"c\", \"d\")",
                             "*a = b", "*a \"b\"", "writeLine(\"open)", "writeLine(\"x\") trailing", "* = \"x\""}) {
        SCOPED_TRACE(text);
        std::vector<statement> program;
        std::string message;
        EXPECT_LT(parse(text, program, message), 0);
        EXPECT_FALSE(message.empty());
    }
}

TEST(RuleEngine, RunsStayWithinTheirBounds)
{
    struct row {
        std::string text;
        int status;
    };
    std::string many_statements;
    // One statement more than max_statements; the next loop builds one get more than max_actions.
    for (size_t i = 0; i <= max_statements; ++i) {
        many_statements += "*a = \"x\";";
    }
    std::string many_actions;
    for (size_t i = 0; i <= max_actions; ++i) {
        many_actions += "get(\"/z/o\");";
    }
    // The 16 starting characters double ten times, which comes to 16 * 1024 = 16384 characters,
    // and USER_STRLEN_TOOLONG is expected before the end.
    std::string doubling = "*a = \"0123456789abcdef\"";
    for (int i = 0; i < 10; ++i) {
        doubling += ";*a = \"*a*a\"";
    }
    const row rows[] = {
        {many_statements, SYS_INVALID_INPUT_PARAM},
        {many_actions, SYS_INVALID_INPUT_PARAM},
        {doubling, USER_STRLEN_TOOLONG},
        {"writeLine(*missing)", SYS_INVALID_INPUT_PARAM},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text.substr(0, 40));
        run_state state;
        std::vector<action> asked;
        std::string message;
        EXPECT_EQ(r.status, run_text(r.text, state, asked, message));
    }
}

TEST(RuleEngine, AFailedTransferEndsTheRuleWithTheClientsReport)
{
    run_state state;
    std::vector<action> asked;
    std::string message;
    // The client's report ends the rule and becomes its status, so the writeLine after it never
    // runs and the output stays empty.
    EXPECT_EQ(USER_FILE_DOES_NOT_EXIST,
              run_text("get(\"/z/a\", \"/etc/passwd\"); writeLine(\"not reached\")", state, asked, message,
                       USER_FILE_DOES_NOT_EXIST));
    EXPECT_EQ(1u, asked.size());
    EXPECT_EQ("", state.output);
}

} // namespace
