// vrmtrash: empties trash collections.
#include <tevra/grid_utils.h>

#include "program.hpp"

namespace {

// Help lines for vrmtrash, ended by nullptr; unlike the other programs, operands are optional
// here.
const char* const usage[] = {
    "Usage: vrmtrash [-hMvV] [-u user] [-z zone] [--orphan] [--age minutes] [dataObj|collection ...]",
    " ",
    "Remove for good what is in the trash: the paths given (which must be in a",
    "trash collection), or without any the user's own trash collection.",
    " ",
    " -M  admin - an administrator empties all users' trash (or, with -u, one",
    "     user's, or with --orphan the orphan trash)",
    " -u  user - with -M, the user whose trash to empty",
    " -z  zone - the zone whose trash to empty",
    " -v  verbose - progress of long removals",
    " -V  very verbose",
    "--orphan - with -M, the orphan trash",
    "--age minutes - remove only what has been unchanged for at least that long",
    " -h  this help",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no connection;",
    "3 a removal failed; 7 login failed.",
    nullptr,
};

int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // first_operand at or past argc means the command line named no path, so whatever the path
    // parse put into paths is discarded.
    if (prog.first_operand() >= prog.argc()) {
        // No operand: the trash collection, not the working collection.
        clearGrixPathInp(&paths);
        // clearGrixPathInp runs before this reset so that anything it releases is still reachable
        // through paths. The value-initialised struct leaves rmtrashUtil with zero sources.
        paths = grixPathInp_t{};
    }
    return rmtrashUtil(prog.conn(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // "orphan age" are the two long options. The no-operand message is empty and ALLOW_NO_SRC_FLAG
    // is set, because a run with no operand is valid for this program.
    const tevra::program::path_program vrmtrash = {{"vrmtrash", "hMvVu:z:", usage, "orphan age"},
                                                   OBJ_UNKNOWN,
                                                   OBJ_NO_INPUT,
                                                   ALLOW_NO_SRC_FLAG,
                                                   "",
                                                   "emptying the trash failed",
                                                   run};
    return tevra::program::run_path_program(vrmtrash, argc, argv);
}
