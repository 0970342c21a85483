// Put and get of a 1 GiB random file through tevrad on loopback with 1, 4
// and 16 streams, against a plain loopback TCP copy of the same file
// measured in the same run (a sender that reads the file in 4 MiB chunks
// and sends them, a receiver process that writes what arrives to a file).
// Also reports the client's peak resident memory during the 16-stream put,
// and the processor time each contender spends on both ends (a second
// figure, less tied than elapsed time to the share of a loaded machine that
// the run happened to get).
// Every run writes one fresh 1 GiB file and starts with nothing of the
// earlier runs left to write back, so that no contender pays for another's
// disk writes.
// Usage: bench_transfer BUILD_DIR [REPEATS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <tevra/api_structs.h>
#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/grix_env.h>

#include "bench_server.hpp"

extern char** environ;

namespace {

using bench::argv_of;
using bench::read_full;
using bench::write_full;
using clock_type = std::chrono::steady_clock;

constexpr int64_t file_size = int64_t{1} << 30;
constexpr size_t chunk = 4 * 1024 * 1024;
constexpr const char* object_path = "/demoZone/home/admin/bench.bin";
constexpr int thread_counts[] = {1, 4, 16};
constexpr long rss_limit_kib = 300 * 1024;

// Fills the file with xorshift output: random enough that nothing on the
// path can compress it, and much faster to make than /dev/urandom.
bool make_random_file(const std::string& path)
{
    const std::string partial = path + ".tmp";
    const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::vector<uint64_t> block(chunk / sizeof(uint64_t));
    uint64_t state = static_cast<uint64_t>(clock_type::now().time_since_epoch().count()) | 1;
    bool ok = true;
    for (int64_t done = 0; ok && done < file_size; done += static_cast<int64_t>(chunk)) {
        for (uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        ok = write_full(fd, reinterpret_cast<const char*>(block.data()), chunk);
    }
    ok = close(fd) == 0 && ok;
    return ok && rename(partial.c_str(), path.c_str()) == 0;
}

// Makes the data file once under the build directory and reads it through,
// so every contender starts from the same warm page cache.
bool prepare_data(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || st.st_size != file_size) {
        std::printf("transfer: making %s\n", path.c_str());
        std::fflush(stdout);
        if (!make_random_file(path)) {
            return false;
        }
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::vector<char> buf(chunk);
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
    return true;
}

bool same_contents(const std::string& a, const std::string& b)
{
    const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> ba(chunk), bb(chunk);
    for (int64_t done = 0; same && done < file_size; done += static_cast<int64_t>(chunk)) {
        same = read_full(fa, ba.data(), chunk) && read_full(fb, bb.data(), chunk) &&
               std::memcmp(ba.data(), bb.data(), chunk) == 0;
    }
    if (same) {
        char extra = 0;
        same = read(fb, &extra, 1) == 0;
    }
    if (fa >= 0) {
        close(fa);
    }
    if (fb >= 0) {
        close(fb);
    }
    return same;
}

// Runs a program to its end with stdin from in_text (when given) and its
// output appended to log; the exit status, or -1. usage gets its rusage.
int run_program(std::vector<std::string> args, const std::string& log, const std::string* in_text,
                rusage* usage = nullptr)
{
    std::vector<char*> argv = argv_of(args);
    int in[2] = {-1, -1};
    if (in_text && pipe2(in, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_text) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (in_text) {
        close(in[0]);
        if (rc == 0) {
            write_full(in[1], in_text->data(), in_text->size());
        }
        close(in[1]);
    }
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) {
        return -1;
    }
    if (usage) {
        *usage = ru;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double cpu_seconds(const rusage& ru)
{
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// User and system time of a running process so far, from /proc.
double process_cpu_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // The fields after the command name, which may hold blanks, start at
    // the state (field 3); utime and stime are fields 14 and 15.
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close_paren + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::strtod(field.c_str(), nullptr);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Elapsed and processor seconds (both ends) of one run; negative elapsed
// time on failure.
struct measurement {
    double seconds = -1;
    double cpu = 0;
};

double mb_per_s(double seconds)
{
    return seconds > 0 ? static_cast<double>(file_size) / 1e6 / seconds : 0.0;
}

// One vput or vget; usage gets the client's rusage.
measurement timed_transfer(const std::string& build, pid_t server, const std::string& log, bool put, int threads,
                           const std::string& local, rusage& usage)
{
    std::vector<std::string> args = {build + (put ? "/bin/vput" : "/bin/vget"), "-N", std::to_string(threads), "-f"};
    args.push_back(put ? local : object_path);
    args.push_back(put ? object_path : local);
    const double server_before = process_cpu_seconds(server);
    const auto start = clock_type::now();
    const int status = run_program(args, log, nullptr, &usage);
    const std::chrono::duration<double> spent = clock_type::now() - start;
    measurement m;
    if (status == 0) {
        m.seconds = spent.count();
        m.cpu = cpu_seconds(usage) + process_cpu_seconds(server) - server_before;
    }
    return m;
}

// The plain TCP copy of the file into target. The receiver is a forked
// process, as tevrad is.
measurement timed_plain_copy(const std::string& source, const std::string& target)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (listener >= 0) {
            close(listener);
        }
        return {};
    }
    std::vector<char> buf(chunk);
    const pid_t receiver = fork();
    if (receiver < 0) {
        close(listener);
        return {};
    }
    if (receiver == 0) {
        const int sock = accept(listener, nullptr, nullptr);
        const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (sock < 0 || out < 0) {
            _exit(1);
        }
        // Whole 4 MiB chunks (the last one shorter), one write each.
        for (;;) {
            size_t have = 0;
            ssize_t n = 0;
            while (have < chunk && (n = read(sock, buf.data() + have, chunk - have)) > 0) {
                have += static_cast<size_t>(n);
            }
            if (n < 0 || (have > 0 && !write_full(out, buf.data(), have))) {
                _exit(1);
            }
            if (have < chunk) {
                break;
            }
        }
        _exit(close(out) == 0 ? 0 : 1);
    }
    close(listener);
    rusage sender_before{};
    getrusage(RUSAGE_SELF, &sender_before);
    const auto start = clock_type::now();
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = sock >= 0 && in >= 0 && connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    for (int64_t done = 0; ok && done < file_size; done += static_cast<int64_t>(chunk)) {
        ok = read_full(in, buf.data(), chunk) && write_full(sock, buf.data(), chunk);
    }
    if (sock >= 0) {
        close(sock);
    }
    if (in >= 0) {
        close(in);
    }
    int status = 0;
    rusage receiver_usage{};
    const bool waited = wait4(receiver, &status, 0, &receiver_usage) == receiver;
    const std::chrono::duration<double> spent = clock_type::now() - start;
    rusage sender_after{};
    getrusage(RUSAGE_SELF, &sender_after);
    measurement m;
    if (ok && waited && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        m.seconds = spent.count();
        m.cpu = cpu_seconds(receiver_usage) + cpu_seconds(sender_after) - cpu_seconds(sender_before);
    }
    return m;
}

// Writes back what earlier runs left dirty on the file system of dir, so
// that the next run does not pay for it.
void settle_writes(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

// A logged-in connection of the bench itself, which removes the object
// between runs so that every put writes a new file, as the TCP copy does.
class object_remover {
  public:
    bool connect()
    {
        grixEnv env{};
        if (getGrixEnv(&env) < 0) {
            return false;
        }
        rErrMsg_t err{};
        conn_ = rcConnect(env.grixHost, env.grixPort, env.grixUserName, env.grixZone, 0, &err);
        if (!conn_) {
            return false;
        }
        init_client_api_table();
        return clientLogin(conn_, nullptr, nullptr) == 0;
    }

    void remove()
    {
        dataObjInp_t inp{};
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s", object_path);
        rcDataObjUnlink(conn_, &inp);
    }

    ~object_remover()
    {
        if (conn_) {
            rcDisconnect(conn_);
        }
    }

  private:
    rcComm_t* conn_ = nullptr;
};

// The logs live in the temporary directory, which goes with the bench.
void copy_to_stderr(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::fprintf(stderr, "  %s\n", line.c_str());
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string random_password()
{
    unsigned char bytes[12];
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    const bool got = fd >= 0 && read_full(fd, reinterpret_cast<char*>(bytes), sizeof bytes);
    if (fd >= 0) {
        close(fd);
    }
    if (!got) {
        return {};
    }
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string text;
    for (const unsigned char b : bytes) {
        text.push_back(alphabet[b % (sizeof alphabet - 1)]);
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BUILD_DIR [REPEATS]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string build = std::filesystem::absolute(argv[1]).string();
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string data = build + "/bench-data/random-1g.bin";
    if (!prepare_data(data)) {
        std::fprintf(stderr, "transfer: cannot make or read %s\n", data.c_str());
        return 1;
    }

    bench::bench_server site;
    const char* tmp = std::getenv("TMPDIR");
    if (!bench::make_bench_dir(std::string(tmp && *tmp ? tmp : "/tmp") + "/tevra-xfer-XXXXXX", site)) {
        std::fprintf(stderr, "transfer: cannot make a temporary directory\n");
        return 1;
    }
    const std::string home = site.dir + "/home";
    std::filesystem::create_directories(home);
    const std::string password = random_password();
    if (password.empty() || !bench::start_tevrad(build, password, site.dir + "/tevrad.log", site)) {
        std::fprintf(stderr, "transfer: cannot start tevrad\n");
        return 1;
    }
    setenv("HOME", home.c_str(), 1);
    setenv("TEVRA_ENVIRONMENT_FILE", (home + "/.tevra/tevra_environment.json").c_str(), 1);
    setenv("TEVRA_PLUGINS_HOME", (build + "/usr/lib/tevra/plugins").c_str(), 1);
    const std::string client_log = site.dir + "/client.log";
    const std::string password_line = password + "\n";
    if (run_program({build + "/bin/vinit", "--host", site.host, "--port", std::to_string(site.port), "--user",
                     "admin", "--zone", "demoZone"},
                    client_log, &password_line) != 0) {
        std::fprintf(stderr, "transfer: vinit failed\n");
        copy_to_stderr(client_log);
        return 1;
    }
    object_remover remover;
    if (!remover.connect()) {
        std::fprintf(stderr, "transfer: the bench's own connection failed\n");
        return 1;
    }

    // Every case is paired with a baseline copy run right beside it, the
    // copy first in every other repeat and ours first in the rest, so that a change
    // in the machine's load falls on both; a case's ratio is the median of
    // its pairs' ratios.
    const std::string got = site.dir + "/got.bin";
    const std::string copied = site.dir + "/copied.bin";
    struct case_runs {
        int threads;
        bool put;
        std::vector<double> rate, plain_rate, ratio, cpu, plain_cpu;
    };
    std::vector<case_runs> cases;
    for (const int threads : thread_counts) {
        cases.push_back({threads, true, {}, {}, {}, {}, {}});
        cases.push_back({threads, false, {}, {}, {}, {}, {}});
    }
    long peak_rss_kib = 0;
    for (int r = 0; r < repeats; ++r) {
        for (case_runs& c : cases) {
            measurement ours, copy;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (r % 2 == 0)) {
                    unlink(copied.c_str());
                    settle_writes(site.dir);
                    copy = timed_plain_copy(data, copied);
                    if (copy.seconds < 0 || !same_contents(data, copied)) {
                        std::fprintf(stderr, "transfer: the plain TCP copy failed\n");
                        return 1;
                    }
                    unlink(copied.c_str());
                    continue;
                }
                rusage usage{};
                if (c.put) {
                    remover.remove();
                    settle_writes(site.dir);
                    ours = timed_transfer(build, site.pid, client_log, true, c.threads, data, usage);
                    if (c.threads == 16) {
                        peak_rss_kib = std::max(peak_rss_kib, usage.ru_maxrss);
                    }
                }
                else {
                    unlink(got.c_str());
                    settle_writes(site.dir);
                    ours = timed_transfer(build, site.pid, client_log, false, c.threads, got, usage);
                    if (ours.seconds >= 0 && !same_contents(data, got)) {
                        ours.seconds = -1;
                    }
                    unlink(got.c_str());
                }
                if (ours.seconds < 0) {
                    std::fprintf(stderr, "transfer: %s with %d threads failed or differs\n", c.put ? "put" : "get",
                                 c.threads);
                    copy_to_stderr(client_log);
                    copy_to_stderr(site.dir + "/tevrad.log");
                    return 1;
                }
            }
            c.rate.push_back(mb_per_s(ours.seconds));
            c.plain_rate.push_back(mb_per_s(copy.seconds));
            c.ratio.push_back(mb_per_s(ours.seconds) / mb_per_s(copy.seconds));
            c.cpu.push_back(ours.cpu);
            c.plain_cpu.push_back(copy.cpu);
        }
    }

    // Medians of the repeats; processor time is for both ends together.
    for (const case_runs& c : cases) {
        std::printf("transfer %s %2d threads  tevra %8.1f MB/s  TCP copy %8.1f MB/s  ratio %.2f  "
                    "cpu %.2f s / %.2f s\n",
                    c.put ? "put" : "get", c.threads, median(c.rate), median(c.plain_rate), median(c.ratio),
                    median(c.cpu), median(c.plain_cpu));
    }
    std::printf("transfer client peak RSS, put 16 threads: %.1f MiB (limit %ld MiB)%s\n", peak_rss_kib / 1024.0,
                rss_limit_kib / 1024, peak_rss_kib < rss_limit_kib ? "" : "  OVER THE LIMIT");
    return 0;
}
