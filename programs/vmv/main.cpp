// vmv: moves (renames) data objects and collections.
#include <tevra/grid_utils.h>

#include "program.hpp"

namespace {

const char* const usage[] = {
    "Usage: vmv [-hvV] srcPath ... destPath",
    " ",
    "Move or rename data objects and collections inside the grid. With several",
    "sources the destination must be an existing collection; none is made.",
    "The stored bytes stay where they are.",
    " ",
    " -v  verbose - a line per move",
    " -V  very verbose",
    " -h  this help",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 a move failed; 7 login failed.",
    nullptr,
};

int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // mvUtil gets the connection, options and paths without the environment, and its result is
    // returned.
    return mvUtil(prog.conn(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // Both operand kinds are OBJ_UNKNOWN, matching a usage where source and destination may each
    // be a data object or a collection. Letters h, v and V take no value.
    const tevra::program::path_program vmv = {
        {"vmv", "hvV", usage}, OBJ_UNKNOWN, OBJ_UNKNOWN, 0, "nothing to move given", "move failed", run};
    return tevra::program::run_path_program(vmv, argc, argv);
}
