// vinit: writes the user's environment file and password file, then logs in
// once to prove that they work.
#include "vinit_config.hpp"

#include <tevra/api_table.hpp>
#include <tevra/connection.h>
#include <tevra/error_name.h>
#include <tevra/limits.h>
#include <tevra/obf.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tevra::vinit::settings;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitUnreachable = 2;
constexpr int kExitLoginFailed = 7;
// Longest answer kept from one line of input.
constexpr size_t kMaxAnswer = 1024;

void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: vinit [--host H] [--port P] [--user U] [--zone Z]\n"
                 "Writes the environment file with the server's host and port, your user\n"
                 "name and zone, asks for your password and stores it scrambled in the\n"
                 "password file, then logs in once to check them. Values not given are\n"
                 "asked for (read from standard input when it is not a terminal).\n"
                 "The environment file is $TEVRA_ENVIRONMENT_FILE when set, else\n"
                 "~/.tevra/tevra_environment.json; other settings in it are kept.\n"
                 "Exit status: 0 ok, 1 bad usage or file error, 2 server unreachable,\n"
                 "7 login failed (the password stays stored).\n");
}

// Reads one line from descriptor 0 without stdio buffering, so that the
// password prompt of the library reads the next line, not a buffered one.
bool readLine(std::string* line) {
    line->clear();
    bool any = false;
    for (;;) {
        char c;
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        any = true;
        if (c == '\n') {
            break;
        }
        if (line->size() < kMaxAnswer) {
            line->push_back(c);
        }
    }
    while (!line->empty() && (line->back() == '\r' || line->back() == ' ' || line->back() == '\t')) {
        line->pop_back();
    }
    size_t start = line->find_first_not_of(" \t");
    line->erase(0, start == std::string::npos ? line->size() : start);
    return any;
}

bool ask(const char* prompt, std::string* answer) {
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
    if (value->empty() && !ask(prompt, value)) {
        return false;
    }
    if (value->empty() || value->size() >= NAME_LEN) {
        std::fprintf(stderr, "vinit: the %s must be 1 to %d characters\n", what, NAME_LEN - 1);
        return false;
    }
    return true;
}

bool askPort(int* port) {
    if (*port != 0) {
        return true;
    }
    std::string answer;
    if (!ask("Enter the port number [1247]: ", &answer)) {
        return false;
    }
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

// 0 and the values, 1 after printing a usage error, -1 for -h.
int parseArguments(int argc, char** argv, settings* values) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            return -1;
        }
        std::string value;
        const std::string names[] = {"--host", "--port", "--user", "--zone"};
        std::string name;
        for (const std::string& n : names) {
            if (arg == n) {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "vinit: %s needs a value\n", n.c_str());
                    return 1;
                }
                name = n;
                value = argv[++i];
            } else if (arg.rfind(n + "=", 0) == 0) {
                name = n;
                value = arg.substr(n.size() + 1);
            }
        }
        if (name.empty()) {
            std::fprintf(stderr, "vinit: unknown argument '%s'\n", arg.c_str());
            return 1;
        }
        if (value.empty()) {
            std::fprintf(stderr, "vinit: %s needs a value\n", name.c_str());
            return 1;
        }
        if (name == "--host") {
            values->host = value;
        } else if (name == "--user") {
            values->userName = value;
        } else if (name == "--zone") {
            values->zoneName = value;
        } else if (!tevra::vinit::parsePort(value, &values->port)) {
            std::fprintf(stderr, "vinit: bad port number '%s'\n", value.c_str());
            return 1;
        }
    }
    return 0;
}

const char* errorName(int status) {
    return grixErrorName(status, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);

    settings values;
    int parsed = parseArguments(argc, argv, &values);
    if (parsed != 0) {
        usage(parsed < 0 ? stdout : stderr);
        return parsed < 0 ? kExitOk : kExitUsage;
    }

    if (!askName("Enter the host name (DNS) of the server to connect to: ", "host name", &values.host) ||
        !askPort(&values.port) || !askName("Enter your user name: ", "user name", &values.userName) ||
        !askName("Enter your zone name: ", "zone name", &values.zoneName)) {
        return kExitUsage;
    }

    std::string envFile;
    std::string error;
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
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "vinit: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
            return kExitUsage;
        }
    }

    // Echo is switched off only on a terminal; piped input is read as is.
    int status = obfSavePw(isatty(0) ? 0 : 1, 0, 0, nullptr);
    if (!isatty(0)) {
        std::printf("\n");
    }
    if (status < 0) {
        std::fprintf(stderr, "vinit: cannot store the password: %s (%d)\n", errorName(status), status);
        return kExitUsage;
    }

    rErrMsg_t errMsg;
    std::memset(&errMsg, 0, sizeof(errMsg));
    rcComm_t* conn = rcConnect(values.host.c_str(), values.port, values.userName.c_str(), values.zoneName.c_str(), 0,
                               &errMsg);
    if (conn == nullptr) {
        std::fprintf(stderr, "vinit: cannot connect to %s:%d: %s (%d) %s\n", values.host.c_str(), values.port,
                     errorName(errMsg.status), errMsg.status, errMsg.msg);
        return kExitUnreachable;
    }
    init_client_api_table();
    status = clientLogin(conn, nullptr, nullptr);
    rcDisconnect(conn);
    if (status < 0) {
        std::fprintf(stderr,
                     "vinit: login failed: %s (%d). The password is stored; run vinit again to replace it.\n",
                     errorName(status), status);
        return kExitLoginFailed;
    }
    std::printf("Logged in to %s:%d as %s#%s\n", values.host.c_str(), values.port, values.userName.c_str(),
                values.zoneName.c_str());
    return kExitOk;
}
