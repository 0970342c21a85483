// vreg: registers a file or directory on the server's storage as a data
// object or collection; the bytes stay where they are.
#include <tevra/grid_utils.h>

#include "program.hpp"

namespace {

const char* const usage[] = {
    "Usage: vreg [-hfCkKvV] [--repl] [-D dataType] [-R resource] [-G rescGroup]",
    "            [--exclude-from pattern] physicalFilePath tevraPath",
    " ",
    "Register a file, or with -C a directory tree, that already lies on the",
    "server's storage as a data object (or collection) at tevraPath. Nothing is",
    "copied: the grid reads the file where it is and leaves it in place when the",
    "object is removed. The server accepts only paths below the directories its",
    "administrator allowed for registration, and only one path at a time.",
    " ",
    " -f  register over an existing data object",
    " -C  register a directory as a collection, its files as data objects",
    " -k  compute and register the checksum of each file",
    " -K  compute the checksum of each file and verify it against the one",
    "     registered before (with --repl: the object's)",
    " -D  dataType - the data type of the objects (default generic)",
    " -R  resource - the resource the files are registered on",
    " -G  rescGroup - accepted with -R for compatibility",
    "--repl  register the file as a further replica of an existing data object",
    "--exclude-from pattern - with -C, leave out files whose names match pattern",
    " -v  verbose",
    " -V  very verbose",
    " -h  this help",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 the registration failed; 7 login failed.",
    nullptr,
};

// A lone operand would come with the working collection as destination.
int check_operands(tevra::program::program& prog)
{
    // Fewer than two operands are refused, the first being the physical path and the second the
    // path to register it as. More than two pass this check, and -1 lets the run go on.
    return prog.argc() - prog.first_operand() < 2
               ? prog.usage_error("give the physical path and the path to register it as")
               : -1;
}

int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // regUtil gets the connection, environment, options and paths, and its result is returned.
    return regUtil(prog.conn(), &prog.env(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // D, R and G take values. repl and exclude-from are long options, and the usage shows
    // exclude-from with a pattern. check_operands is handed over as the operand check, so a lone
    // operand stops the run before any connection work in run.
    const tevra::program::path_program vreg = {{"vreg", "hfCkKvVD:R:G:", usage, "repl exclude-from"},
                                               OBJ_LOCAL_FILE,
                                               OBJ_UNKNOWN,
                                               0,
                                               "nothing to register given",
                                               "registration failed",
                                               run,
                                               check_operands,
                                               false};
    return tevra::program::run_path_program(vreg, argc, argv);
}
