// vphybun: packs the data objects of collections into bundle files.
#include <tevra/grid_utils.h>

#include "program.hpp"

namespace {

const char* const usage[] = {
    "Usage: vphybun [-hKvV] [-D dataType] [-S srcResource] [-N maxSubFile] [-s maxBunSize] -R resource "
    "collection ...",
    " ",
    "Pack the data objects of collections physically into bundle files on a",
    "resource. The bundles are data objects of their own, kept below",
    "/ZONE/bundle/USER; each member is named by the path of the data object",
    "it holds.",
    " ",
    " -R  resource - the resource the bundles are stored on (required)",
    " -S  srcResource - bundle the replicas on this resource",
    " -D  dataType - t|tar, g|gzip, b|bzip, z|zip; tar when not given",
    " -N  maxSubFile - at most this many data objects per bundle",
    " -s  maxBunSize - at most this many bytes of members per bundle",
    " -K  verify the checksum of each member",
    " -v  verbose - the error stack on failure",
    " -V  very verbose",
    " -h  this help",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or path; 2 no operand or no",
    "connection; 3 bundling failed; 7 login failed.",
    nullptr,
};

int run(tevra::program::program& prog, grixPathInp_t& paths)
{
    // phybunUtil gets the connection, options and paths, with no environment, and its result is
    // returned.
    return phybunUtil(prog.conn(), &prog.options(), &paths);
}

} // namespace

int main(int argc, char** argv)
{
    // D, N, R, S and s take values, as in the usage. Lowercase s is the bundle size and uppercase
    // S the source resource, so the case matters. The second kind is OBJ_NO_INPUT, as in vls and
    // vmkdir, whose operands likewise have no target.
    const tevra::program::path_program vphybun = {{"vphybun", "hKvVD:N:R:S:s:", usage},
                                                  OBJ_UNKNOWN,
                                                  OBJ_NO_INPUT,
                                                  0,
                                                  "no collection given",
                                                  "physical bundle failed",
                                                  run};
    return tevra::program::run_path_program(vphybun, argc, argv);
}
