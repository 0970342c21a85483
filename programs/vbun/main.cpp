// vbun: extracts an archive data object into a collection, or makes one
// from a collection.
#include <tevra/grid_utils.h>

#include "program.hpp"

namespace {

// The exit codes listed here are the ones run_path_program and exit_code_of produce for this
// program.
const char* const usage[] = {
    "Usage: vbun -x [-hfvV] [-R resource] structFilePath collection",
    "Usage: vbun -c|--add [-hfvV] [-D dataType] [-R resource] structFilePath collection",
    " ",
    "Bundle the data objects of a collection into one structured file (an",
    "archive data object), or extract one into a collection, where its",
    "members become data objects.",
    " ",
    " -x  extract the structured file into the collection",
    " -c  create the structured file from the collection",
    " --add  add the collection's data objects to an existing structured file",
    " -D  dataType - the format made by -c: t|tar (tar file), g|gzip (gzipTar),",
    "     b|bzip2 (bzip2Tar), z|zip (zipFile); tar when not given",
    " -f  force - overwrite an existing structured file",
    " -R  resource - where a new structured file is stored",
    " -v  verbose - the error stack on failure",
    " -V  very verbose",
    " -h  this help",
    " ",
    "Extraction refuses archives whose members would land outside the",
    "collection (names with \"..\", absolute names, links, devices).",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 the operation failed; 7 login failed.",
    nullptr,
};

// Hands the connection, environment, options and parsed operands to bunUtil. Its status decides
// the exit code: 0 for a status of 0 or more, 3 for most failures.
int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    return bunUtil(prog.conn(), &prog.env(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // D and R take arguments, and "add" is the only long option. Both operands are parsed as
    // OBJ_UNKNOWN. Path flag 0 means no operand ends the run with code 2 and the message given.
    const tevra::program::path_program vbun = {{"vbun", "hxcfbvVD:R:", usage, "add"},
                                               OBJ_UNKNOWN,
                                               OBJ_UNKNOWN,
                                               0,
                                               "no structured file and collection given",
                                               "structured file operation failed",
                                               run};
    // Every step before the utility (options, operands, environment, paths, local sources,
    // connection) may end the run early with its own exit code.
    return tevra::program::run_path_program(vbun, argc, argv);
}
