// The one-line failure messages of the programs.
#include "failure_lines.hpp"
#include "program.hpp"

#include <cstdio>
#include <cstring>

#include <tevra/error_codes.h>
#include <tevra/error_name.h>

namespace tevra::program {

namespace {

// A table row pairing an error code with a short user-facing meaning; explanation_of matches rows
// against a status.
struct explanation {
    int code;
    const char* text;
};

// What each code means for a user, in a few words. Every code a command can
// return has its row: a failure line never ends in a bare name.
const explanation explanations[] = {
    {SYS_SOCK_OPEN_ERR, "cannot open a network connection"},
    {SYS_SOCK_READ_ERR, "the connection to the server broke"},
    {SYS_HEADER_WRITE_LEN_ERR, "the connection to the server broke"},
    {SYS_READ_MSG_BODY_INPUT_ERR, "the server's reply could not be read"},
    {SYS_UNMATCHED_API_NUM, "the server does not offer this call"},
    {SYS_NO_API_PRIV, "administrators only"},
    {SYS_MALLOC_ERR, "out of memory"},
    {SYS_INTERNAL_NULL_INPUT_ERR, "an input was missing (a fault of the program)"},
    {SYS_COPY_LEN_ERR, "fewer bytes arrived than were sent"},
    {SYS_INVALID_FILE_PATH, "the path is not allowed"},
    {SYS_INVALID_PORTAL_OPR, "the server offered a transfer this client cannot take"},
    {SYS_NO_PATH_PERMISSION, "permission denied"},
    {SYS_UNKNOWN_CLIENT_ACTION, "the server asked for something this client does not do"},
    {SYS_COPY_ALREADY_IN_RESC, "a replica is on that resource already"},
    {SYS_FORK_ERROR, "cannot start a helper program"},
    {SYS_PIPE_ERROR, "cannot talk to a helper program"},
    {SYS_NOT_SUPPORTED_RSYNC, "this kind of collection cannot be synchronised"},
    {SYS_INVALID_RESC_INPUT, "no such resource, or none given (use -R or tevra_default_resource)"},
    {SYS_UDP_CONNECT_ERR, "the UDP transfer could not connect"},
    {SYS_UDP_TRANSFER_ERR, "the UDP transfer failed"},
    {SYS_READ_MSG_BODY_LEN_ERR, "the server's reply broke off"},
    {SYS_SOCK_READ_TIMEDOUT, "the server did not answer in time"},
    {SYS_SOCK_READ_ERR_WAIT, "the connection to the server broke"},
    {SYS_USER_RETRIEVE_ERR, "the user could not be looked up"},
    {SYS_INVALID_DATA_TYPE, "unknown data type"},
    {SYS_INVALID_INPUT_PARAM, "an input is not valid"},
    {SYS_HEADER_READ_LEN_ERR, "the connection to the server broke"},
    {SYS_THREAD_RESOURCE_ERR, "cannot start a transfer thread"},
    {SYS_SOCK_WRITE_ERR, "the connection to the server broke"},
    {SYS_API_PROTOCOL_ERR, "the server answered outside the protocol"},
    {SYS_CONNECTION_BROKEN, "the connection to the server broke"},
    {SYS_NOT_ALLOWED, "not allowed"},
    {SYS_PACK_INSTRUCT_FORMAT_ERR, "a message could not be packed"},
    {SYS_UNPACK_DATA_ERR, "a message from the server could not be read"},
    {SYS_PACK_LIMIT_EXCEEDED, "a message is larger than allowed"},
    {SYS_PACK_UNKNOWN_INSTRUCTION, "a message could not be packed"},
    {SYS_CONNECT_ERR, "cannot reach the server"},
    {SYS_SOCK_CONNECT_ERR, "cannot reach the server"},
    {SYS_STARTUP_REFUSED, "the server refused the connection"},
    {SYS_PLUGIN_LOAD_ERR, "a plug-in of the installation could not be loaded"},
    {SYS_PLUGIN_NOT_FOUND, "a plug-in is missing from the installation"},
    {USER_CLIENT_CONNECTION_ERR, "no connection to the server"},
    {USER_STRLEN_TOOLONG, "a text is too long"},
    {USER_API_INPUT_ERR, "the request is not valid"},
    {USER_FILE_DOES_NOT_EXIST, "no such file, data object or collection"},
    {USER_FILE_TOO_LARGE, "the file is too large"},
    {OVERWRITE_WITHOUT_FORCE_FLAG, "it exists; use -f to overwrite"},
    {UNMATCHED_KEY_OR_INDEX, "no such entry"},
    {USER_CHKSUM_MISMATCH, "the copy's checksum does not match the one the grid holds"},
    {BAD_KEYWORD_KW, "unknown keyword"},
    {USER__NULL_INPUT_ERR, "an input is missing"},
    {USER_INPUT_PATH_ERR, "the path cannot be used"},
    {USER_INPUT_OPTION_ERR, "the options do not fit together"},
    {USER_PARAM_LABEL_ERR, "a parameter name is given twice"},
    {USER_PARAM_TYPE_ERR, "unsupported parameter type"},
    {SAME_SRC_DEST_PATHS_ERR, "the source and the target are the same"},
    {RESTART_OPR_FAILED, "the restart file does not match what is being transferred"},
    {BAD_EXEC_CMD_PATH, "no such command on the server"},
    {EXEC_CMD_OUTPUT_TOO_LARGE, "the command's output is too large"},
    {USER_PATH_EXCEEDS_MAX, "the path is too long"},
    {NO_VALUES_FOUND, "no values given"},
    {NO_KEY_WD_IN_MS_INP_STR, "a keyword is missing"},
    {NO_LOCAL_FILE_RSYNC_IN_MSI, "the restart file belongs to another kind of run"},
    {OBJ_PATH_DOES_NOT_EXIST, "no such data object or collection"},
    {USER_INPUT_STRING_ERR, "the input text is not valid"},
    {USER_CHKSUM_NOT_VERIFIED, "the checksum could not be verified"},
    {UNIX_FILE_OPEN_ERR, "cannot open the file"},
    {UNIX_FILE_READ_ERR, "cannot read the file"},
    {UNIX_FILE_WRITE_ERR, "cannot write the file"},
    {UNIX_FILE_STAT_ERR, "cannot look up the file"},
    {UNIX_FILE_LSEEK_ERR, "cannot seek in the file"},
    {UNIX_FILE_MKDIR_ERR, "cannot make the directory"},
    {CAT_NO_ROWS_FOUND, "nothing found"},
    {CAT_NAME_EXISTS_AS_COLLECTION, "a collection of that name exists"},
    {CAT_UNKNOWN_COLLECTION, "no such collection"},
    {CAT_INVALID_AUTHENTICATION, "wrong user name or password"},
    {CAT_NO_ACCESS_PERMISSION, "permission denied"},
    {CAT_COLLECTION_NOT_EMPTY, "the collection is not empty"},
    {CAT_INVALID_USER, "wrong user name or password"},
    {CAT_UNKNOWN_FILE, "no such data object"},
    {CAT_NOT_A_DATA_OBJECT, "not a data object"},
    {CAT_INVALID_ARGUMENT, "an argument is not valid"},
    {CAT_SQL_ERR, "the server's catalog failed"},
    {CAT_NAME_EXISTS_AS_DATAOBJ, "a data object of that name exists"},
    {CAT_NOT_A_SPECIAL_COLLECTION, "not a mounted collection"},
    {CAT_TICKET_INVALID, "the ticket is not valid"},
    {FILE_AUTH_ERROR, "cannot open or create the password file"},
    {FILE_READ_ERROR, "cannot read the password file"},
    {FILE_WRITE_ERROR, "cannot write the password file"},
    {PASSWORD_EXCEEDS_MAX_SIZE, "the password is too long"},
    {ENVIRONMENT_VAR_HOME_NOT_DEFINED, "HOME is not set"},
    {UNABLE_TO_STAT_FILE, "cannot look up the password file"},
    {AUTH_FILE_NOT_ENCRYPTED, "the password file is damaged; run 'vinit'"},
    {AUTH_FILE_DOES_NOT_EXIST, "no password stored; run 'vinit'"},
    {UNLINK_FAILED, "cannot remove the file"},
    {NO_PASSWORD_ENTERED, "no password was entered"},
    {INVALID_OBJECT_TYPE, "not the kind of path this command takes"},
    {SYS_INVALID_SERVER_HOST, "no such server host"},
    {INVALID_LEXICAL_PATH_SEPARATOR, "the path separator must be one character"},
    {SSL_INIT_ERROR, "SSL could not be set up"},
    {SSL_HANDSHAKE_ERROR, "the SSL handshake failed (is the server's certificate trusted?)"},
    {SSL_SHUTDOWN_ERROR, "the SSL connection did not close cleanly"},
    {SSL_CERT_ERROR, "the server's certificate does not name the host"},
    {SYS_NULL_INPUT, "an input is missing"},
};

// A status counts as a system error when getErrno finds a nonzero errno part in it; reason_of then
// leads with the system's text.
bool is_system_error(int status) { return getErrno(status) != 0; }

} // namespace

// The sub-name grixErrorName reports is ignored; the line is the name followed by the numeric
// status in parentheses.
std::string code_text(int status)
{
    const char* sub = nullptr;
    const char* name = grixErrorName(status, &sub);
    return std::string(name) + " (" + std::to_string(status) + ")";
}

const char* explanation_of(int status)
{
    // A row matches either the exact status or the value getTevraErrno derives from it. The scan
    // returns the first match in table order, and null when none matches, which leaves the reason
    // empty unless a note or system text supplies one.
    const int64_t base = getTevraErrno(status);
    for (const explanation& e : explanations) {
        if (e.code == status || e.code == base) {
            return e.text;
        }
    }
    return nullptr;
}

std::string reason_of(int status, const char* note)
{
    // Priority: the system text (with the note), then the note alone, then the table's meaning,
    // and otherwise an empty string. An empty note counts as no note.
    std::string reason;
    if (is_system_error(status)) {
        // The system's text is never dropped: it is the reason, and a note
        // (what was kept, what to do) follows it, unless the note says it
        // already.
        const std::string system = std::strerror(getErrno(status));
        if (!note || !*note) {
            reason = system;
        }
        else if (std::strstr(note, system.c_str())) {
            reason = note;
        }
        else {
            reason = system + "; " + note;
        }
    }
    else if (note && *note) {
        reason = note;
    }
    else if (const char* meaning = explanation_of(status)) {
        reason = meaning;
    }
    return reason;
}

// Example: program "prog", what "cannot put", subject "a.txt" gives "prog: cannot put a.txt: NAME
// (CODE): reason". An empty what puts the subject straight after "prog: ", an empty subject adds
// nothing, and an empty reason drops the last ": ".
void print_failure(const char* program, int status, const std::string& what, const std::string& subject,
                   const char* why)
{
    const std::string reason = reason_of(status, why);
    std::string line = std::string(program) + ": " + what;
    if (!subject.empty()) {
        line += (what.empty() ? "" : " ") + subject;
    }
    line += ": " + code_text(status);
    if (!reason.empty()) {
        line += ": " + reason;
    }
    // The progress line is cleared first so the failure is not written onto a half-drawn progress
    // line.
    clear_progress_line();
    std::fprintf(stderr, "%s\n", line.c_str());
}

namespace {

// The callback receives only the failure, so the program name it prints lives here, set by
// print_reported_failures.
const char* g_program = "";

void print_reported(const grixFailure_t* failure)
{
    // A local file at fault is named with the system's error text; anything
    // else by the object or collection concerned.
    const bool local = failure->localPath && (!failure->gridPath || getErrno(failure->status) != 0);
    const char* subject = local ? failure->localPath : failure->gridPath ? failure->gridPath : "";
    // A missing what becomes "failed", and the failure's note is passed to reason_of as the why.
    print_failure(g_program, failure->status, failure->what ? failure->what : "failed", subject, failure->note);
}

} // namespace

// Only the pointer is kept, so program must stay valid for as long as failures may be reported. A
// later call replaces both the name and the callback.
void print_reported_failures(const char* program)
{
    g_program = program;
    setGrixFailureCallback(print_reported);
}

} // namespace tevra::program
