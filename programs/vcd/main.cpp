// vcd: changes the working collection of the session.
#include <tevra/grix_path.h>
#include <tevra/namespace_utils.h>

#include "program.hpp"

namespace {

const char* const usage[] = {
    "Usage: vcd [-hv] [collection]",
    " ",
    "Change the working collection, against which the relative paths of every",
    "command resolve; without an operand the home collection. It is kept in the",
    "session file beside the environment file (one per shell), as \"tevra_cwd\".",
    " ",
    " -v  verbose - the server's messages on a failure",
    " -h, --help - this help;  --version - the release",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no connection;",
    "3 not a collection, or the session file could not be written; 7 login failed.",
    nullptr,
};

} // namespace

int main(int argc, char** argv)
{
    // Only -h and -v are program letters. The shared --help and --version are handled by start.
    tevra::program::program prog({"vcd", "hv", usage}, argc, argv);
    if (const int code = prog.start(); code >= 0) {
        return code;
    }
    // More than one operand is refused with code 1 before the environment is read.
    if (argc - prog.first_operand() > 1) {
        return prog.usage_error("one collection at most");
    }
    if (const int code = prog.read_environment(); code >= 0) {
        return code;
    }
    // Without an operand, "~" is parsed, which the usage text gives as the home collection.
    const char* operand = prog.first_operand() < argc ? argv[prog.first_operand()] : "~";
    char collection[MAX_NAME_LEN];
    // The path is resolved against the environment before connecting, so a path that cannot be
    // parsed never opens a connection.
    if (const int status = parseGrixPathStr(operand, &prog.env(), collection); status < 0) {
        prog.fail(status, "cannot use the path", operand);
        return tevra::program::exit_bad_input;
    }
    if (const int code = prog.connect(); code >= 0) {
        return code;
    }
    // The lambda captures collection by reference. That is fine because main's frame outlives
    // finish_after, which runs the call at once.
    return prog.finish_after([&] { return cdUtil(prog.conn(), &prog.env(), collection); }, "cd failed");
}
