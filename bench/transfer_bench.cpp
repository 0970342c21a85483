// Put and get of a 1 GiB random file through tevrad on loopback with 1, 4
// and 16 streams, against a plain loopback TCP copy of the same file
// measured in the same run (a sender that reads the file in 4 MiB chunks
// and sends them, a receiver process that writes what arrives to a file).
// Also reports the client's peak resident memory during the 16-stream put.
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
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int64_t file_size = int64_t{1} << 30;
constexpr size_t chunk = 4 * 1024 * 1024;
constexpr const char* object_path = "/demoZone/home/admin/bench.bin";
constexpr int thread_counts[] = {1, 4, 16};
constexpr long rss_limit_kib = 300 * 1024;

bool read_full(int fd, char* buf, size_t len)
{
    while (len > 0) {
        const ssize_t n = read(fd, buf, len);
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

std::vector<char*> argv_of(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// The server and the temporary directory that holds its root, the client's
// home and the received files; both go when the bench ends.
struct bench_site {
    std::string dir;
    pid_t server = -1;
    std::string host;
    int port = 0;

    ~bench_site()
    {
        if (server > 0) {
            kill(server, SIGTERM);
            int status = 0;
            waitpid(server, &status, 0);
        }
        if (!dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};

bool start_tevrad(const std::string& build, const std::string& password, bench_site& site)
{
    const std::string tevrad = build + "/bin/tevrad";
    std::vector<std::string> args = {tevrad, "--root", site.dir + "/root", "--host", "127.0.0.1", "--port", "0"};
    std::vector<char*> argv = argv_of(args);
    setenv("TEVRAD_ADMIN_PASSWORD", password.c_str(), 1);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return false;
    }
    const std::string log = site.dir + "/tevrad.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&site.server, tevrad.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    unsetenv("TEVRAD_ADMIN_PASSWORD");
    close(out[1]);
    if (rc != 0) {
        site.server = -1;
        close(out[0]);
        return false;
    }
    // "tevrad listening on HOST:PORT"
    std::string line;
    char c = 0;
    while (line.size() < 256 && read(out[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    close(out[0]);
    const std::string prefix = "tevrad listening on ";
    const auto colon = line.rfind(':');
    if (line.rfind(prefix, 0) != 0 || colon == std::string::npos || colon < prefix.size()) {
        return false;
    }
    site.host = line.substr(prefix.size(), colon - prefix.size());
    site.port = std::atoi(line.c_str() + colon + 1);
    return site.port > 0;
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

double mb_per_s(double seconds)
{
    return seconds > 0 ? static_cast<double>(file_size) / 1e6 / seconds : 0.0;
}

// Seconds for one vxfer put or get, or a negative value on failure.
double timed_transfer(const std::string& build, const std::string& log, bool put, int threads,
                      const std::string& local, rusage* usage)
{
    std::vector<std::string> args = {build + "/bin/vxfer", put ? "put" : "get", "-N", std::to_string(threads), "-f"};
    args.push_back(put ? local : object_path);
    args.push_back(put ? object_path : local);
    const auto start = clock_type::now();
    const int status = run_program(args, log, nullptr, usage);
    const std::chrono::duration<double> spent = clock_type::now() - start;
    return status == 0 ? spent.count() : -1.0;
}

// Seconds for the plain TCP copy of the file into target, or a negative
// value on failure. The receiver is a forked process, as tevrad is.
double timed_plain_copy(const std::string& source, const std::string& target)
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
        return -1;
    }
    std::vector<char> buf(chunk);
    const pid_t receiver = fork();
    if (receiver < 0) {
        close(listener);
        return -1;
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
    waitpid(receiver, &status, 0);
    const std::chrono::duration<double> spent = clock_type::now() - start;
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ok ? spent.count() : -1.0;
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

    bench_site site;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/tevra-xfer-XXXXXX";
    if (!mkdtemp(dir_template.data())) {
        std::fprintf(stderr, "transfer: cannot make a temporary directory\n");
        return 1;
    }
    site.dir = dir_template;
    const std::string home = site.dir + "/home";
    std::filesystem::create_directories(home);
    const std::string password = random_password();
    if (password.empty() || !start_tevrad(build, password, site)) {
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
        return 1;
    }

    // Ours and the baseline alternate, so a change in the machine's load
    // falls on both.
    const std::string got = site.dir + "/got.bin";
    const std::string copied = site.dir + "/copied.bin";
    std::vector<double> plain;
    std::vector<std::vector<double>> puts(std::size(thread_counts)), gets(std::size(thread_counts));
    long peak_rss_kib = 0;
    for (int r = 0; r < repeats; ++r) {
        unlink(copied.c_str());
        const double copy = timed_plain_copy(data, copied);
        if (copy < 0 || !same_contents(data, copied)) {
            std::fprintf(stderr, "transfer: the plain TCP copy failed\n");
            return 1;
        }
        plain.push_back(copy);
        unlink(copied.c_str());
        for (size_t t = 0; t < std::size(thread_counts); ++t) {
            const int threads = thread_counts[t];
            rusage usage{};
            const double put = timed_transfer(build, client_log, true, threads, data, &usage);
            if (put < 0) {
                std::fprintf(stderr, "transfer: put with %d threads failed (see %s)\n", threads, client_log.c_str());
                return 1;
            }
            puts[t].push_back(put);
            if (threads == 16) {
                peak_rss_kib = std::max(peak_rss_kib, usage.ru_maxrss);
            }
            unlink(got.c_str());
            const double get = timed_transfer(build, client_log, false, threads, got, nullptr);
            if (get < 0 || !same_contents(data, got)) {
                std::fprintf(stderr, "transfer: get with %d threads failed or differs (see %s)\n", threads,
                             client_log.c_str());
                return 1;
            }
            gets[t].push_back(get);
            unlink(got.c_str());
        }
    }

    const double baseline = mb_per_s(median(plain));
    std::printf("transfer baseline TCP copy (4 MiB chunks, 1 connection) %8.1f MB/s\n", baseline);
    for (size_t t = 0; t < std::size(thread_counts); ++t) {
        for (const bool put : {true, false}) {
            const double rate = mb_per_s(median(put ? puts[t] : gets[t]));
            std::printf("transfer %s %2d threads  tevra %8.1f MB/s  TCP copy %8.1f MB/s  ratio %.2f\n",
                        put ? "put" : "get", thread_counts[t], rate, baseline, baseline > 0 ? rate / baseline : 0.0);
        }
    }
    std::printf("transfer client peak RSS, put 16 threads: %.1f MiB (limit %ld MiB)%s\n", peak_rss_kib / 1024.0,
                rss_limit_kib / 1024, peak_rss_kib < rss_limit_kib ? "" : "  OVER THE LIMIT");
    return 0;
}
