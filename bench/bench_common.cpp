/*
 * Supplies the steps the transfer benches share: making and warming a random data file, comparing
 * a received copy byte for byte, spawning programs with their output in a log and reaping them for
 * rusage, reading CPU time from rusage or /proc, and starting a site and its client. The usual
 * order is set_up_transfer_bench, then start_site, which makes the temporary directory and starts
 * tevrad, then init_client. init_client uses site.dir, site.host and site.port, and it changes
 * this process's environment, so later run_program children inherit that environment. Whole-buffer
 * reads and writes and argv building come from bench_server.
 */
#include "bench_common.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace bench {

namespace {

using clock_type = std::chrono::steady_clock;
// Every read, write and comparison below steps by whole chunks of 4 MiB; a size of 1 GiB takes 256
// of them.
constexpr size_t chunk = 4 * 1024 * 1024;

// Fills the file with xorshift output: random enough that nothing on the
// path can compress it, and much faster to make than /dev/urandom.
bool make_random_file(const std::string& path, int64_t size)
{
    // The file is written under path.tmp and renamed only after every write and the close succeed,
    // so path never holds a half-made file that prepare_data's size check could accept.
    const std::string partial = path + ".tmp";
    const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::vector<uint64_t> block(chunk / sizeof(uint64_t));
    // The state is seeded from the steady clock. OR-ing in 1 keeps it nonzero, because xorshift
    // started from zero stays zero.
    uint64_t state = static_cast<uint64_t>(clock_type::now().time_since_epoch().count()) | 1;
    bool ok = true;
    for (int64_t done = 0; ok && done < size; done += static_cast<int64_t>(chunk)) {
        for (uint64_t& word : block) {
            // These are the 13, 7, 17 shifts of xorshift64; each word of the block takes the next
            // state.
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        ok = write_full(fd, reinterpret_cast<const char*>(block.data()), chunk);
    }
    // The descriptor is closed even after a failed write, and a failed close also fails the file.
    ok = close(fd) == 0 && ok;
    return ok && rename(partial.c_str(), path.c_str()) == 0;
}

} // namespace

bool prepare_data(const std::string& path, int64_t size)
{
    std::error_code ec;
    // Errors go into ec and are ignored; a directory that cannot be made shows up as the open
    // failing in make_random_file.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    struct stat st{};
    // A missing file, or one of any other size, is made afresh. A file of exactly size bytes is
    // kept, whatever its contents.
    if (stat(path.c_str(), &st) != 0 || st.st_size != size) {
        std::printf("making %s\n", path.c_str());
        // The message is flushed so that it appears before the long write starts.
        std::fflush(stdout);
        if (!make_random_file(path, size)) {
            return false;
        }
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::vector<char> buf(chunk);
    // The bytes are read and thrown away, only to pull the file into the page cache. A read error
    // ends the loop as quietly as end of file.
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
    return true;
}

bool same_contents(const std::string& a, const std::string& b, int64_t size)
{
    const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
    // If either open fails, same starts false and the loop never runs; the closes below touch only
    // descriptors that opened.
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> ba(chunk), bb(chunk);
    for (int64_t done = 0; same && done < size; done += static_cast<int64_t>(chunk)) {
        // The && short-circuits, so b is read only after a full chunk of a has been read, and the
        // chunks are compared only when both reads are full.
        same = read_full(fa, ba.data(), chunk) && read_full(fb, bb.data(), chunk) &&
               std::memcmp(ba.data(), bb.data(), chunk) == 0;
    }
    if (same) {
        char extra = 0;
        // One more byte is read from b, and it must hit end of file, so a b longer than the
        // compared bytes counts as different. Extra bytes in a are not checked.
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

// The result is -1 when the pipe, spawn or wait fails, or when the child ends by a signal.
// Otherwise it is the child's exit status, 0 to 255.
int run_program(std::vector<std::string> args, const std::string& log, const std::string* in_text,
                rusage* usage)
{
    // argv points into the strings of args, so args must stay unchanged until posix_spawn returns.
    std::vector<char*> argv = argv_of(args);
    int in[2] = {-1, -1};
    // With O_CLOEXEC, both pipe ends stay out of the child except the one duplicated onto stdin.
    // The child therefore sees end of file once the parent closes the write end.
    if (in_text && pipe2(in, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_text) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    }
    // Stdout is opened first, in append mode so that runs can share one log, and is then
    // duplicated onto stderr, so both streams land in the log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a path.
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the read end whether or not the spawn worked. Text goes only to a live
    // child, and closing the write end gives it end of file. A failed write is ignored.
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
    // wait4 blocks until this child ends and fills ru with that child's usage alone.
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
    // Seconds and microseconds are summed separately, and the division carries the excess; for
    // example, 0.7 s plus 0.6 s gives 0 + 1300000/1e6 = 1.3.
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double process_cpu_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // The fields after the command name, which may hold blanks, start at
    // the state (field 3); utime and stime are fields 14 and 15.
    const auto close_paren = text.rfind(')');
    // A stat file that cannot be read, for example because the process has ended, gives an empty
    // line and 0 seconds.
    if (close_paren == std::string::npos) {
        return 0;
    }
    // Adding 2 skips the ')' and the blank after it, so the first field read is the state, counted
    // as field 3.
    std::istringstream fields(text.substr(close_paren + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::strtod(field.c_str(), nullptr);
        }
    }
    // utime and stime are counted in clock ticks; for example, 250 ticks at 100 per second is 2.5
    // s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void settle_writes(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // syncfs flushes the whole file system that holds dir, not just dir. If the open fails,
        // the flush is skipped silently.
        syncfs(fd);
        close(fd);
    }
}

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
    // For an even count this takes the upper middle value, not an average: {1,2,3,4} gives 3. The
    // vector must not be empty.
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
    // Empty text signals failure; start_site refuses an empty password.
    if (!got) {
        return {};
    }
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string text;
    for (const unsigned char b : bytes) {
        // Each of the 12 bytes picks one character by its remainder over the alphabet's length
        // (sizeof minus the terminating null).
        text.push_back(alphabet[b % (sizeof alphabet - 1)]);
    }
    return text;
}


bool set_up_transfer_bench(int argc, char** argv, const char* tag, int64_t size, transfer_bench_setup& out)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BUILD_DIR [REPEATS]\n", argv[0]);
        return false;
    }
    // With SIGPIPE ignored, a write to a pipe whose reader has gone fails with an error instead of
    // ending the bench.
    signal(SIGPIPE, SIG_IGN);
    out.build = std::filesystem::absolute(argv[1]).string();
    // A REPEATS of 0, a negative number or a non-number becomes 1, through atoi and max.
    out.repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // The name carries the size in whole GiB: 1 << 30 bytes gives random-1g.bin, and any size
    // under 1 GiB gives random-0g.bin.
    out.data = out.build + "/bench-data/random-" + std::to_string(size >> 30) + "g.bin";
    if (!prepare_data(out.data, size)) {
        std::fprintf(stderr, "%s: cannot make or read %s\n", tag, out.data.c_str());
        return false;
    }
    return true;
}

