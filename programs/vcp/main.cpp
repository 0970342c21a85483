// vcp: copies data objects and collections inside the grid.
#include <tevra/grid_utils.h>

#include "program.hpp"

namespace {

// Lists the same letters that main passes in the description: "hfkKrvVN:R:D:".
const char* const usage[] = {
    "Usage: vcp [-hfkKrvV] [-N numThreads] [-R resource] [-D dataType] srcPath ... destPath",
    " ",
    "Copy data objects, and with -r collections, to new paths in the grid. The",
    "bytes move between the server's resources; nothing passes the client.",
    "A collection cannot be copied into itself.",
    " ",
    " -f  overwrite existing data objects",
    " -k  compute and register the checksum of each copy",
    " -K  verify each copy against its checksum",
    " -r  recursive - copy whole collections",
    " -N  numThreads - threads for the transfer",
    " -R  resource - the resource of the copies",
    " -D  dataType - the data type of the copies",
    " -v  verbose - a timing line per object",
    " -V  very verbose",
    " -h  this help",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 a copy failed; 7 login failed.",
    nullptr,
};

// cpUtil gets the connection, environment, options and every parsed source and destination. Its
// status becomes the exit code through finish.
int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    return cpUtil(prog.conn(), &prog.env(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // Sources and destination are both parsed as OBJ_UNKNOWN. Path flag 0 means a command with no
    // operand ends with code 2 and "nothing to copy given".
    const tevra::program::path_program vcp = {
        {"vcp", "hfkKrvVN:R:D:", usage}, OBJ_UNKNOWN, OBJ_UNKNOWN, 0, "nothing to copy given", "copy failed", run};
    // Sources are checked on this machine by default, so a missing local source ends the run with
    // code 1 before connecting.
    return tevra::program::run_path_program(vcp, argc, argv);
}
