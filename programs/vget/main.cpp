// vget: downloads data objects and collection trees to local files.
#include <tevra/get_util.h>

#include "program.hpp"

namespace {

// The listed long options (lfrestart, retries, rlock) match the blank-separated string in main.
// --help and --version need no entry there because start handles them.
const char* const usage[] = {
    "Usage: vget [-hfKrvVQ] [-N threads] [-X restartFile] [--lfrestart file] [--retries n]",
    "            [--rlock] object|collection... [local]",
    " ",
    "Download data objects into local files and collections into local",
    "directories. The local target is a directory (the sources go into it), a",
    "file for one object, or '-' to write one object to standard output; without",
    "it the sources go into the current directory. A download is written under a",
    "hidden temporary name and takes its own name only when it is complete.",
    " ",
    " -f  force - overwrite local files that exist",
    " -K  verify each download against the checksum the grid holds; an object",
    "     without one is not downloaded",
    " -N  threads - number of parallel streams (0: over the request connection)",
    " -Q  move the bytes with the UDP transfer",
    " -r  recursive - download collections and everything below them",
    " -v  verbose - a line per file with its size, time and rate",
    " -V  very verbose",
    " -X  restartFile - record the finished files there; run the same command",
    "     again after a failure to skip them",
    " --lfrestart file - record the progress of a large file there; run the same",
    "     command again after a failure to finish it (the partial file keeps its",
    "     own name until then)",
    " --retries n - after a failure reconnect and try again up to n times (with",
    "     -X or --lfrestart)",
    " --rlock - hold a read lock on each object while it is read",
    " -h, --help - this help;  --version - the release",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 the download failed; 7 login failed.",
    nullptr,
};

// getUtil receives the address of the connection pointer, not the pointer itself, so it can
// replace the connection. end_run later disconnects whatever conn_ then holds.
int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    return getUtil(&prog.conn(), &prog.env(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // Sources are OBJ_UNKNOWN and the destination is OBJ_LOCAL_FILE. N and X take arguments. Path
    // flag 0 means a command with no operand ends with code 2.
    const tevra::program::path_program vget = {
        {"vget", "hfKrvVQN:X:", usage, "lfrestart retries rlock"}, OBJ_UNKNOWN, OBJ_LOCAL_FILE, 0,
        "no data object or collection given", "download failed", run};
    // A download that fails inside getUtil ends with code 3 and "download failed", unless a
    // failure line was already printed for it.
    return tevra::program::run_path_program(vget, argc, argv);
}
