#include "report_program.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/error_name.h>
#include <tevra/limits.h>
#include <tevra/log.h>
#include <tevra/string_util.h>

namespace tevra::programs {

std::string program_name_element(const char* program)
{
    if (!program) {
        return {};
    }
    char dir[MAX_NAME_LEN];
    char file[MAX_NAME_LEN];
    file[0] = '\0';
    // A name without any "/" is all last element (the split says -31000 and
    // hands back the whole name).
    const int status = splitPathByKey(program, dir, sizeof dir, file, sizeof file, '/');
    if (status < 0 && status != SYS_INVALID_FILE_PATH) {
        return {};
    }
    return file;
}

std::string status_text(int status)
{
    return std::to_string(status) + " (" + grixErrorName(status, nullptr) + ")";
}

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
    int exit_code = 0;
    if (status < 0) {
        // A refused call is a failure, also for the shell that ran us.
        printf("\n\nERROR - failed in call to %s - %s\n", call_name, status_text(status).c_str());
        exit_code = exit_call_failed;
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
    return exit_code;
}

} // namespace tevra::programs
