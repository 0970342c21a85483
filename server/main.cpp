// tevrad: a grid server for local use and tests.
//
//   tevrad --root DIR [--host 127.0.0.1] [--port N] [--zone NAME] [--admin-user NAME]
//          [--hash-scheme NAME] [--ssl-chain FILE --ssl-key FILE [--ssl-dh FILE]] [--cs-policy POLICY]
//   tevrad user add --root DIR NAME      (password read from standard input)
#include <cstdio>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <tevra/limits.h>

#include "api/api_handlers.hpp"
#include "catalog/catalog.hpp"
#include "session/listener.hpp"
#include "catalog/recovery.hpp"
#include "catalog/root_dir.hpp"
#include "base/server_context.hpp"
#include "base/server_limits.hpp"
#include "base/server_log.hpp"
#include "session/osauth_login.hpp"
#include "session/ssl_api.hpp"
#include "session/transfer_settings.hpp"

namespace {

// Exit status: 0 on success and for help or version, 2 for bad command lines and malformed
// settings, 1 for failures while loading keys or opening the root or the listener.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// Printed to stdout for --help, and to stderr before returning exit_usage on any command-line
// error.
void usage(FILE* out) {
    std::fprintf(out, "Usage: tevrad --root DIR [--host HOST] [--port N] [--zone NAME] [--admin-user NAME]\n"
                      "              [--hash-scheme NAME] [--ssl-chain FILE --ssl-key FILE [--ssl-dh FILE]]\n"
                      "              [--cs-policy CS_NEG_REQUIRE|CS_NEG_DONT_CARE|CS_NEG_REFUSE]\n"
                      "              [--osauth-key FILE] [--register-root DIR]...\n"
                      "       tevrad user add --root DIR NAME   (password on standard input)\n"
                      "Defaults: host 127.0.0.1, port 1247 (0 picks a free port), zone demoZone,\n"
                      "admin user admin, hash scheme sha256 (md5, sha1, sha256 or adler32).\n"
                      "With --ssl-chain and --ssl-key (PEM files) clients may run over SSL: the\n"
                      "policy is then CS_NEG_DONT_CARE unless --cs-policy says otherwise, and\n"
                      "CS_NEG_REFUSE without a certificate. --ssl-dh names DH parameters (PEM);\n"
                      "a built-in 2048-bit group is used without it.\n"
                      "--osauth-key names the key file of OS-authentication logins (the one\n"
                      "makeosauth reads: at least 32 bytes, mode 0400 or 0600); without it such\n"
                      "logins are refused.\n"
                      "--register-root (repeatable) names a directory below which users may\n"
                      "register and mount files they can then read through the grid; without\n"
                      "it registration and directory mounts are refused.\n"
                      "The first start initialises DIR; the admin password comes from\n"
                      "TEVRAD_ADMIN_PASSWORD or is generated into DIR/admin-password.\n"
                      "Everything under DIR is private to the server's user: it refuses a DIR\n"
                      "that group or others may enter.\n"
                      "\n"
                      "Environment:\n"
                      "  TEVRAD_ADMIN_PASSWORD       the admin password of the first start\n"
                      "  TEVRAD_DEFAULT_HASH_SCHEME  the hash scheme when --hash-scheme is not given\n"
                      "  TEVRAD_MAX_SESSIONS         sessions at once (default 256)\n"
                      "  TEVRAD_MAX_UNAUTHENTICATED  sessions not yet logged in, in all (default a\n"
                      "                              quarter of the sessions; the rest stay for users)\n"
                      "  TEVRAD_MAX_UNAUTHENTICATED_PER_ADDRESS\n"
                      "                              the same from one address (default 16)\n"
                      "  TEVRAD_LOGIN_TIMEOUT        seconds to connect and log in (default 20)\n"
                      "  TEVRAD_MEMORY_MB            MiB the requests of all sessions may hold at once\n"
                      "                              (default 1024)\n"
                      "  TEVRAD_MAX_EXTRACT_ENTRIES  members one archive extraction or tar mount may\n"
                      "                              unpack (default 10000)\n"
                      "  TEVRAD_MAX_EXTRACT_MB       MiB one extraction may unpack (default 4096)\n"
                      "  TEVRAD_PORTAL_TIMEOUT       seconds for a portal's streams to connect\n"
                      "                              (default 30)\n"
                      "  TEVRAD_PORTAL_COOKIE_TIMEOUT\n"
                      "                              seconds for a stream to send its cookie (default 2)\n"
                      "  TEVRAD_PORTAL_THREADS       test only: portal streams when the client leaves\n"
                      "                              the choice to the server (0 to 64, default 4)\n"
                      "  TEVRAD_TEST_PORTAL_SECRET   test only: 128 hex digits; every portal stream is\n"
                      "                              encrypted with these 64 bytes\n"
                      "  TEVRAD_FAULT                test only: portal_stream_drop=BYTES closes stream 0\n"
                      "                              of every portal after BYTES bytes;\n"
                      "                              connection_drop=BYTES closes the whole session;\n"
                      "                              udp_loss=PERCENT drops that share of the datagrams\n"
                      "                              of every UDP blast portal\n"
                      "                              server_crash=BYTES kills the server (SIGKILL)\n"
                      "                              once stream 0 of a portal moved BYTES bytes\n"
                      "Open data objects are bounded from the descriptor limit (ulimit -n): an\n"
                      "eighth of what the sessions leave per user.\n"
                      "A malformed value stops the server at start-up.\n");
}

// Accepts 1 to 5 digits and nothing else, with a value of at most 65535: "65536" and "+80" are
// refused, "00080" gives 80, and "0" also passes.
bool parse_port(const char* text, int& port) {
    if (text == nullptr || *text == '\0' || std::strlen(text) > 5) {
        return false;
    }
    int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + (*p - '0');
    }
    // The five-character cap keeps value at most 99999, so the int cannot overflow before this
    // check.
    if (value > 65535) {
        return false;
    }
    port = value;
    return true;
}

