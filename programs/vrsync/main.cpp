// vrsync: brings targets up to date with their sources, local to grid, grid
// to local or grid to grid; grid paths carry the prefix "v:".
#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/grix_path.h>
#include <tevra/rsync_util.h>

#include "program.hpp"

namespace {

// Help lines for vrsync, ended by nullptr.
const char* const usage[] = {
    "Usage: vrsync [-hrsKlv] [-N threads] [-R resource] [--age minutes] source... target",
    " ",
    "Make the target equal to the sources, transferring only what differs: a",
    "local file or directory to the grid, the grid to a local file or directory,",
    "or within the grid. Grid paths begin with \"v:\" (v:/zone/home/me/dir or",
    "v:dir for a path below the working collection); other paths are local.",
    "A pair is transferred when the target is missing, when its size differs, or",
    "when the checksums differ.",
    " ",
    " -r  recursive - synchronise directories and collections with all below them",
    " -s  compare sizes only, not checksums",
    " -K  verify each transfer with a checksum",
    " -l  list what would be transferred (\"path   size   N\") and move nothing",
    " -N  threads - number of parallel streams (0: over the request connection)",
    " -R  resource - the resource new replicas go to",
    " -v  verbose - a line per transfer, and one per file already up to date",
    " --age minutes - skip sources last changed longer ago than that",
    " -h, --help - this help;  --version - the release",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 the synchronisation failed; 7 login failed.",
    nullptr,
};

// The marker that selects a grid path. Every operand without it is taken as a local path.
constexpr const char* grid_prefix = "v:";

// Parses one operand into record: a grid path after "v:", else a local one.
int parse_operand(const char* text, grixEnv& env, grixPath_t& record)
{
    // Only the first two characters are compared, so "v:dir" is a grid path while "./v:dir" and
    // "dir/v:x" are local.
    const bool grid = std::strncmp(text, grid_prefix, std::strlen(grid_prefix)) == 0;
    // Drops the prefix from a grid operand: "v:/zone/home/me" becomes "/zone/home/me" and "v:dir"
    // becomes "dir".
    std::string path = grid ? text + std::strlen(grid_prefix) : text;
    // Trailing slashes go but a lone "/" stays: "dir//" becomes "dir" and "/" is left as "/". "v:"
    // alone yields an empty path.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // Rejects a path whose text plus terminating null would need more than MAX_NAME_LEN bytes
    // before anything is copied.
    if (path.size() >= MAX_NAME_LEN) {
        return USER_PATH_EXCEEDS_MAX;
    }
    // Copies size + 1 bytes so the terminating null comes along.
    std::memcpy(record.inPath, path.c_str(), path.size() + 1);
    return grid ? parseGrixPath(&record, &env) : parseLocalPath(&record);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace tevra::program;
    // "age" is the one long option; -N and -R take values.
    program prog({"vrsync", "hrsKlvN:R:", usage, "age"}, argc, argv);
    // start, read_environment and connect share one convention: a value of 0 or more is the exit
    // code to stop with, and a negative value means carry on.
    if (const int code = prog.start(); code >= 0) {
        return code;
    }
    const int first = prog.first_operand();
    // At least one source and the target are needed. For example, "vrsync a v:b" leaves 2 operands
    // and passes.
    if (argc - first < 2) {
        return prog.no_operand("a source and a target are needed");
    }
    if (const int code = prog.read_environment(); code >= 0) {
        return code;
    }
    grixPathInp_t paths{};
    int status = 0;
    const char* at_fault = "";
    // Parses every operand except the last as a source and stops at the first failure; at_fault
    // keeps the operand being worked on for the error message.
    for (int i = first; status >= 0 && i < argc - 1; ++i) {
        at_fault = argv[i];
        // addSrcInPath appends an empty entry, so srcPath[srcCount - 1] is that new record, which
        // parse_operand then fills.
        if ((status = addSrcInPath(&paths, "")) >= 0) {
            status = parse_operand(argv[i], prog.env(), paths.srcPath[paths.srcCount - 1]);
        }
    }
    if (status >= 0) {
        at_fault = argv[argc - 1];
        // calloc zero-fills the destination record, so it starts empty like the value-initialised
        // sources. A null result is turned into SYS_MALLOC_ERR instead of being parsed.
        paths.destPath = static_cast<grixPath_t*>(std::calloc(1, sizeof(grixPath_t)));
        status = paths.destPath ? parse_operand(argv[argc - 1], prog.env(), *paths.destPath) : SYS_MALLOC_ERR;
    }
    // Any parse or allocation failure reports the operand at fault, releases paths and ends with
    // exit_bad_input.
    if (status < 0) {
        prog.fail(status, "cannot use the path", at_fault);
        clearGrixPathInp(&paths);
        return exit_bad_input;
    }
    // Runs before connect, so local sources are checked before any connection is made.
    if (const int code = prog.refuse_missing_local_sources(paths); code >= 0) {
        clearGrixPathInp(&paths);
        return code;
    }
    if (const int code = prog.connect(); code >= 0) {
        clearGrixPathInp(&paths);
        return code;
    }
    prog.show_progress();
    // finish_after runs the synchronisation and turns its status and the failure message into the
    // exit code. paths is released after it on this path too.
    const int code = prog.finish_after([&] { return rsyncUtil(prog.conn(), &prog.env(), &prog.options(), &paths); },
                                       "synchronisation failed");
    clearGrixPathInp(&paths);
    return code;
}
