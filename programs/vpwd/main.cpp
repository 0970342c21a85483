// vpwd: prints the working collection of the session.
#include <cstdio>

#include "program.hpp"

namespace {

const char* const usage[] = {
    "Usage: vpwd [-h]",
    " ",
    "Print the working collection (see vcd).",
    " ",
    " -h, --help - this help;  --version - the release",
    " ",
    "Exit codes: 0 done; 1 bad option or environment.",
    nullptr,
};

} // namespace

int main(int argc, char** argv)
{
    tevra::program::program prog({"vpwd", "h", usage}, argc, argv);
    // A non-negative code from start means stop with that code; a negative one means go on.
    if (const int code = prog.start(); code >= 0) {
        return code;
    }
    // first_operand is the index just past the options, so any argument left at or after it is an
    // error.
    if (prog.first_operand() < argc) {
        return prog.usage_error("no operand is taken");
    }
    if (const int code = prog.read_environment(); code >= 0) {
        return code;
    }
    // grixCwd comes from the environment read just above.
    std::printf("%s\n", prog.env().grixCwd);
    return tevra::program::exit_ok;
}