// Reads one line of at most MAX_PASSWORD_LEN - 1 characters; echo is off
// while a terminal is typing.
bool read_password(std::string& password) {
    const bool tty = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    // Echo is turned off only when the terminal's settings could be read, so that saved holds real
    // values to restore afterwards.
    if (tty && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fprintf(stderr, "Password: ");
    }
    // fgets keeps at most 255 characters of the line, plus the terminator.
    char line[256] = {};
    const bool got = std::fgets(line, sizeof(line), stdin) != nullptr;
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    // Trailing newlines and carriage returns are stripped, so "secret\r\n" becomes "secret"; a
    // line of only "\n" leaves an empty password, which fails the check below.
    size_t len = got ? strnlen(line, sizeof(line)) : 0;
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) {
        --len;
    }
    password.assign(line, len);
    // The buffer on the stack is wiped once the password has been copied into the string; wiping
    // the string is up to the caller.
    OPENSSL_cleanse(line, sizeof(line));
    // False on end of input, on an empty line, and on a password of MAX_PASSWORD_LEN characters or
    // more.
    return got && !password.empty() && password.size() < MAX_PASSWORD_LEN;
}

// argv starts after "user add". "--root" takes the next argument, and the first argument not
// starting with '-' is the name; a second name, any other option or a final "--root" without a
// value prints usage.
int user_add(int argc, char** argv) {
    std::string root;
    std::string name;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            root = argv[++i];
        } else if (argv[i][0] != '-' && name.empty()) {
            name = argv[i];
        } else {
            usage(stderr);
            return exit_usage;
        }
    }
    if (root.empty() || name.empty()) {
        usage(stderr);
        return exit_usage;
    }
    // The name is checked before the root is opened, so a bad name fails without touching the
    // catalog.
    if (!tevrad::valid_user_name(name)) {
        std::fprintf(stderr, "tevrad: invalid user name (letters, digits and _.-@, at most %d)\n", NAME_LEN - 1);
        return exit_usage;
    }
    tevrad::catalog cat;
    std::string message;
    // open_existing_root creates nothing, so this command cannot initialise a root; the server
    // must have started on it once.
    if (tevrad::open_existing_root(root, cat, message) < 0) {
        std::fprintf(stderr, "tevrad: %s\n", message.c_str());
        return exit_failure;
    }
    std::string password;
    // The password is read only after the root has opened, so a wrong root is reported before
    // anyone types a password.
    if (!read_password(password)) {
        OPENSSL_cleanse(password.data(), password.size());
        std::fprintf(stderr, "tevrad: a password of 1 to %d characters is needed on standard input\n",
                     MAX_PASSWORD_LEN - 1);
        return exit_failure;
    }
    tevrad::password_key key;
    const bool derived = tevrad::make_password_key(password, key);
    // The password is wiped right after the key is derived and before any error is reported.
    OPENSSL_cleanse(password.data(), password.size());
    if (!derived) {
        std::fprintf(stderr, "tevrad: cannot derive the password key\n");
        return exit_failure;
    }
    // Users added by this command are always ordinary.
    const int status = cat.add_user(name, tevrad::user_type::ordinary, key);
    if (status < 0) {
        std::fprintf(stderr, "tevrad: cannot add user %s (%s, status %d)\n", name.c_str(),
                     status == -180000 ? "it exists" : "catalog error", status);
        return exit_failure;
    }
    std::printf("added user %s\n", name.c_str());
    return exit_ok;
}

