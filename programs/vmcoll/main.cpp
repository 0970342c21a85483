// vmcoll: mounts a directory on the server's storage, or an existing
// collection, as a collection; unmounts it; brings a mounted directory's
// listing up to date.
#include <cstring>
#include <string>

#include <tevra/grid_utils.h>

#include "program.hpp"

namespace {

const char* const usage[] = {
    "Usage: vmcoll -m f|l|t [-hvV] [-R resource] physicalDir|collection|tarObject mountCollection",
    "Usage: vmcoll -U [-hvV] mountCollection",
    "Usage: vmcoll -s [-hvV] mountCollection",
    " ",
    "Mount a directory on the server's storage (-m f, the server allows only",
    "directories below those its administrator named for registration), an",
    "existing collection (-m l) or a tar archive object (-m t) at",
    "mountCollection, a new collection. The files of a mounted directory are",
    "listed and read as data objects; new ones are not written there.",
    " ",
    " -m  mount kind - f or filesystem, l or link, t or tar",
    " -U  unmount: the collection and its entries go, the mounted files stay",
    "     (with -m, -U wins)",
    " -s  synchronise: list the mounted directory again, adding new files,",
    "     dropping vanished ones and updating sizes",
    " -R  resource - the resource the mounted files are recorded on",
    " -v  verbose",
    " -V  very verbose",
    " -h  this help",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 the operation failed; 7 login failed.",
    nullptr,
};

int check_operands(tevra::program::program& prog)
{
    // -U wins over -m: with both, the call counts as an unmount and takes one operand.
    const grixArguments_t& options = prog.options();
    const bool mounting = options.mount && !options.unregister;
    // A lone operand would come with the working collection as destination.
    const int operands = prog.argc() - prog.first_operand();
    // "vmcoll -m f /data/in /zone/home/u/in" has two operands and passes, while the same call with
    // only /data/in is refused.
    if (operands != (mounting ? 2 : 1)) {
        return prog.usage_error(mounting ? "a mount needs what to mount and the collection to mount it at"
                                         : "-U and -s take one collection");
    }
    // Only kind f or filesystem needs an absolute path; for l or t the operand is not checked
    // here. Without -m, mountKind is null and both strcmp calls are skipped.
    const bool directory = options.mountKind && (std::strcmp(options.mountKind, "f") == 0 ||
                                                 std::strcmp(options.mountKind, "filesystem") == 0);
    const char* source = prog.argv()[prog.first_operand()];
    if (mounting && directory && source[0] != '/') {
        return prog.usage_error(std::string("the directory to mount must be an absolute path on the server, not ") +
                                source);
    }
    // Returning -1 lets the run go on; any other value is the exit status from the usage error.
    return -1;
}

int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // Passes the connection, environment, options and paths to mcollUtil and returns its result.
    return mcollUtil(prog.conn(), &prog.env(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // Letters m and R, each followed by ':', are the ones the usage shows taking a value.
    // check_operands is handed over as the operand check.
    const tevra::program::path_program vmcoll = {{"vmcoll", "hUsvVm:R:", usage},
                                                 OBJ_UNKNOWN,
                                                 OBJ_UNKNOWN,
                                                 0,
                                                 "nothing to mount given",
                                                 "mount operation failed",
                                                 run,
                                                 check_operands,
                                                 false};
    return tevra::program::run_path_program(vmcoll, argc, argv);
}
