// The one-line failure messages of the programs.
#include "failure_lines.hpp"
#include "program.hpp"

#include <cstdio>
#include <cstring>

#include <tevra/error_codes.h>
#include <tevra/error_name.h>

namespace tevra::program {

namespace {

struct explanation {
    int code;
    const char* text;
};

// Codes a user meets most, in words; others are named only.
const explanation explanations[] = {
    {OVERWRITE_WITHOUT_FORCE_FLAG, "it exists; use -f to overwrite"},
    {USER_FILE_DOES_NOT_EXIST, "no such file, data object or collection"},
    {OBJ_PATH_DOES_NOT_EXIST, "no such data object or collection"},
    {CAT_UNKNOWN_COLLECTION, "no such collection"},
    {CAT_NO_ACCESS_PERMISSION, "permission denied"},
    {CAT_NAME_EXISTS_AS_COLLECTION, "a collection of that name exists"},
    {CAT_NAME_EXISTS_AS_DATAOBJ, "a data object of that name exists"},
    {USER_CHKSUM_MISMATCH, "the copy's checksum does not match the one the grid holds"},
    {USER_CHKSUM_NOT_VERIFIED, "the checksum could not be verified"},
    {USER_PATH_EXCEEDS_MAX, "the path is too long"},
    {USER_INPUT_PATH_ERR, "the path cannot be used"},
    {USER_INPUT_OPTION_ERR, "the options do not fit together"},
    {RESTART_OPR_FAILED, "the restart file does not match what is being transferred"},
    {CAT_INVALID_AUTHENTICATION, "wrong user name or password"},
    {CAT_INVALID_USER, "wrong user name or password"},
    {AUTH_FILE_DOES_NOT_EXIST, "no password stored; run 'vinit'"},
    {SYS_SOCK_READ_TIMEDOUT, "the server did not answer in time"},
    {SYS_HEADER_READ_LEN_ERR, "the connection to the server broke"},
    {SYS_SOCK_READ_ERR, "the connection to the server broke"},
    {SYS_SOCK_WRITE_ERR, "the connection to the server broke"},
};

bool is_system_error(int status) { return getErrno(status) != 0; }

} // namespace

std::string code_text(int status)
{
    const char* sub = nullptr;
    const char* name = grixErrorName(status, &sub);
    return std::string(name) + " (" + std::to_string(status) + ")";
}

const char* explanation_of(int status)
{
    const int64_t base = getTevraErrno(status);
    for (const explanation& e : explanations) {
        if (e.code == status || e.code == base) {
            return e.text;
        }
    }
    return nullptr;
}

void print_failure(const char* program, int status, const std::string& what, const std::string& subject,
                   const char* why)
{
    if (!why) {
        why = is_system_error(status) ? std::strerror(getErrno(status)) : explanation_of(status);
    }
    std::string line = std::string(program) + ": " + what;
    if (!subject.empty()) {
        line += (what.empty() ? "" : " ") + subject;
    }
    line += ": " + code_text(status);
    if (why && *why) {
        line += std::string(": ") + why;
    }
    clear_progress_line();
    std::fprintf(stderr, "%s\n", line.c_str());
}

namespace {

const char* g_program = "";

void print_reported(const grixFailure_t* failure)
{
    // A local file at fault is named with the system's error text; anything
    // else by the object or collection concerned.
    const bool local = failure->localPath && (!failure->gridPath || getErrno(failure->status) != 0);
    const char* subject = local ? failure->localPath : failure->gridPath ? failure->gridPath : "";
    print_failure(g_program, failure->status, failure->what ? failure->what : "failed", subject, failure->note);
}

} // namespace

void print_reported_failures(const char* program)
{
    g_program = program;
    setGrixFailureCallback(print_reported);
}

} // namespace tevra::program