// Every option except -h, --help and --version takes the following argument as its value, whatever
// that argument looks like. An option given twice keeps its last value, except --register-root,
// which adds one directory each time.
int run_server(int argc, char** argv) {
    tevrad::root_settings settings;
    settings.host = "127.0.0.1";
    settings.admin_user = "admin";
    int port = 1247;
    const char* hash_scheme = nullptr;
    tevrad::ssl_options ssl;
    const char* osauth_key = nullptr;
    std::vector<std::string> register_roots;
    for (int i = 0; i < argc; ++i) {
        const std::string opt = argv[i];
        // value is the next argument, or null at the end; help and version are checked before it,
        // so they need no value and stop parsing at once, even after other options.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (opt == "-h" || opt == "--help") {
            usage(stdout);
            return exit_ok;
        }
        if (opt == "--version") {
            std::printf("tevrad %s\n", TEVRA_VERSION);
            return exit_ok;
        }
        // Any other option given as the last argument has no value, which is a usage error whether
        // or not the option is known.
        if (value == nullptr) {
            usage(stderr);
            return exit_usage;
        }
        ++i;
        if (opt == "--root") {
            settings.root = value;
        } else if (opt == "--host") {
            settings.host = value;
        } else if (opt == "--port") {
            if (!parse_port(value, port)) {
                std::fprintf(stderr, "tevrad: bad port %s\n", value);
                return exit_usage;
            }
        } else if (opt == "--zone") {
            settings.zone = value;
        } else if (opt == "--admin-user") {
            settings.admin_user = value;
        } else if (opt == "--hash-scheme") {
            hash_scheme = value;
        } else if (opt == "--ssl-chain") {
            ssl.chain = value;
        } else if (opt == "--ssl-key") {
            ssl.key = value;
        } else if (opt == "--ssl-dh") {
            ssl.dh = value;
        } else if (opt == "--cs-policy") {
            ssl.policy = value;
        } else if (opt == "--osauth-key") {
            osauth_key = value;
        } else if (opt == "--register-root") {
            // Resolved once: a root is compared by its real path, so that a
            // symlink on the way cannot widen it later.
            char real[PATH_MAX];
            struct stat st {};
            // Refuses a path that cannot be resolved, is not a directory or resolves to "/", which
            // would put every path of the system below the root.
            if (::realpath(value, real) == nullptr || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode) ||
                std::strcmp(real, "/") == 0) {
                std::fprintf(stderr, "tevrad: --register-root %s is no directory (nor may it be /)\n", value);
                return exit_usage;
            }
            // The resolved path is stored, not the text given, so later comparisons use the real
            // path.
            register_roots.emplace_back(real);
        } else {
            usage(stderr);
            return exit_usage;
        }
    }
    // Only --root is required; every other setting has a default.
    if (settings.root.empty()) {
        usage(stderr);
        return exit_usage;
    }
    // Checked before anything is created, so that a wrong value fails the
    // start instead of every transfer.
    for (const std::string& settings_error :
         {tevrad::configure_transfer_settings(hash_scheme), tevrad::configure_server_limits()}) {
        // Both checks run when the list is built; an empty string means the value was accepted,
        // and the first error stops the start with exit_usage.
        if (!settings_error.empty()) {
            std::fprintf(stderr, "tevrad: %s\n", settings_error.c_str());
            return exit_usage;
        }
    }

    // The certificate and key are read here, once: a wrong one stops the
    // start rather than the first client.
    for (const std::string& key_error : {tevrad::configure_server_ssl(ssl), tevrad::configure_osauth_key(osauth_key)}) {
        // Unlike the settings above, a bad certificate, SSL key or OS-authentication key file ends
        // with exit_failure, not exit_usage.
        if (!key_error.empty()) {
            std::fprintf(stderr, "tevrad: %s\n", key_error.c_str());
            return exit_failure;
        }
    }

    tevrad::catalog cat;
    tevrad::server_context ctx;
    std::string message;
    if (tevrad::open_root(settings, cat, ctx.root, message) < 0) {
        std::fprintf(stderr, "tevrad: %s\n", message.c_str());
        return exit_failure;
    }
    // hold_root runs before recover_vaults because recovery marks intermediate replicas stale and
    // removes unreferenced vault files, which would break the writes of another server still
    // running on the same root.
    if (tevrad::hold_root(ctx.root, message) < 0 || tevrad::recover_vaults(ctx.root, cat, message) < 0) {
        std::fprintf(stderr, "tevrad: %s\n", message.c_str());
        return exit_failure;
    }
    ctx.cat = &cat;
    ctx.host = settings.host;
    ctx.boot_time = std::time(nullptr);
    ctx.register_roots = register_roots;
    tevrad::register_api_handlers();
    int listen_fd = -1;
    // The line printed below uses ctx.port after the listener has opened, not the port that was
    // asked for.
    if (tevrad::open_listener(settings.host, port, ctx, listen_fd, message) < 0) {
        std::fprintf(stderr, "tevrad: %s\n", message.c_str());
        return exit_failure;
    }
    std::printf("tevrad listening on %s:%d\n", settings.host.c_str(), ctx.port);
    // Flushed at once because stdout is fully buffered when it goes to a pipe or file, so a
    // process waiting for this line gets it without delay.
    std::fflush(stdout);
    // serve runs until the server stops; the catalog is closed after it returns, and a negative
    // status becomes exit_failure.
    const int status = tevrad::serve(ctx, listen_fd);
    cat.close();
    tevrad::log_line("stopped");
    return status < 0 ? exit_failure : exit_ok;
}

} // namespace

// The umask and mallopt calls below come before the command is chosen, so files made by user_add's
// catalog are private as well.
int main(int argc, char** argv) {
    // The catalog, its journals and every vault file hold what logs users in
    // or what they stored: nothing the server makes is for anyone else.
    ::umask(077);
    // Large buffers come from and go back to the system, so a burst of big
    // requests does not leave the server holding their memory.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // The command is chosen by the first two arguments: "user add" runs user_add on the rest, and
    // anything else is parsed as server options without the program name.
    if (argc >= 3 && std::strcmp(argv[1], "user") == 0 && std::strcmp(argv[2], "add") == 0) {
        return user_add(argc - 3, argv + 3);
    }
    return run_server(argc - 1, argv + 1);
}
