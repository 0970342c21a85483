// The progress line of the programs: shown whenever standard error is a
// terminal (a pseudo-terminal here), for every long run, and never in a
// pipe.
#include <pty.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command_fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tevra_test::run_result;

class progress : public tevra_test::command_fixture {
  protected:
    // Runs a program in the work directory with standard error on a
    // pseudo-terminal and standard output on /dev/null; what the terminal
    // showed comes back as err.
    run_result run_on_terminal(const std::string& program, const std::vector<std::string>& args)
    {
        run_result result;
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return result;
        }
        std::vector<std::string> words = {tevra_test::build_dir() + "/bin/" + program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const std::string dir = work();
        const pid_t child = ::fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::chdir(dir.c_str()) != 0) {
                ::_exit(127);
            }
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(slave, 2);
            ::close(master);
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        ::close(slave);
        // Read until the terminal has no writer left; 120 s guard a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) {
                break; // EIO: the program and its terminal are gone
            }
            result.err.append(buf, static_cast<size_t>(n));
        }
        ::close(master);
        int status = 0;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
        }
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    static bool shows_progress(const std::string& err)
    {
        return err.find('\r') != std::string::npos && err.find(" files") != std::string::npos;
    }
};

TEST_F(progress, every_long_run_shows_its_line_on_a_terminal_and_nothing_in_a_pipe)
{
    tevra_test::write_tree(work() + "/tree", {{"a", "a"}, {"sub/b", "b"}, {"sub/c", "c"}});
    ASSERT_EQ(0, run("vput", {"-r", "tree", "base"}).exit_code);
    // More objects than the server counts between two progress replies of a
    // recursive removal.
    std::map<std::string, std::string> many;
    for (int i = 0; i < 300; ++i) {
        many["f" + std::to_string(i)] = "x";
    }
    tevra_test::write_tree(work() + "/many", many);
    ASSERT_EQ(0, run("vput", {"-b", "-r", "many"}).exit_code);
    struct run_case {
        const char* program;
        std::vector<std::string> args;
    };
    const run_case cases[] = {
        {"vput", {"-r", "tree", "up"}},
        {"vget", {"-r", "base", "down"}},
        {"vcp", {"-r", "base", "copied"}},
        {"vrepl", {"-r", "-R", "secondResc", "base"}},
        {"vrsync", {"-r", "tree", "v:synced"}},
        {"vrm", {"-rf", "many"}},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.program);
        const run_result shown = run_on_terminal(c.program, c.args);
        EXPECT_EQ(0, shown.exit_code) << shown.err;
        EXPECT_TRUE(shows_progress(shown.err)) << shown.err;
    }
    // The same kind of run with standard error in a pipe shows nothing.
    const run_result piped = run("vcp", {"-r", "copied", "copied-again"});
    EXPECT_EQ(0, piped.exit_code) << piped.err;
    EXPECT_EQ("", piped.err);
    // Under -v the lines of each file say as much.
    const run_result verbose = run_on_terminal("vcp", {"-v", "-r", "copied", "copied-verbose"});
    EXPECT_EQ(0, verbose.exit_code) << verbose.err;
    EXPECT_FALSE(shows_progress(verbose.err)) << verbose.err;
}

} // namespace
