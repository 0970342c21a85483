// vtrim: removes surplus replicas.
#include <tevra/grid_utils.h>

#include "program.hpp"

namespace {

// Help lines for vtrim, ended by nullptr.
const char* const usage[] = {
    "Usage: vtrim [-hMrvV] [--age minutes] [--dryrun] [-n replNum]|[-S srcResource] [-N numCopies]",
    "             dataObj|collection ...",
    " ",
    "Reduce the number of replicas of data objects. Stale replicas go first; of",
    "the good ones, numCopies stay. An object always keeps one replica.",
    " ",
    " -M  admin - an administrator trims other users' data objects",
    " -n  replNum - the replica to trim",
    " -N  numCopies - good replicas to keep (default 2)",
    " -r  recursive - every data object in the collections given",
    " -S  srcResource - trim only replicas on this resource (not with -n)",
    " -v  verbose - a line per object",
    " -V  very verbose",
    "--age minutes - trim only replicas unchanged for at least that long",
    "--dryrun - report what would be trimmed, trim nothing",
    " -h  this help",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 a trim failed; 7 login failed.",
    nullptr,
};

int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // Same argument list as replUtil: connection, environment, options and operands.
    return trimUtil(prog.conn(), &prog.env(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // The long options are "age" and "dryrun"; -n, -N and -S take values.
    const tevra::program::path_program vtrim = {
        {"vtrim", "hMrvVn:N:S:", usage, "age dryrun"}, OBJ_UNKNOWN, OBJ_NO_INPUT, 0, "nothing to trim given", "trim failed", run};
    return tevra::program::run_path_program(vtrim, argc, argv);
}
