// Stack traces, the exception's rendered texts, assert_pass and the log
// helpers.
#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <sstream>
#include <string>
#include <vector>

#include <tevra/error.hpp>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/log.h>
#include <tevra/stacktrace.hpp>

namespace {

// Covers a mangled name with an offset, a name without '+', and a '+' with no offset. It also
// covers lines that yield nothing: no parentheses, no closing ')', an unmangled name, an empty
// name, and an empty line.
TEST(Stacktrace, DemangleSymbolLines) {
    struct {
        const char* symbol;
        const char* function;
        const char* offset;
    } const cases[] = {
        {"./prog(_ZN5tevra4testEv+0x1a) [0x4005d6]", "tevra::test()", "0x1a"},
        {"/lib/libx.so(_Z3fooi) [0x1]", "foo(int)", ""},
        {"/lib/libx.so(_Z3fooi+) [0x1]", "foo(int)", ""},
        // Without both parentheses, or with a name that does not demangle,
        // nothing is taken from the line.
        {"./prog [0x4005d6]", "", ""},
        {"./prog(_Z3fooi+0x10 [0x1]", "", ""},
        {"./prog(main+0x10) [0x1]", "", ""},
        {"./prog(+0x10) [0x1]", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Both outputs start as "stale", so the empty expected values prove demangle_symbol
        // overwrites them even when it finds nothing.
        std::string function = "stale";
        std::string offset = "stale";
        tevra::stacktrace::demangle_symbol(c.symbol, function, offset);
        EXPECT_EQ(function, c.function) << c.symbol;
        EXPECT_EQ(offset, c.offset) << c.symbol;
    }
}

// The offset column is padded to the widest offset: "0x1" becomes "0x1   ", six characters like
// "0x1234". Addresses print as hex without 0x, and an empty function name leaves only the trailing
// tab.
TEST(Stacktrace, DumpLinesUpAddressColumns) {
    std::vector<tevra::stacktrace::entry> entries = {
        {"f()", "0x1", reinterpret_cast<void*>(0x10)},
        {"g()", "0x1234", reinterpret_cast<void*>(0xabc)},
        {"", "", reinterpret_cast<void*>(0x1)},
    };
    EXPECT_EQ(tevra::stacktrace::format_entries(entries),
              "\nDumping stack trace\n"
              "<0>\tOffset: 0x1   \tAddress: 10\tf()\n"
              "<1>\tOffset: 0x1234\tAddress: abc\tg()\n"
              "<2>\tOffset:       \tAddress: 1\t\n"
              "\n");
}

// A real capture must hold between 1 and max_frames frames, with one entry per frame. Its dump
// starts with the fixed heading and ends in a blank line, and the constructor's frame precedes
// gtest's Test::Run frame, innermost first.
TEST(Stacktrace, CapturesAndDumpsTheCurrentStack) {
    tevra::stacktrace trace;
    ASSERT_GT(trace.frame_count(), 0);
    ASSERT_LE(trace.frame_count(), tevra::stacktrace::max_frames);
    const std::string text = trace.dump();
    EXPECT_EQ(text.rfind("\nDumping stack trace\n<0>\tOffset: ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    EXPECT_EQ(trace.entries().size(), static_cast<size_t>(trace.frame_count()));
    // Exported C++ frames come out demangled, innermost first.
    const size_t inner = text.find("\ttevra::stacktrace::stacktrace()\n");
    const size_t outer = text.find("\ttesting::Test::Run()\n");
    ASSERT_NE(inner, std::string::npos) << text;
    ASSERT_NE(outer, std::string::npos) << text;
    EXPECT_LT(inner, outer);
    // A second dump gives the same text as the first.
    EXPECT_EQ(trace.dump(), text);
}

tevra::exception make_exception() {
    // A fixed file, line and function make the rendered texts predictable; the stack is captured
    // here, inside make_exception.
    tevra::exception e(SYS_INVALID_INPUT_PARAM, "bad input", "file.cpp", 42, "make_exception");
    return e;
}

// Copies at a different depth than the one the exception was built at.
__attribute__((noinline)) tevra::exception copy_deeper(const tevra::exception& e, int depth) {
    if (depth > 0) {
        return copy_deeper(e, depth - 1);
    }
    tevra::exception copy(e);
    return copy;
}

std::string stack_part(const tevra::exception& e) {
    const std::string text = e.what();
    // Everything from "stack trace:" on, so two exceptions' stacks can be compared apart from
    // their other fields.
    return text.substr(text.find("stack trace:"));
}

// what() lists the fields in a fixed order, with the code as number and name and the message
// indented eight spaces, then the dump. The text ends in three newlines: the dump's closing "\n\n"
// plus one more.
TEST(Exception, FullTextHasFieldsInOrder) {
    const tevra::exception e = make_exception();
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Tevra Exception:\n"
                         "    file: file.cpp\n"
                         "    function: make_exception\n"
                         "    line: 42\n"
                         "    code: -130000 (SYS_INVALID_INPUT_PARAM)\n"
                         "    message:\n"
                         "        bad input\n"
                         "stack trace:\n"
                         "--------------\n"
                         "\nDumping stack trace\n",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");
}

// client_display_what prefixes the first message with the code's name and puts each added message
// on its own line. what() indents every message the same way before the stack.
TEST(Exception, ClientTextListsMessages) {
    tevra::exception e = make_exception();
    EXPECT_STREQ(e.client_display_what(), "SYS_INVALID_INPUT_PARAM: bad input\n");
    e.add_message("second");
    EXPECT_STREQ(e.client_display_what(), "SYS_INVALID_INPUT_PARAM: bad input\nsecond\n");
    EXPECT_EQ(e.messages(), (std::vector<std::string>{"bad input", "second"}));
    EXPECT_NE(std::string(e.what()).find("        bad input\n        second\nstack trace:"), std::string::npos);
}

// A copy made five frames deeper keeps the original's stack text, code and line.
TEST(Exception, CopyKeepsTheOriginalStack) {
    const tevra::exception e = make_exception();
    const tevra::exception copy = copy_deeper(e, 5);
    EXPECT_EQ(stack_part(copy), stack_part(e));
    EXPECT_EQ(copy.code(), e.code());
    EXPECT_EQ(copy.line(), 42u);
}

TEST(Exception, FromFormatAndThrowMacro) {
    // The boost::format object is rendered to text, giving "x has 3" as the first message.
    const tevra::exception formatted(SYS_NOT_ALLOWED, boost::format("%s has %d") % "x" % 3, "f", 1, "fn");
    EXPECT_EQ(formatted.messages().front(), "x has 3");

    try {
        // TEVRA_THROW records the current file and the enclosing function, which inside a gtest
        // TEST body is TestBody.
        TEVRA_THROW(USER_INPUT_PATH_ERR, "thrown");
        FAIL() << "no exception";
    } catch (const tevra::exception& e) {
        EXPECT_EQ(e.code(), USER_INPUT_PATH_ERR);
        EXPECT_EQ(e.file(), __FILE__);
        EXPECT_EQ(e.function(), "TestBody");
        EXPECT_STREQ(e.client_display_what(), "USER_INPUT_PATH_ERR: thrown\n");
    }
}

// A success and a positive code pass without throwing. A failure throws with the error's code; its
// first message contains the error's text and its second is the context string given to
// assert_pass.
TEST(AssertPass, ThrowsOnlyOnFailure) {
    EXPECT_NO_THROW(tevra::assert_pass(TEVRA_SUCCESS()));
    EXPECT_NO_THROW(tevra::assert_pass(TEVRA_CODE(7), "unused"));

    const tevra::error failure = TEVRA_ERROR(SYS_NOT_ALLOWED, "refused");
    try {
        tevra::assert_pass(TEVRA_PASS(failure), "while testing");
        FAIL() << "no exception";
    } catch (const tevra::exception& e) {
        EXPECT_EQ(e.code(), SYS_NOT_ALLOWED);
        ASSERT_EQ(e.messages().size(), 2u);
        EXPECT_NE(e.messages()[0].find("refused"), std::string::npos);
        EXPECT_EQ(e.messages()[1], "while testing");
    }
    EXPECT_THROW(tevra::assert_pass(failure), tevra::exception);
}

// At LOG_ERROR an error result, an exception and a plain string are logged, and the success result
// is not. "100% plain" appearing verbatim shows the string is not used as a format.
TEST(Log, ResultsAndExceptionsGoToErrorLog) {
    const int saved = getGrixLogLevel();
    setGrixLogLevel(LOG_ERROR);

    testing::internal::CaptureStderr();
    tevra::log(TEVRA_ERROR(SYS_NOT_ALLOWED, "failure text"));
    tevra::log(TEVRA_SUCCESS());  // level 5: filtered out at level 3
    tevra::log(make_exception());
    tevra::log(LOG_ERROR, std::string("100% plain"));
    const std::string logged = testing::internal::GetCapturedStderr();

    setGrixLogLevel(saved);
    EXPECT_NE(logged.find("failure text"), std::string::npos);
    EXPECT_NE(logged.find("Tevra Exception:"), std::string::npos);
    // The text is logged as data, not as a format.
    EXPECT_NE(logged.find("100% plain"), std::string::npos);
    EXPECT_EQ(logged.find("status [0]"), std::string::npos) << logged;
}

// grixLogError shows the code once: messages that already end in their own
// " status = N" get nothing appended.
TEST(Log, ErrorCodeIsShownOnce) {
    struct code_case {
        const char* message;
        int64_t code;
        const char* logged;
    };
    // The suffix is skipped only when the message already ends in " status = " and this same code.
    // "other status = -1" has a different code, and "status = -40000" only starts with "status =
    // -4000", so both get the suffix.
    const code_case cases[] = {
        {"plain message", -4000, "ERROR: plain message status = -4000\n"},
        {"sendApiRequest failed. status = -4000", -4000, "ERROR: sendApiRequest failed. status = -4000\n"},
        {"other status = -1", -4000, "ERROR: other status = -1 status = -4000\n"},
        {"status = -40000", -4000, "ERROR: status = -40000 status = -4000\n"},
    };
    const int saved = getGrixLogLevel();
    setGrixLogLevel(LOG_ERROR);
    for (const code_case& c : cases) {
        testing::internal::CaptureStderr();
        // Passing the message through "%s" keeps any percent signs in it from being read as
        // directives.
        grixLogError(LOG_ERROR, c.code, "%s", c.message);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.logged);
    }
    setGrixLogLevel(saved);
}

} // namespace
