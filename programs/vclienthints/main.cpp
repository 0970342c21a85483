// vclienthints: prints what the zone tells clients about itself (plug-ins,
// rules and the like) as a JSON document.
#include <string>

#include "report_program.hpp"

int main(int argc, char** argv)
{
    const std::string schemas = std::string("document which will validate using schemas found at ") +
                                tevra::programs::schema_site + ".";
    const char* const usage[] = {
        "Usage: vclienthints",
        "vclienthints introspects the entire Tevra Zone for information about installed plugins, configured rules, "
        "and the like.",
        "This configuration information will be generated in the form of a JSON",
        schemas.c_str(),
        " ",
        "Configuration files that are included in the zone report are base64 encoded.",
        "They can be decoded from the command line by piping into 'base64 --decode'.",
        nullptr,
    };
    return tevra::programs::run_report(argc, argv, usage, 10215, "rcClientHints", "vclienthints");
}
