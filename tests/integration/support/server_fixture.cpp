/*
 * Runs a fresh tevrad server for each test as a gtest fixture. SetUp makes a work directory and
 * sets a HOME shared by the whole process, then start_server forks the server on port 0 and reads
 * the port it prints on standard output. Once the port is known, the fixture writes a client
 * environment file, environment variables and the admin password into HOME, so client tools reach
 * the server as admin. stop_server sends SIGTERM and escalates to SIGKILL after a time-out.
 * TearDown stops the server, checks its log for sanitizer reports and removes the work directory.
 */
#include "server_fixture.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <tevra/obf.h>

// Copied into the server's environment, minus the entries the fixture sets itself.
extern char** environ;

namespace tevra_test {

namespace {

// Seconds start_server waits for the listening line before giving up.
constexpr int startup_wait_s = 20;

// Uses TMPDIR when set and non-empty, else /tmp; mkdtemp needs a writable buffer ending in XXXXXX,
// hence the copy. Empty on failure.
std::string make_temp_dir(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return ::mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : std::string();
}

// One HOME per test process, removed at exit.
struct shared_home {
    // A failure to make the directory shows as an empty path, which SetUp checks.
    std::string path = make_temp_dir("tevra-home");
    ~shared_home() {
        if (!path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

// Function-local static: made on the first call and removed at process exit, so every test in the
// process shares one HOME.
const shared_home& the_home() {
    static shared_home home;
    return home;
}

// Empty when the file cannot be opened.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads "tevrad listening on HOST:PORT" within the time-out.
bool read_listening_line(int fd, std::string& host, int& port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(startup_wait_s);
    std::string line;
    // Reads one byte at a time, so nothing past the first newline is taken from the pipe.
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // A poll time-out or error loops back to the deadline check.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char c = 0;
        // End of file before a newline means the server exited or closed its standard output.
        if (::read(fd, &c, 1) != 1) {
            return false;
        }
        line.push_back(c);
    }
    const std::string prefix = "tevrad listening on ";
    if (line.rfind(prefix, 0) != 0) {
        return false;
    }
    const std::string address = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    host = address.substr(0, colon);
    port = std::atoi(address.c_str() + colon + 1);
    // atoi gives 0 for text that is not a number, which fails here.
    return port > 0;
}

} // namespace

const std::string& server_fixture::home() const {
    return the_home().path;
}

// HOME and TEVRA_PLUGINS_HOME are set in this process, so the server started below and every
// client run from the test inherit them.
void server_fixture::SetUp() {
    ASSERT_FALSE(build_dir().empty()) << "TEVRA_BUILD_DIR is not set";
    ASSERT_FALSE(home().empty()) << "cannot make a temporary HOME";
    work_dir_ = make_temp_dir("tevra-it");
    ASSERT_FALSE(work_dir_.empty()) << "cannot make a temporary directory";
    root_ = work_dir_ + "/root";
    log_path_ = work_dir_ + "/tevrad.log";
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("TEVRA_PLUGINS_HOME", (build_dir() + "/usr/lib/tevra/plugins").c_str(), 1);
    ASSERT_TRUE(start_server());
}

void server_fixture::TearDown() {
    stop_server();
    // A sanitized server reports into its log, which goes away with the work
    // directory, and a leak found at exit changes nothing the clients see.
    const std::string log = server_log();
    EXPECT_FALSE(has_sanitizer_report(log)) << "tevrad's log holds a sanitizer report:\n" << log;
    if (!work_dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(work_dir_, ec);
    }
}

bool server_fixture::start_server(const server_options& options) {
    if (pid_ > 0) {
        ADD_FAILURE() << "tevrad is already running";
        return false;
    }
    // A root initialised before keeps the admin password it was made with.
    const bool initialised = std::filesystem::exists(root_ + "/catalog.db");
    const std::string password = initialised              ? admin_password_
                                 : options.set_admin_password ? random_text(24)
                                                              : std::string();

    std::vector<std::string> settings = options.env;
    if (!password.empty()) {
        settings.push_back("TEVRAD_ADMIN_PASSWORD=" + password);
    }
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string text = *e;
        // An inherited entry is dropped when its name up to and including '=' matches a setting,
        // so options.env wins: a setting FOO=1 replaces an inherited FOO=0.
        const bool replaced = std::any_of(settings.begin(), settings.end(), [&text](const std::string& setting) {
            return text.compare(0, setting.find('=') + 1, setting, 0, setting.find('=') + 1) == 0;
        });
        // The admin password is the fixture's to give or to leave out.
        if (!replaced && text.rfind("TEVRAD_ADMIN_PASSWORD=", 0) != 0) {
            env_texts.push_back(text);
        }
    }
    // The fixture's settings go after the inherited entries.
    env_texts.insert(env_texts.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    for (std::string& t : env_texts) {
        envp.push_back(t.data());
    }
    envp.push_back(nullptr);

    // Port 0 lets the server choose a free port, which it reports in the listening line.
    std::vector<std::string> argv_texts = {tevrad_path(), "--root", root_, "--host", host_, "--port", "0"};
    argv_texts.insert(argv_texts.end(), options.extra_args.begin(), options.extra_args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_texts) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    // Opened for append, so a restart in the same work directory keeps the earlier run's log; if
    // the open fails, the child keeps the inherited standard error.
    const int log_fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // fork and exec rather than posix_spawn: the child asks the kernel to
    // kill it when the test process dies, so a crashed test leaves no
    // server running. Only async-signal-safe calls between fork and exec.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    // The rlimit values are built before the child branch, so the child only makes system calls.
    const rlimit descriptors{static_cast<rlim_t>(options.descriptor_limit),
                             static_cast<rlim_t>(options.descriptor_limit)};
    const rlimit file_size{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the child was already reparented and the
        // death signal would never arrive, so it quits.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // A limit of zero or less keeps the inherited one; the soft and hard limits are set equal.
        if (options.descriptor_limit > 0 && ::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) {
            ::_exit(127);
        }
        if (options.file_size_limit > 0) {
            // Ignored, SIGXFSZ leaves the write failing with EFBIG.
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            if (::sigaction(SIGXFSZ, &ignore, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &file_size) != 0) {
                ::_exit(127);
            }
        }
        ::dup2(out_pipe[1], 1);
        // Standard output goes to the pipe for the listening line, and standard error to the log
        // when it opened.
        if (log_fd >= 0) {
            ::dup2(log_fd, 2);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // errno is read straight after fork, before the close calls below can change it.
    const int rc = child < 0 ? errno : 0;
    pid_ = child;
    ::close(out_pipe[1]);
    if (log_fd >= 0) {
        ::close(log_fd);
    }
    if (rc != 0) {
        pid_ = -1;
        ::close(out_pipe[0]);
        ADD_FAILURE() << "cannot start " << argv_texts[0] << ": " << std::strerror(rc);
        return false;
    }
    // Kept open while the server runs and closed by stop_server.
    stdout_fd_ = out_pipe[0];
    std::string listen_host;
    // A server that started but never reported is stopped and reaped within five seconds before
    // the failure is recorded.
    if (!read_listening_line(stdout_fd_, listen_host, port_)) {
        stop_server(5);
        ADD_FAILURE() << "tevrad did not report its port; its log:\n" << server_log();
        return false;
    }
    admin_password_ = !password.empty() ? password : read_file(root_ + "/admin-password");
    write_client_environment();
    return true;
}

void server_fixture::write_client_environment() {
    const std::string dir = home() + "/.tevra";
    std::filesystem::create_directories(dir);
    const std::string env_file = dir + "/tevra_environment.json";
    const nlohmann::json env = {
        {"tevra_host", host_}, {"tevra_port", port_}, {"tevra_user_name", "admin"}, {"tevra_zone_name", zone_}};
    // Overwrites the file, pretty-printed with four-space indents.
    std::ofstream(env_file, std::ios::trunc) << env.dump(4) << "\n";
    ::setenv("TEVRA_ENVIRONMENT_FILE", env_file.c_str(), 1);
    // Read on every call, unlike the file, which the client reads once per
    // process.
    ::setenv("TEVRA_HOST", host_.c_str(), 1);
    ::setenv("TEVRA_PORT", std::to_string(port_).c_str(), 1);
    ::setenv("TEVRA_USER_NAME", "admin", 1);
    ::setenv("TEVRA_ZONE_NAME", zone_.c_str(), 1);
    // A non-zero status from saving the password is a non-fatal test failure.
    const int status = obfSavePw(1, 0, 0, admin_password_.c_str());
    EXPECT_EQ(status, 0) << "cannot write the password file";
}

// Returns the server's exit status, or -1 when none was running, it died by a signal, waitpid
// failed, or it had to be killed after timeout_s seconds.
int server_fixture::stop_server(int timeout_s) {
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    int result = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        // Checks with WNOHANG every 20 ms so the deadline can be enforced.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (done < 0 && errno != EINTR) {
            break;
        }
        // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows reaps the
        // child.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            result = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Cleared on every path so start_server can run again.
    pid_ = -1;
    if (stdout_fd_ >= 0) {
        ::close(stdout_fd_);
        stdout_fd_ = -1;
    }
    return result;
}

// Uses stop_server's default time-out; the root stays in place, so the admin password is reused.
bool server_fixture::restart_server(const server_options& options) {
    stop_server();
    return start_server(options);
}

run_result server_fixture::add_user(const std::string& name, const std::string& password) {
    // Runs tevrad's user add command against root_, with the password and a newline on standard
    // input.
    return run_program({tevrad_path(), "user", "add", "--root", root_, name}, password + "\n");
}

// Returns a connected IPv4 socket that the caller must close, or -1.
int server_fixture::connect_to_server() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Empty when the log file was never made.
std::string server_fixture::server_log() const {
    return read_file(log_path_);
}

} // namespace tevra_test
