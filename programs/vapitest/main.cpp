// vapitest: calls the example plug-in API (1300) with a fixed input and
// prints the three fields of its reply.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/client_api.h>

#include "hello_api.h"
#include "report_program.hpp"

int main(int argc, char** argv)
{
    // argv[0] is read only when present. An empty name element leaves spOption unset, and the 1
    // overwrites any value that was already there.
    if (argc > 0) {
        const std::string name = tevra::programs::program_name_element(argv[0]);
        if (!name.empty()) {
            setenv("spOption", name.c_str(), 1);
        }
    }
    const char* const usage[] = {
        "Usage: vapitest",
        "vapitest calls the example plug-in API with a fixed input and prints its reply.",
        nullptr,
    };
    // An empty letter string means the program takes no options of its own.
    tevra::program::program prog({"vapitest", "", usage}, argc, argv);
    // As with start, a value of 0 or more ends the program with that code.
    if (const int code = tevra::programs::open_session(prog); code >= 0) {
        return code;
    }

    helloInp_t input{};
    input._this = 42;
    std::snprintf(input._that, sizeof input._that, "hello, world.");
    helloOut_t* out = nullptr;
    const int status =
        procApiRequest(prog.conn(), HELLO_API_NUMBER, &input, nullptr, reinterpret_cast<void**>(&out), nullptr);
    // A failed call prints its message on standard output. The failure line itself comes later,
    // from finish.
    if (status < 0) {
        std::printf("\n\nERROR - failed to call our api\n\n");
        std::fflush(stdout);
    }
    else if (out) {
        std::printf("\n\nthis [%d]  that [%s] other [%f]\n", out->_this, out->_that, out->_other);
    }
    else {
        std::printf("ERROR: the 'out' variable is null");
    }
    // free of a null pointer does nothing, so every branch can share this one release.
    std::free(out);
    // A negative status gives the failure line naming the API number unless a line was printed
    // already, then disconnects and turns the status into the exit code.
    return prog.finish(status, "the call to API " + std::to_string(HELLO_API_NUMBER) + " failed");
}