bool start_site(const std::string& build, const std::string& tag, const std::string& password, bench_server& site)
{
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp fills in the XXXXXX.
    if (!make_bench_dir(std::string(tmp && *tmp ? tmp : "/tmp") + "/tevra-" + tag + "-XXXXXX", site)) {
        std::fprintf(stderr, "%s: cannot make a temporary directory\n", tag.c_str());
        return false;
    }
    // On a failure here, site.dir already exists, and site's destructor removes it.
    if (password.empty() || !start_tevrad(build, password, site.dir + "/tevrad.log", site)) {
        std::fprintf(stderr, "%s: cannot start tevrad\n", tag.c_str());
        return false;
    }
    return true;
}

bool init_client(const std::string& build, const bench_server& site, const std::string& password)
{
    const std::string home = site.dir + "/home";
    std::filesystem::create_directories(home);
    // These setenv calls change the whole process, so every program run later through run_program
    // inherits the new HOME and client settings.
    setenv("HOME", home.c_str(), 1);
    setenv("TEVRA_ENVIRONMENT_FILE", (home + "/.tevra/tevra_environment.json").c_str(), 1);
    setenv("TEVRA_PLUGINS_HOME", (build + "/usr/lib/tevra/plugins").c_str(), 1);
    const std::string client_log = site.dir + "/client.log";
    // vinit is given the password on its standard input, ended by a newline.
    const std::string password_line = password + "\n";
    if (run_program({build + "/bin/vinit", "--host", site.host, "--port", std::to_string(site.port), "--user",
                     "admin", "--zone", "demoZone"},
                    client_log, &password_line) != 0) {
        std::fprintf(stderr, "vinit failed\n");
        copy_to_stderr(client_log);
        return false;
    }
    return true;
}

} // namespace bench
