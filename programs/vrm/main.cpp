// vrm: removes data objects and collections.
#include <tevra/grid_utils.h>

#include "program.hpp"

namespace {

// Help lines for vrm, ended by nullptr.
const char* const usage[] = {
    "Usage: vrm [-hfMrvV] [-n replNum] [--empty] dataObj|collection ...",
    " ",
    "Remove data objects and collections. A collection removed with -r goes to",
    "the trash (see vrmtrash) unless -f is given.",
    " ",
    " -f  remove for good instead of moving to the trash; a missing path is no",
    "     failure",
    " -M  admin - an administrator removes other users' data objects",
    " -n  replNum - the replica to remove (data objects only)",
    " -r  recursive - remove collections with everything in them",
    " -v  verbose - a line per object, progress of long collection removals",
    " -V  very verbose",
    "--empty - remove only empty bundles",
    " -h  this help",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 a removal failed; 7 login failed.",
    nullptr,
};

int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // Unlike replUtil and trimUtil, rmUtil gets no environment, only the connection, the options
    // and the operands.
    return rmUtil(prog.conn(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // The fourth field lists the long options, so --empty is accepted along with the letters; only
    // -n takes a value.
    const tevra::program::path_program vrm = {
        {"vrm", "hfMrvVn:", usage, "empty"}, OBJ_UNKNOWN, OBJ_NO_INPUT, 0, "nothing to remove given", "removal failed", run};
    return tevra::program::run_path_program(vrm, argc, argv);
}
