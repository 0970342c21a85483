/*
 * Runs a bench's tevrad and holds the loop-until-done descriptor I/O the benches share.
 * make_bench_dir must come before start_tevrad, which puts tevrad's root under server.dir and
 * fills in pid, host and port. bench_server's destructor undoes both: it stops the process, then
 * removes the directory.
 */
#include "bench_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace bench {

bool read_full(int fd, char* buf, size_t len)
{
    while (len > 0) {
        const ssize_t n = read(fd, buf, len);
        // The loops exist because read or write may move fewer bytes than asked. A result of 0
        // counts as failure, just as -1 does.
        if (n <= 0) {
            return false;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool write_full(int fd, const char* buf, size_t len)
{
    while (len > 0) {
        const ssize_t n = write(fd, buf, len);
        if (n <= 0) {
            return false;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

std::vector<char*> argv_of(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (auto& a : args) {
        // data() gives a char* only on a non-const string, which is why args is taken by non-const
        // reference. args must outlive the returned vector and must not be resized while it is in
        // use.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

bench_server::~bench_server()
{
    // pid stays -1 when tevrad never started, so only a started server is signalled. waitpid reaps
    // it before its root is removed.
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

bool make_bench_dir(std::string dir_template, bench_server& server)
{
    // mkdtemp rewrites the XXXXXX in place, so the string then holds the path it created.
    if (!mkdtemp(dir_template.data())) {
        return false;
    }
    server.dir = dir_template;
    return true;
}

bool start_tevrad(const std::string& build, const std::string& password, const std::string& log,
                  bench_server& server)
{
    const std::string tevrad = build + "/bin/tevrad";
    // Port 0 is passed, and the real port is read back from tevrad's first line of output.
    std::vector<std::string> args = {tevrad, "--root", server.dir + "/root", "--host", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), server.extra_args.begin(), server.extra_args.end());
    std::vector<char*> argv = argv_of(args);
    // The password goes through the environment and is set only around posix_spawn. Removing it
    // right after means later children do not inherit it.
    setenv("TEVRAD_ADMIN_PASSWORD", password.c_str(), 1);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (log.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    else {
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    const int rc = posix_spawn(&server.pid, tevrad.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    unsetenv("TEVRAD_ADMIN_PASSWORD");
    // The parent's write end must be closed, so that the read below sees end of file instead of
    // blocking forever if tevrad exits.
    close(out[1]);
    if (rc != 0) {
        server.pid = -1;
        close(out[0]);
        return false;
    }
    // "tevrad listening on HOST:PORT"
    std::string line;
    char c = 0;
    // The line is read one byte at a time, up to the newline or 256 bytes, so nothing after the
    // line is consumed. A tevrad that dies gives an empty line.
    while (line.size() < 256 && read(out[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    close(out[0]);
    const std::string prefix = "tevrad listening on ";
    const auto colon = line.rfind(':');
    if (line.rfind(prefix, 0) != 0 || colon == std::string::npos || colon < prefix.size()) {
        return false;
    }
    server.host = line.substr(prefix.size(), colon - prefix.size());
    server.port = std::atoi(line.c_str() + colon + 1);
    // atoi gives 0 for a non-number, which counts as failure. pid stays set, so the destructor
    // still stops that tevrad.
    return server.port > 0;
}

} // namespace bench
