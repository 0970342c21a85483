// How a program ends after its utility: the exit code of the status, and one
// failure line with exit 3 for whatever the utility throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include <tevra/error_codes.h>
#include <tevra/exception.hpp>

#include "program.hpp"

namespace {

using tevra::program::program;

// Usage lines for the program under test, ended by a null pointer.
const char* const usage[] = {"Usage: vtest", nullptr};

// Each way the utility can end, by returning or by throwing, goes through finish_after. The test
// checks the exit code and that standard error starts with line_start. It also checks that
// standard error holds exactly one newline, or none when line_start is empty.
TEST(ProgramFinish, EveryEndOfTheUtilityIsAnExitCodeAndAtMostOneLine)
{
    struct end_case {
        const char* what;
        std::function<int()> utility;
        int exit_code;
        const char* line_start; // empty: no line
    };
    // For exceptions, only the first line of the message reaches standard error, so "\nmore" and
    // "and more" never appear. A library code shows its base name with its full value, here
    // -36013.
    const end_case cases[] = {
        {"success", [] { return 0; }, 0, ""},
        {"a failure status", [] { return USER_INPUT_PATH_ERR; }, 3,
         "vtest: the test failed: USER_INPUT_PATH_ERR (-317000)"},
        {"a library exception",
         []() -> int { TEVRA_THROW(SYS_NO_PATH_PERMISSION - 13, "cannot examine /x/y: Permission denied\nmore"); },
         3, "vtest: the test failed: SYS_NO_PATH_PERMISSION (-36013): cannot examine /x/y: Permission denied\n"},
        {"a standard exception", []() -> int { throw std::runtime_error("bad things\nand more"); }, 3,
         "vtest: the test failed: stopped by an unexpected error: bad things\n"},
        {"anything else", []() -> int { throw 42; }, 3, "vtest: the test failed: stopped by an unexpected error\n"},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A writable array, because the elements of argv are char* and a string literal cannot
        // bind to one.
        char name[] = "vtest";
        char* argv[] = {name, nullptr};
        program prog({"vtest", "h", usage}, 1, argv);
        // Capture and GetCaptured must pair around the call, so only the utility's output is
        // collected.
        testing::internal::CaptureStderr();
        const int code = prog.finish_after(c.utility, "the test failed");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.exit_code, code);
        // rfind(prefix, 0) is 0 only when err starts with prefix. An empty prefix always matches,
        // so the next line's newline count is what proves that nothing was written.
        EXPECT_EQ(0u, err.rfind(c.line_start, 0)) << err;
        EXPECT_EQ(*c.line_start ? 1 : 0, std::count(err.begin(), err.end(), '\n')) << err;
    }
}

} // namespace
