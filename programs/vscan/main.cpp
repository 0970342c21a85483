// vscan: finds local files nobody registered, or registered replicas whose
// file is missing.
#include <sys/stat.h>

#include <tevra/grid_utils.h>
#include <tevra/grix_path.h>

#include "program.hpp"

namespace {

// Help lines for vscan, ended by nullptr.
const char* const usage[] = {
    "Usage: vscan [-hrvV] localPath|dataObj|collection",
    " ",
    "For a local file or directory (a server's storage seen locally): print",
    "the files that are not registered in the grid. For a data object or",
    "collection: print the replicas whose physical file is missing on its",
    "server. A path that exists on this machine is taken as local, any other",
    "as a grid path. Only administrators may scan.",
    " ",
    " -r  recursive - sub-directories, or every collection whose name begins",
    "     with the path",
    " -v  verbose",
    " -V  very verbose",
    " -h  this help",
    " ",
    "Exit codes: 0 nothing missing; 1 bad option, environment or path; 2 no",
    "operand or no connection; 3 a file was missing or the scan failed; 7 login",
    "failed.",
    nullptr,
};

int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // The operand was parsed as a grid path; one that exists here is local.
    struct stat st {};
    // Only a single operand is checked. lstat does not follow a final symbolic link, so a link
    // whose target is gone still counts as existing here and is taken as local.
    if (paths.srcCount == 1 && ::lstat(paths.srcPath[0].inPath, &st) == 0) {
        // Parses the same record again as a local path, in place of its grid parse. A failure is
        // returned as the status of run.
        if (const int status = parseLocalPath(&paths.srcPath[0]); status < 0) {
            return status;
        }
    }
    // The host from the environment is passed to scanObj along with the connection, options and
    // operands.
    return scanObj(prog.conn(), &prog.options(), &paths, prog.env().grixHost);
}

} // namespace

int main(int argc, char** argv)
{
    const tevra::program::path_program vscan = {
        {"vscan", "hrvV", usage}, OBJ_UNKNOWN, OBJ_NO_INPUT, 0, "nothing to scan given", "scan failed", run};
    return tevra::program::run_path_program(vscan, argc, argv);
}
