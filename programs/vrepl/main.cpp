// vrepl: makes further replicas on other resources.
#include <tevra/grid_utils.h>

#include "program.hpp"

namespace {

// Help lines for vrepl, ended by nullptr so code that prints them can walk the array until the
// null entry without knowing its length.
const char* const usage[] = {
    "Usage: vrepl [-hMarvV] [-n replNum] [-S srcResource] [-R destResource] [-N numThreads]",
    "             dataObj|collection ...",
    " ",
    "Replicate data objects, and with -r every data object of collections, to",
    "another resource: the one given with -R, else the default resource of the",
    "environment, else one that holds no replica yet.",
    " ",
    " -M  admin - an administrator replicates other users' data objects",
    " -a  all - bring every replica up to date",
    " -n  replNum - the replica to copy from",
    " -r  recursive - every data object of the collections given",
    " -R  destResource - the resource of the new replica",
    " -S  srcResource - the resource of the replica to copy from",
    " -N  numThreads - threads for the transfer",
    " -v  verbose - a timing line per object",
    " -V  very verbose",
    " -h  this help",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 a replication failed (also when a replica existed); 7 login",
    "failed.",
    nullptr,
};

int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // Hands the connection, the environment, the parsed options and the parsed operands to
    // replUtil; its status is the result of run.
    return replUtil(prog.conn(), &prog.env(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // The fields are the program name, the option letters and the help lines. A letter followed by
    // ":" takes a value, so -n, -N, -R and -S take one and h, M, a, r, v, V are flags.
    // OBJ_UNKNOWN, OBJ_NO_INPUT and 0 are the same three values vunreg passes to parseCmdLinePath.
    const tevra::program::path_program vrepl = {{"vrepl", "hMarvVn:N:R:S:", usage},
                                                OBJ_UNKNOWN,
                                                OBJ_NO_INPUT,
                                                0,
                                                "nothing to replicate given",
                                                "replication failed",
                                                run};
    // The exit code comes from run_path_program, which calls run with the parsed operands.
    return tevra::program::run_path_program(vrepl, argc, argv);
}
