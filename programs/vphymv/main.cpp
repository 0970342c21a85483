// vphymv: moves replicas to another resource.
#include <tevra/grid_utils.h>

#include "program.hpp"

namespace {

const char* const usage[] = {
    "Usage: vphymv [-hMrvV] [-n replNum] [-S srcResource] -R destResource dataObj|collection ...",
    " ",
    "Move replicas of data objects, and with -r of every data object of",
    "collections, to another resource.",
    " ",
    " -M  admin - an administrator moves other users' replicas",
    " -n  replNum - the replica to move",
    " -r  recursive - every data object of the collections given",
    " -R  destResource - the resource to move to (required)",
    " -S  srcResource - the resource to move from",
    " -v  verbose - a timing line per object",
    " -V  very verbose",
    " -h  this help",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 a move failed; 7 login failed.",
    nullptr,
};

int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // Unlike vphybun, phymvUtil also gets the environment; its result is returned.
    return phymvUtil(prog.conn(), &prog.env(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // n, R and S take values, while M, r, v and V do not, as in the usage. -R carries the
    // destination and -S the source resource. The second kind is OBJ_NO_INPUT because every
    // operand is something to move, not a target.
    const tevra::program::path_program vphymv = {{"vphymv", "hMrvVn:R:S:", usage},
                                                 OBJ_UNKNOWN,
                                                 OBJ_NO_INPUT,
                                                 0,
                                                 "nothing to move given",
                                                 "physical move failed",
                                                 run};
    return tevra::program::run_path_program(vphymv, argc, argv);
}
