// Checksum throughput of the local-file checksum against the coreutils tool
// of the same algorithm on the same file, measured in the same run.
//
//   bench_checksum FILE [REPEATS]
//
// Prints one line per scheme: our MB/s, the baseline's MB/s and the ratio
// (ours / baseline). Adler-32 has no coreutils tool; it is set beside md5sum.
// Each figure is the best of REPEATS runs, baseline and ours interleaved.
// Times are CPU time (user + system, ours and the child's alike), so that
// other work on a shared machine does not tilt the comparison.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tevra/checksum.h>

extern char** environ;

namespace {

double cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds_of(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

// Runs tool FILE with its output discarded; the child's CPU seconds, or a
// negative value when it could not run or failed.
double time_tool(const char* tool, const char* path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(tool), const_cast<char*>(path), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

double time_ours(const char* scheme, const char* path, std::string& text)
{
    const double start = cpu_seconds();
    if (tevra::checksum_local_file(path, scheme, text) < 0) {
        return -1;
    }
    return cpu_seconds() - start;
}

struct bench_case {
    const char* scheme;
    const char* baseline;
};

const bench_case cases[] = {
    {"md5", "md5sum"}, {"sha1", "sha1sum"}, {"sha256", "sha256sum"}, {"sha512", "sha512sum"}, {"adler32", "md5sum"},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEATS]\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    struct stat st {};
    if (stat(path, &st) != 0 || st.st_size <= 0) {
        std::fprintf(stderr, "bench_checksum: cannot use %s\n", path);
        return 2;
    }
    const double megabytes = static_cast<double>(st.st_size) / 1e6;

    int failures = 0;
    for (const auto& c : cases) {
        double best_ours = 0;
        double best_base = 0;
        std::string text;
        for (int r = 0; r < repeats; ++r) {
            const double base = time_tool(c.baseline, path);
            const double ours = time_ours(c.scheme, path, text);
            if (base <= 0 || ours <= 0) {
                std::fprintf(stderr, "bench_checksum: %s or %s failed\n", c.scheme, c.baseline);
                ++failures;
                break;
            }
            best_base = std::max(best_base, megabytes / base);
            best_ours = std::max(best_ours, megabytes / ours);
        }
        if (best_base > 0) {
            std::printf("checksum %-8s tevra %8.1f MB/s  %-10s %8.1f MB/s  ratio %.2f\n", c.scheme, best_ours,
                        c.baseline, best_base, best_ours / best_base);
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
