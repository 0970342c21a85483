// vapitest: calls the example plug-in API (1300) with a fixed input and
// prints the three fields of its reply.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/client_api.h>
#include <tevra/connection.h>

#include "hello_api.h"
#include "report_program.hpp"

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc > 0) {
        const std::string name = tevra::programs::program_name_element(argv[0]);
        if (!name.empty()) {
            setenv("spOption", name.c_str(), 1);
        }
    }

    grixEnv env{};
    rcComm_t* conn = nullptr;
    if (const int code = tevra::programs::open_session(env, &conn); code != 0) {
        return code;
    }

    helloInp_t input{};
    input._this = 42;
    std::snprintf(input._that, sizeof input._that, "hello, world.");
    helloOut_t* out = nullptr;
    const int status = procApiRequest(conn, HELLO_API_NUMBER, &input, nullptr, reinterpret_cast<void**>(&out), nullptr);
    int exit_code = 0;
    if (status < 0) {
        printf("\n\nERROR - failed to call our api\n\n");
        fprintf(stderr, "vapitest: API %d failed: %s\n", HELLO_API_NUMBER,
                tevra::programs::status_text(status).c_str());
        exit_code = tevra::programs::exit_call_failed;
    }
    else if (out) {
        printf("\n\nthis [%d]  that [%s] other [%f]\n", out->_this, out->_that, out->_other);
    }
    else {
        printf("ERROR: the 'out' variable is null");
    }
    free(out);
    rcDisconnect(conn);
    return exit_code;
}
