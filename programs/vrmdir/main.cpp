// vrmdir: removes empty collections.
#include <tevra/grid_utils.h>

#include "program.hpp"

namespace {

// Help lines for vrmdir, ended by nullptr.
const char* const usage[] = {
    "Usage: vrmdir [-hfpvV] collection...",
    " ",
    "Remove empty collections.",
    " ",
    " -f  remove for good, not into the trash",
    " -p  parents - remove the collections named on the way as well, from the",
    "     last up, stopping at the first that is not empty",
    " -v  verbose",
    " -V  very verbose",
    " -h  this help",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 a collection could not be removed; 7 login failed.",
    nullptr,
};

int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // A reference, so physicalPath is read from the same options the command line filled.
    grixArguments_t& options = prog.options();
    // rmdirUtil takes the operand count and the array of parsed paths on their own instead of the
    // grixPathInp_t. options.physicalPath is passed as a separate argument. No option letter here
    // has ":", so none takes a value.
    return rmdirUtil(prog.conn(), &options, options.physicalPath, paths.srcCount, paths.srcPath);
}

} // namespace

int main(int argc, char** argv)
{
    const tevra::program::path_program vrmdir = {
        {"vrmdir", "hfpvV", usage}, OBJ_UNKNOWN, OBJ_NO_INPUT, 0, "no collection given", "rmdir failed", run};
    return tevra::program::run_path_program(vrmdir, argc, argv);
}
