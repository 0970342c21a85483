// vinit: writes the user's environment file and password file, then logs in
// once to prove that they work.
#include "vinit_config.hpp"

#include "failure_lines.hpp"
#include "program.hpp"

#include <tevra/api_table.hpp>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/limits.h>
#include <tevra/obf.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Prints the release; --help calls it after the usage lines, and --version calls it alone.
extern "C" void printReleaseInfo(const char* programName);

namespace {

using tevra::vinit::settings;

constexpr int kExitOk = tevra::program::exit_ok;
// Also the status for an unanswered prompt, a bad answer and any file or password-store error,
// which the usage text folds into status 1.
constexpr int kExitUsage = tevra::program::exit_bad_input;
constexpr int kExitUnreachable = tevra::program::exit_no_connection;
constexpr int kExitLoginFailed = tevra::program::exit_login_failed;
// Longest answer kept from one line of input.
constexpr size_t kMaxAnswer = 1024;

// Ends with nullptr so the help loop in main stops there; the same array also goes to the program
// object.
const char* const usage_lines[] = {
    "Usage: vinit [-hv] [--host H] [--port P] [--user U] [--zone Z]",
    "Writes the environment file with the server's host and port, your user",
    "name and zone, asks for your password and stores it scrambled in the",
    "password file, then logs in once to check them. Values not given are",
    "asked for (read from standard input when it is not a terminal).",
    "The environment file is $TEVRA_ENVIRONMENT_FILE when set, else",
    "~/.tevra/tevra_environment.json; other settings in it are kept.",
    " -v  verbose - the server's messages when the login fails",
    " -h, --help - this help;  --version - the release",
    "Exit status: 0 ok, 1 bad usage or file error, 2 server unreachable,",
    "7 login failed (the password stays stored).",
    nullptr,
};

// Reads one line from descriptor 0 without stdio buffering, so that the
// password prompt of the library reads the next line, not a buffered one.
bool readLine(std::string* line) {
    line->clear();
    bool any = false;
    // Reads a byte at a time so nothing past the newline is consumed. A read interrupted by a
    // signal is retried, while end of input or an error ends the line.
    for (;;) {
        char c;
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // Set on any byte, newline included, so an empty line returns true with an empty answer;
        // only end of input before any byte returns false.
        any = true;
        if (c == '\n') {
            break;
        }
        // Bytes past kMaxAnswer are dropped but still read up to the newline, so the next read
        // starts on the next line.
        if (line->size() < kMaxAnswer) {
            line->push_back(c);
        }
    }
    // Trims a trailing carriage return, spaces and tabs, then leading spaces and tabs, so "  zone1
    // \r\n" becomes "zone1". A line of blanks becomes empty because find_first_not_of gives npos
    // and the whole string is erased.
    while (!line->empty() && (line->back() == '\r' || line->back() == ' ' || line->back() == '\t')) {
        line->pop_back();
    }
    size_t start = line->find_first_not_of(" \t");
    line->erase(0, start == std::string::npos ? line->size() : start);
    return any;
}

bool ask(const char* prompt, std::string* answer) {
    // The prompt has no newline, so stdout is flushed before the read blocks.
    std::printf("%s", prompt);
    std::fflush(stdout);
    if (!readLine(answer)) {
        std::fprintf(stderr, "\nvinit: no answer (end of input)\n");
        return false;
    }
    return true;
}

// Asks for a text that must not be empty and must fit a name field.
bool askName(const char* prompt, const char* what, std::string* value) {
    // Prompts only when the command line left the value empty; a value given there is checked
    // without asking.
    if (value->empty() && !ask(prompt, value)) {
        return false;
    }
    // The limit is NAME_LEN - 1 characters, and an empty answer to the prompt is refused here too.
    if (value->empty() || value->size() >= NAME_LEN) {
        std::fprintf(stderr, "vinit: the %s must be 1 to %d characters\n", what, NAME_LEN - 1);
        return false;
    }
    return true;
}

bool askPort(int* port) {
    // Port 0 means not given, since settings starts at 0 and parsePort never yields 0.
    if (*port != 0) {
        return true;
    }
    std::string answer;
    if (!ask("Enter the port number [1247]: ", &answer)) {
        return false;
    }
    // An empty line takes TEVRA_DEFAULT_PORT.
    if (answer.empty()) {
        *port = TEVRA_DEFAULT_PORT;
        return true;
    }
    if (!tevra::vinit::parsePort(answer, port)) {
        std::fprintf(stderr, "vinit: bad port number\n");
        return false;
    }
    return true;
}

enum class parsed { go_on, help, version, bad };

// The values, or bad with *error saying which argument is wrong.
parsed parseArguments(int argc, char** argv, settings* values, bool* verbose, std::string* error) {
    // Arguments are handled left to right, and the first help, version or bad one returns at once,
    // so "--port x --help" reports the bad port.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            return parsed::help;
        }
        if (arg == "--version") {
            return parsed::version;
        }
        if (arg == "-v") {
            *verbose = true;
            continue;
        }
        std::string value;
        const std::string names[] = {"--host", "--port", "--user", "--zone"};
        std::string name;
        // Matches both "--user alice", taking the next argument, and "--user=alice", taking the
        // text after '='. "--user=" and a trailing "--user" both end as "needs a value".
        for (const std::string& n : names) {
            if (arg == n) {
                if (i + 1 >= argc) {
                    *error = n + " needs a value";
                    return parsed::bad;
                }
                name = n;
                value = argv[++i];
            } else if (arg.rfind(n + "=", 0) == 0) {
                name = n;
                value = arg.substr(n.size() + 1);
            }
        }
        if (name.empty()) {
            *error = "unknown argument '" + arg + "'";
            return parsed::bad;
        }
        if (value.empty()) {
            *error = name + " needs a value";
            return parsed::bad;
        }
        // A repeated option overwrites the earlier value; a port goes through parsePort straight
        // into values->port.
        if (name == "--host") {
            values->host = value;
        } else if (name == "--user") {
            values->userName = value;
        } else if (name == "--zone") {
            values->zoneName = value;
        } else if (!tevra::vinit::parsePort(value, &values->port)) {
            *error = "bad port number '" + value + "'";
            return parsed::bad;
        }
    }
    return parsed::go_on;
}

} // namespace

