#include "report_program.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/log.h>

namespace tevra::programs {

int open_session(grixEnv& env, rcComm_t** conn)
{
    const int status = getGrixEnv(&env);
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "main: getGrixEnv error. ");
        return exit_no_environment;
    }
    rErrMsg_t errMsg{};
    *conn = rcConnect(env.grixHost, env.grixPort, env.grixUserName, env.grixZone, 0, &errMsg);
    if (!*conn) {
        return exit_no_connection;
    }
    load_client_api_plugins();
    if (std::strcmp(env.grixUserName, "public") != 0 && clientLogin(*conn, nullptr, nullptr) != 0) {
        rcDisconnect(*conn);
        *conn = nullptr;
        return exit_login_failed;
    }
    return 0;
}

int run_report(int argc, const char* const* usage, int api_number, const char* call_name, const char* program)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc > 1) {
        for (const char* const* line = usage; *line; ++line) {
            printf("%s\n", *line);
        }
        printReleaseInfo(program);
        return 0;
    }

    grixEnv env{};
    rcComm_t* conn = nullptr;
    if (const int code = open_session(env, &conn); code != 0) {
        return code;
    }

    bytesBuf_t* reply = nullptr;
    const int status = procApiRequest(conn, api_number, nullptr, nullptr, reinterpret_cast<void**>(&reply), nullptr);
    if (status < 0) {
        printf("\n\nERROR - failed in call to %s - %d\n", call_name, status);
    }
    else {
        // A reply without a structure reads as an empty report.
        std::string text;
        if (reply && reply->buf && reply->len > 0) {
            text.assign(static_cast<const char*>(reply->buf), static_cast<size_t>(reply->len));
            text.resize(std::strlen(text.c_str()));
        }
        printf("\n%s\n", text.c_str());
    }
    freeBBuf(reply);
    rcDisconnect(conn);
    return 0;
}

} // namespace tevra::programs
