/*
 * Shared code for the report programs: run_report builds a program with no option letters and
 * opens a session. It then sends one API request, chosen by number, with no input, and prints the
 * returned buffer as text, or an error line in its place. The exit code comes from finish.
 * open_session treats any command-line argument as a request for help or the release, so a report
 * runs only when no arguments are given. program_name_element and status_text are small text
 * helpers for names and error codes.
 */
#include "report_program.hpp"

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

// Returns the part of program after the last "/". It returns an empty string for a null name or
// for a split failure other than SYS_INVALID_FILE_PATH.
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
    // Example form: a status of -31000 becomes "-31000 (" followed by the name grixErrorName gives
    // and ")".
    return std::to_string(status) + " (" + grixErrorName(status, nullptr) + ")";
}

int open_session(tevra::program::program& prog)
{
    // Any argument stops the report. Anything other than "--version" first prints the help, and
    // the release line follows either way, with exit_ok.
    if (prog.argc() > 1) {
        if (std::strcmp(prog.argv()[1], "--version") != 0) {
            for (const char* const* line = prog.usage(); *line; ++line) {
                std::printf("%s\n", *line);
            }
        }
        printReleaseInfo(prog.name());
        return tevra::program::exit_ok;
    }
    if (const int code = prog.read_environment(); code >= 0) {
        return code;
    }
    return prog.connect();
}

int run_report(int argc, char** argv, const char* const* usage, int api_number, const char* call_name,
               const char* program)
{
    // An empty option string, so no option letters are defined for report programs.
    tevra::program::program prog({program, "", usage}, argc, argv);
    if (const int code = open_session(prog); code >= 0) {
        return code;
    }
    bytesBuf_t* reply = nullptr;
    // Only the output pointer is passed; the call allocates the reply.
    const int status =
        procApiRequest(prog.conn(), api_number, nullptr, nullptr, reinterpret_cast<void**>(&reply), nullptr);
    if (status < 0) {
        // Standard output carries the report, or this line in its place.
        std::printf("\n\nERROR - failed in call to %s - %s\n", call_name, status_text(status).c_str());
        std::fflush(stdout);
    }
    else {
        // A reply without a structure reads as an empty report.
        std::string text;
        if (reply && reply->buf && reply->len > 0) {
            text.assign(static_cast<const char*>(reply->buf), static_cast<size_t>(reply->len));
            // Cutting at the first null byte keeps only the leading text: a buffer "abc\0junk" of
            // length 8 becomes "abc".
            text.resize(std::strlen(text.c_str()));
        }
        std::printf("\n%s\n", text.c_str());
    }
    // The reply is freed on both the failure branch and the success branch.
    freeBBuf(reply);
    return prog.finish(status, std::string("the call to ") + call_name + " failed");
}

} // namespace tevra::programs
