// vls: lists data objects and collections.
#include <tevra/namespace_utils.h>

#include "program.hpp"

namespace {

const char* const usage[] = {
    "Usage: vls [-hlLrv] [object|collection...]",
    " ",
    "List data objects and the members of collections; without an operand the",
    "working collection (vcd). Sub-collections are shown as 'C- path'.",
    " ",
    " -l  long: one line per replica with owner, replica number, resource, size,",
    "     time, '&' for a good replica and the name",
    " -L  very long: as -l, and below each line the checksum, data type and",
    "     physical path",
    " -r  recursive - every collection below as well, each under its own heading",
    " -v  verbose - the server's messages on a failure",
    " -h, --help - this help;  --version - the release",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no connection;",
    "3 a listing failed; 7 login failed.",
    nullptr,
};

// Passes the connection, environment, options and collected paths to lsUtil and returns its
// result.
int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    return lsUtil(prog.conn(), &prog.env(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // The option letters match the usage, and none takes a value. Where the other programs require
    // an operand, vls passes ALLOW_NO_SRC_FLAG and an empty no-operand message, which fits the
    // usage rule that no operand lists the working collection.
    const tevra::program::path_program vls = {
        {"vls", "hlLrv", usage}, OBJ_UNKNOWN, OBJ_NO_INPUT, ALLOW_NO_SRC_FLAG, "", "listing failed", run};
    return tevra::program::run_path_program(vls, argc, argv);
}
