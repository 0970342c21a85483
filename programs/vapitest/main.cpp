// vapitest: calls the example plug-in API (1300) with a fixed input and
// prints the three fields of its reply.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/limits.h>
#include <tevra/string_util.h>

#include "hello_api.h"
#include "report_program.hpp"

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc > 0 && argv[0]) {
        char dir[MAX_NAME_LEN];
        char file[MAX_NAME_LEN];
        if (splitPathByKey(argv[0], dir, sizeof dir, file, sizeof file, '/') >= 0 && file[0] != '\0') {
            setenv("spOption", file, 1);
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
    if (status < 0) {
        printf("\n\nERROR - failed to call our api\n\n");
    }
    else if (out) {
        printf("\n\nthis [%d]  that [%s] other [%f]\n", out->_this, out->_that, out->_other);
    }
    else {
        printf("ERROR: the 'out' variable is null");
    }
    free(out);
    rcDisconnect(conn);
    return 0;
}
