// When a program shows its progress line: the decision alone, for every
// combination that matters (the line itself is shown on a pseudo-terminal by
// the programs' integration tests).
#include <gtest/gtest.h>

#include <tevra/grix_args.h>

#include "program.hpp"

namespace {

TEST(ProgressDisplay, TheLineNeedsStandardErrorOnATerminalOnly)
{
    using tevra::program::progress_for;
    using tevra::program::progress_kind;
    struct decision_case {
        bool terminal;
        int verbose;
        int very_verbose;
        progress_kind expected;
    };
    const decision_case cases[] = {
        {true, 0, 0, progress_kind::terminal_line},
        {true, 1, 0, progress_kind::none},
        {true, 0, 1, progress_kind::none},
        {false, 0, 0, progress_kind::none},
        {false, 1, 0, progress_kind::none},
        {false, 0, 1, progress_kind::plain_lines},
    };
    for (const decision_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.terminal << c.verbose << c.very_verbose);
        grixArguments_t options{};
        options.verbose = c.verbose;
        options.veryVerbose = c.very_verbose;
        EXPECT_EQ(c.expected, progress_for(c.terminal, options));
    }
}

} // namespace