int main(int argc, char** argv) {
    tevra::program::program prog({"vinit", "", usage_lines}, argc, argv);
    settings values;
    bool verbose = false;
    std::string wrong;
    switch (parseArguments(argc, argv, &values, &verbose, &wrong)) {
    case parsed::help:
        for (const char* const* line = usage_lines; *line; ++line) {
            std::printf("%s\n", *line);
        }
        printReleaseInfo("vinit");
        return kExitOk;
    case parsed::version:
        printReleaseInfo("vinit");
        return kExitOk;
    case parsed::bad:
        // The value usage_error returns is the exit status.
        return prog.usage_error(wrong);
    case parsed::go_on:
        break;
    }
    prog.options().verbose = verbose ? 1 : 0;
    prog.quiet_log_unless_asked();

    // All four values are settled, in this order, before any file is written, so an unanswered or
    // bad value leaves both files untouched.
    if (!askName("Enter the host name (DNS) of the server to connect to: ", "host name", &values.host) ||
        !askPort(&values.port) || !askName("Enter your user name: ", "user name", &values.userName) ||
        !askName("Enter your zone name: ", "zone name", &values.zoneName)) {
        return kExitUsage;
    }

    std::string envFile;
    std::string error;
    // Either call fills error, which is printed as it stands.
    if (!tevra::vinit::environmentFilePath(&envFile, &error) ||
        !tevra::vinit::writeEnvironmentFile(envFile, values, &error)) {
        std::fprintf(stderr, "vinit: %s\n", error.c_str());
        return kExitUsage;
    }
    std::printf("Wrote %s\n", envFile.c_str());

    // The password file lives in ~/.tevra unless the environment names
    // another place; make sure the usual directory exists.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        std::string dir = std::string(home) + "/.tevra";
        // Only ~/.tevra itself is made, and EEXIST is no failure; without HOME this step is
        // skipped. The status passed on combines UNIX_FILE_MKDIR_ERR with errno.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            prog.fail(UNIX_FILE_MKDIR_ERR - errno, "cannot create directory", dir);
            return kExitUsage;
        }
    }

    // Echo is switched off only on a terminal; piped input is read as is.
    int status = obfSavePw(isatty(0) ? 0 : 1, 0, 0, nullptr);
    if (!isatty(0)) {
        std::printf("\n");
    }
    // A negative status stops the run before any connection, with exit status 1.
    if (status < 0) {
        prog.fail(status, "cannot store the password", "");
        return kExitUsage;
    }

    // The values just written are the ones checked, whatever the process's
    // environment variables say.
    rErrMsg_t errMsg{};
    const std::string address = values.host + ":" + std::to_string(values.port);
    rcComm_t*& conn = prog.conn();
    // The connection is stored through a reference into prog's own slot, so prog holds it from
    // here on.
    conn = rcConnect(values.host.c_str(), values.port, values.userName.c_str(), values.zoneName.c_str(), 0, &errMsg);
    if (conn == nullptr) {
        // A negative status in errMsg is reported as it is; otherwise SYS_CONNECT_ERR is reported.
        prog.fail(errMsg.status < 0 ? errMsg.status : SYS_CONNECT_ERR, "cannot connect to", address);
        return kExitUnreachable;
    }
    init_client_api_table();
    status = clientLogin(conn, nullptr, nullptr);
    if (status != 0) {
        // What the refusal means ("wrong user name or password"), then what
        // became of the password.
        const int refused = status < 0 ? status : CAT_INVALID_AUTHENTICATION;
        const char* meaning = tevra::program::explanation_of(refused);
        const std::string why = (meaning ? std::string(meaning) + "; " : std::string()) +
                                "the password is stored; run vinit again to replace it";
        prog.fail(refused, "cannot log in as", values.userName + "#" + values.zoneName + " at " + address,
                  why.c_str());
        prog.print_error_stack();
        return kExitLoginFailed;
    }
    std::printf("Logged in to %s:%d as %s#%s\n", values.host.c_str(), values.port, values.userName.c_str(),
                values.zoneName.c_str());
    return kExitOk;
}
