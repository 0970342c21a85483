// Running helper programs with captured output and a time-out.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/rand.h>

#include "server_fixture.hpp"

// Passed to posix_spawn so the child gets the test process's current environment, including
// variables set with setenv.
extern char** environ;

namespace tevra_test {

// Empty when TEVRA_BUILD_DIR is unset.
std::string build_dir() {
    const char* dir = std::getenv("TEVRA_BUILD_DIR");
    return dir != nullptr ? std::string(dir) : std::string();
}

// Each character comes from the low four bits of one random byte, so length characters take length
// calls to RAND_bytes; aborts when the generator fails.
std::string random_text(size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    while (out.size() < length) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) {
            std::abort();
        }
        out.push_back(digits[byte & 0x0f]);
    }
    return out;
}

// Looks only for the summary line a sanitizer prints at the end of a report, so any one of these
// four reports makes it true.
bool has_sanitizer_report(const std::string& text) {
    static const char* const summaries[] = {"SUMMARY: AddressSanitizer", "SUMMARY: LeakSanitizer",
                                            "SUMMARY: UndefinedBehaviorSanitizer", "SUMMARY: ThreadSanitizer"};
    for (const char* summary : summaries) {
        if (text.find(summary) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// argv[0] must be a path, since posix_spawn does not search PATH; an empty argv or a failed pipe
// returns result untouched.
run_result run_program(const std::vector<std::string>& argv, const std::string& input, int timeout_s) {
    run_result result;
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    // All pipes are close-on-exec; dup2 in the child clears that flag on descriptors 0 to 2, so
    // the child keeps only those.
    if (argv.empty() || ::pipe2(in_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent closes the child's ends right away; otherwise reads on out_pipe and err_pipe
    // would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        result.err = std::string("spawn failed: ") + std::strerror(rc);
        return result;
    }

    // Input is small: write it all, then close so the program sees the end.
    ::signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    ::close(in_pipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    // Standard output and standard error are drained together, so a child that fills one pipe is
    // not left blocked while the other is read.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    bool timed_out = false;
    while (open_pipes > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        // An interrupted poll retries with the remaining time; a poll time-out returns 0 and the
        // deadline check above ends the loop.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // At end of file poll reports POLLHUP, and the read returning 0 closes that pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // A negative fd makes poll ignore the entry from then on.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }
    // Only a timed-out child is killed; otherwise waitpid blocks until it exits.
    if (timed_out) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // -1 when the run timed out or the child did not exit normally, for example when killed by a
    // signal.
    result.exit_code = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Every run is checked for a sanitizer summary on standard error; a hit is a non-fatal gtest
    // failure and the result is still returned.
    EXPECT_FALSE(has_sanitizer_report(result.err)) << argv[0] << " reported through a sanitizer:\n" << result.err;
    return result;
}

} // namespace tevra_test
