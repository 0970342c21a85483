// Release banner printed after the programs' usage texts.
#include <cstdio>

#include <tevra/export.h>

extern "C" TEVRA_EXPORT void printReleaseInfo(const char* programName) {
    std::printf("Tevra client %s, program %s\n", TEVRA_VERSION, programName ? programName : "");
}
