// vfsck: checks local files of a server's storage against the catalog.
#include <tevra/grid_utils.h>

#include "program.hpp"

namespace {

const char* const usage[] = {
    "Usage: vfsck [-hKrvV] localPath",
    " ",
    "Check files in a server's storage, seen locally, against the data objects",
    "registered for them: equal size, and with -K equal checksum. Each",
    "difference prints a CORRUPTION line. Files that are not registered print",
    "an ERROR line and are not counted as failures.",
    " ",
    " -K  verify checksums as well",
    " -r  recursive - check the sub-directories too",
    " -v  verbose",
    " -V  very verbose",
    " -h  this help",
    " ",
    "Exit codes: 0 consistent; 1 bad option, environment or path; 2 no operand",
    "or no connection; 3 a difference was found or a check failed; 7 login",
    "failed.",
    nullptr,
};

// setGenQueryInpFromPhysicalPath is passed as the function that turns each local path into a
// catalog query for fsckObj.
int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // The server's storage is local to the host this client reaches it at.
    return fsckObj(prog.conn(), &prog.options(), &paths, setGenQueryInpFromPhysicalPath, prog.env().grixHost);
}

} // namespace

int main(int argc, char** argv)
{
    // The operand is parsed as OBJ_LOCAL_FILE, with OBJ_NO_INPUT as the destination, so the
    // program takes no destination. sources_on_this_machine keeps its default of true, so a local
    // path that is missing ends the run with code 1 before any connection.
    const tevra::program::path_program vfsck = {{"vfsck", "hKrvV", usage},
                                                OBJ_LOCAL_FILE,
                                                OBJ_NO_INPUT,
                                                0,
                                                "no local path given",
                                                "consistency check failed",
                                                run};
    // Code 3 covers both a difference that was found and a failed check, because any negative
    // status from fsckObj maps to exit_failed.
    return tevra::program::run_path_program(vfsck, argc, argv);
}
