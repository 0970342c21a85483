// vunreg: unregisters data objects, collections or selected replicas; the
// stored files stay on disk.
#include <cstdio>

#include <unistd.h>

#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/grid_utils.h>
#include <tevra/log.h>

#include "program.hpp"

// Prints the release line for the given program name; used after the help text and for --version.
extern "C" void printReleaseInfo(const char* programName);

namespace {

// Help lines for vunreg, ended by nullptr.
const char* const usage[] = {
    "Usage: vunreg [-hMrvV] dataObj|collection ... ",
    " ",
    "Unregister all replicas of one or more data-object or collection from Tevra space.",
    "All replicas will remain on disk but the entry in the catalog will be removed.",
    "This usage replaces the previously supported -U option for vrm.",
    " ",
    "Usage: vunreg [-hMrvV] [--age age_in_minutes] [--dryrun] [-n replNum]|[-S srcResource] [-N numCopies] "
    "dataObj|collection ... ",
    " ",
    "Reduce the number of replicas of a dataObject in Tevra by unregistering some replicas.",
    "Nothing will be done if this is less than or equal to numCopies. The -n and",
    "the -S options are used to specified which replicas to unregister.",
    " ",
    "Note that if both are used at the same time, the server will return an error",
    "if -n violates the requirements of -N.",
    " ",
    "Note that -S and -n are incompatible.",
    " ",
    "Options are:",
    " -M  admin - admin user uses this option to unregister other users files",
    " -n  replNum - the replica number of the replica to be unregistered",
    " -N  numCopies - minimum number of most current replicas to keep. The default",
    "     value is 2.",
    " -r  recursive - unregister all data objects in the whole subtree",
    " -S  srcResource - specifies the resource of the replica to be unregistered.",
    "     If specified, only replicas stored in this resource will be candidate",
    "     for the unregistration.",
    " -v  verbose",
    " -V  Very verbose",
    "--age age_in_minutes - The minimum age of the replica in minutes for unregistering.",
    "     i.e., a replica will not be unregistered if its age is less.",
    "--dryrun - Do a dry run. No replica will actually be unregistered.",
    "       NOTE: Option only valid when targeting specific replicas.",
    " -h  this help",
    nullptr,
};

} // namespace

int main(int argc, char** argv)
{
    using namespace tevra::program;
    // The option letters also accept -Z as a flag. "age dryrun" are the long options.
    const description what = {"vunreg", "hMrvVn:N:S:Z", usage, "age dryrun"};
    program prog(what, argc, argv);
    // Parses the options here with the letters and long options of what, instead of prog.start, so
    // help, version and option errors are handled below.
    const int parsed = parseCmdLineOptFor(argc, argv, what.option_letters, what.long_options, &prog.options());
    if (parsed < 0) {
        std::printf("Use -h for help.\n");
        return exit_bad_input;
    }
    grixArguments_t& options = prog.options();
    // -h prints every help line up to the null entry, then the release, and exits with exit_ok
    // without reading the environment.
    if (options.help) {
        for (const char* const* line = usage; *line; ++line) {
            std::printf("%s\n", *line);
        }
        printReleaseInfo("vunreg");
        return exit_ok;
    }
    if (options.version) {
        printReleaseInfo("vunreg");
        return exit_ok;
    }
    // optind, left by the option parse, is the index of the first operand.
    const int first = optind;
    // A run without operands ends with exit_no_connection, which the help lists as code 2 for no
    // operand or no connection.
    if (first >= argc) {
        grixLog(LOG_ERROR, "vunreg: no input");
        std::printf("Use -h for help.\n");
        return exit_no_connection;
    }
    // A non-negative code means the environment could not be used; it is logged and returned.
    if (const int code = prog.read_environment(); code >= 0) {
        grixLogError(LOG_ERROR, USER__NULL_INPUT_ERR, "main: getGrixEnv error. ");
        return code;
    }
    grixPathInp_t paths{};
    // The paths are parsed before connecting, so a bad operand fails without a connection.
    if (const int status = parseCmdLinePath(argc, argv, first, &prog.env(), OBJ_UNKNOWN, OBJ_NO_INPUT, 0, &paths);
        status < 0) {
        grixLogError(LOG_ERROR, status, "main: parseCmdLinePath error. ");
        // Names the last source that was parsed, or an empty string when none was.
        prog.fail(status, "cannot use the path", paths.srcCount > 0 ? paths.srcPath[paths.srcCount - 1].inPath : "");
        std::printf("Use -h for help.\n");
        clearGrixPathInp(&paths);
        return exit_bad_input;
    }
    if (const int code = prog.connect(); code >= 0) {
        clearGrixPathInp(&paths);
        return code;
    }
    // Replica selectors make it a trim; otherwise whole objects and
    // collections are unregistered. --dryrun alone selects no replicas, so
    // it reaches the removal, which refuses it.
    options.unregister = 1;
    // Any nonzero replica number, copy count, source resource or age selects trimming. --dryrun is
    // not among these.
    const bool selects_replicas = options.replNum || options.count || options.sourceResource || options.age;
    // Both branches get the same options with unregister set; finish_after turns the status into
    // the exit code.
    const int code = prog.finish_after(
        [&] {
            return selects_replicas ? trimUtil(prog.conn(), &prog.env(), &options, &paths)
                                    : rmUtil(prog.conn(), &options, &paths);
        },
        "unregister failed");
    clearGrixPathInp(&paths);
    return code;
}
