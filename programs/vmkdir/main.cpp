// vmkdir: makes collections.
#include <tevra/namespace_utils.h>

#include "program.hpp"

namespace {

const char* const usage[] = {
    "Usage: vmkdir [-hpv] collection...",
    " ",
    "Make collections. A relative path is taken below the working collection (vcd).",
    " ",
    " -p  make missing parent collections as well; a collection that exists is",
    "     no failure",
    " -v  verbose - the server's messages on a failure",
    " -h, --help - this help;  --version - the release",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 a collection could not be made; 7 login failed.",
    nullptr,
};

int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // Unlike vls, vmkdir passes no environment: mkdirUtil gets the connection, options and paths,
    // and its result is returned.
    return mkdirUtil(prog.conn(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // Letters h, p and v take no value. The two messages are for a missing operand and for a
    // failed run.
    const tevra::program::path_program vmkdir = {
        {"vmkdir", "hpv", usage}, OBJ_UNKNOWN, OBJ_NO_INPUT, 0, "no collection given", "mkdir failed", run};
    return tevra::program::run_path_program(vmkdir, argc, argv);
}
