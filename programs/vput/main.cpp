// vput: uploads local files and directory trees into the grid.
#include <tevra/put_util.h>

#include "program.hpp"

namespace {

const char* const usage[] = {
    "Usage: vput [-hfkKbrvVTQ] [-N threads] [-R resource] [-D dataType] [-X restartFile]",
    "            [--lfrestart file] [--link] [--retries n] [--wlock] local... [target]",
    " ",
    "Upload local files into data objects and local directories into collections.",
    "The target is a collection (the sources go into it) or, for one file, a data",
    "object; without a target the sources go into the working collection (vcd).",
    " ",
    " -b  bulk upload: the small files of a tree travel many to a request",
    " -D  dataType - the data type to register ('t' or 'tar' for a tar file)",
    " -f  force - overwrite data objects that exist",
    " -k  compute the checksum of each file and register it with the object",
    " -K  compute the checksum of each file and have the server verify the copy",
    " -N  threads - number of parallel streams (0: over the request connection)",
    " -Q  move the bytes with the UDP transfer",
    " -r  recursive - upload directories and everything below them",
    " -R  resource - the storage resource to store the objects on",
    " -T  reconnect during long transfers",
    " -v  verbose - a line per file with its size, time and rate",
    " -V  very verbose",
    " -X  restartFile - record the finished files there; run the same command",
    "     again after a failure to skip them",
    " --lfrestart file - record the progress of a large file there; run the same",
    "     command again after a failure to finish it",
    " --link - skip symbolic links instead of following them",
    " --retries n - after a failure reconnect and try again up to n times (with",
    "     -X or --lfrestart)",
    " --wlock - hold a write lock on each object while it is written",
    " -h, --help - this help;  --version - the release",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 the upload failed; 7 login failed.",
    nullptr,
};

int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // Passes the address of prog's connection pointer rather than its value, so whatever putUtil
    // stores there is what prog holds afterwards. The other programs here pass the pointer itself.
    return putUtil(&prog.conn(), &prog.env(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // N, R, D and X take values. The fourth field names the long options, separated by spaces, and
    // the usage shows lfrestart and retries taking a value. The first kind is OBJ_LOCAL_FILE
    // because the sources are local files or directories. The target is OBJ_UNKNOWN because it may
    // be a collection or a data object.
    const tevra::program::path_program vput = {
        {"vput", "hfkKbrvVTQN:R:D:X:", usage, "lfrestart link retries wlock"}, OBJ_LOCAL_FILE, OBJ_UNKNOWN, 0,
        "no local file or directory given", "upload failed", run};
    return tevra::program::run_path_program(vput, argc, argv);
}
