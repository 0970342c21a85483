// Put and get of a 1 GiB random file through tevrad on loopback with 1, 4
// and 16 streams, against a loopback TCP copy of the same file measured in
// the same run (a sender that reads the file in 4 MiB chunks and sends
// them, a receiver process that writes what arrives to a file). tevrad
// makes every put durable before it answers, so a put's baseline is the
// durable copy (the receiver fsyncs the file at the end), with the plain
// copy beside it; a get writes the local file without a sync, so its
// baseline is the plain copy.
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

#include "bench_common.hpp"

namespace {

using bench::copy_to_stderr;
using bench::cpu_seconds;
using bench::median;
using bench::prepare_data;
using bench::process_cpu_seconds;
using bench::random_password;
using bench::read_full;
using bench::run_program;
using bench::same_contents;
using bench::settle_writes;
using bench::write_full;
using clock_type = std::chrono::steady_clock;

constexpr int64_t file_size = int64_t{1} << 30;
constexpr size_t chunk = 4 * 1024 * 1024;
constexpr const char* object_path = "/demoZone/home/admin/bench.bin";
constexpr int thread_counts[] = {1, 4, 16};
constexpr long rss_limit_kib = 300 * 1024;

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

// The TCP copy of the file into target; durable: the receiver fsyncs the
// file before it ends. The receiver is a forked process, as tevrad is.
measurement timed_copy(const std::string& source, const std::string& target, bool durable)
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
        if (durable && fsync(out) != 0) {
            _exit(1);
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

} // namespace

int main(int argc, char** argv)
{
    bench::transfer_bench_setup setup;
    if (!bench::set_up_transfer_bench(argc, argv, "transfer", file_size, setup)) {
        return argc < 2 ? 2 : 1;
    }
    const std::string& build = setup.build;
    const int repeats = setup.repeats;
    const std::string& data = setup.data;

    bench::bench_server site;
    const std::string password = random_password();
    if (!bench::start_site(build, "xfer", password, site) || !bench::init_client(build, site, password)) {
        return 1;
    }
    const std::string client_log = site.dir + "/client.log";
    object_remover remover;
    if (!remover.connect()) {
        std::fprintf(stderr, "transfer: the bench's own connection failed\n");
        return 1;
    }

    // Every case runs beside its baselines, in an order that turns with
    // every repeat, so that a change in the machine's load falls on all of
    // them; a case's ratio is the median of its repeats' ratios.
    const std::string got = site.dir + "/got.bin";
    const std::string copied = site.dir + "/copied.bin";
    enum contender { ours, durable_copy, plain_copy };
    struct case_runs {
        int threads;
        bool put;
        std::vector<double> rate, durable_rate, plain_rate, ratio, cpu, baseline_cpu;
    };
    std::vector<case_runs> cases;
    for (const int threads : thread_counts) {
        cases.push_back({threads, true, {}, {}, {}, {}, {}, {}});
        cases.push_back({threads, false, {}, {}, {}, {}, {}, {}});
    }
    long peak_rss_kib = 0;
    for (int r = 0; r < repeats; ++r) {
        for (case_runs& c : cases) {
            std::vector<contender> order = {ours, plain_copy};
            if (c.put) {
                order.push_back(durable_copy);
            }
            std::rotate(order.begin(), order.begin() + r % static_cast<int>(order.size()), order.end());
            measurement mine, durable, plain;
            for (const contender who : order) {
                if (who != ours) {
                    unlink(copied.c_str());
                    settle_writes(site.dir);
                    measurement& m = who == durable_copy ? durable : plain;
                    m = timed_copy(data, copied, who == durable_copy);
                    if (m.seconds < 0 || !same_contents(data, copied, file_size)) {
                        std::fprintf(stderr, "transfer: the TCP copy failed\n");
                        return 1;
                    }
                    unlink(copied.c_str());
                    continue;
                }
                rusage usage{};
                if (c.put) {
                    remover.remove();
                    settle_writes(site.dir);
                    mine = timed_transfer(build, site.pid, client_log, true, c.threads, data, usage);
                    if (c.threads == 16) {
                        peak_rss_kib = std::max(peak_rss_kib, usage.ru_maxrss);
                    }
                }
                else {
                    unlink(got.c_str());
                    settle_writes(site.dir);
                    mine = timed_transfer(build, site.pid, client_log, false, c.threads, got, usage);
                    if (mine.seconds >= 0 && !same_contents(data, got, file_size)) {
                        mine.seconds = -1;
                    }
                    unlink(got.c_str());
                }
                if (mine.seconds < 0) {
                    std::fprintf(stderr, "transfer: %s with %d threads failed or differs\n", c.put ? "put" : "get",
                                 c.threads);
                    copy_to_stderr(client_log);
                    copy_to_stderr(site.dir + "/tevrad.log");
                    return 1;
                }
            }
            const measurement& baseline = c.put ? durable : plain;
            c.rate.push_back(mb_per_s(mine.seconds));
            c.plain_rate.push_back(mb_per_s(plain.seconds));
            if (c.put) {
                c.durable_rate.push_back(mb_per_s(durable.seconds));
            }
            c.ratio.push_back(mb_per_s(mine.seconds) / mb_per_s(baseline.seconds));
            c.cpu.push_back(mine.cpu);
            c.baseline_cpu.push_back(baseline.cpu);
        }
    }

    // Medians of the repeats; processor time is for both ends together.
    for (const case_runs& c : cases) {
        if (c.put) {
            std::printf("transfer put %2d threads  tevra %8.1f MB/s  durable TCP copy %8.1f MB/s  ratio %.2f  "
                        "(plain TCP copy %8.1f MB/s)  cpu %.2f s / %.2f s\n",
                        c.threads, median(c.rate), median(c.durable_rate), median(c.ratio), median(c.plain_rate),
                        median(c.cpu), median(c.baseline_cpu));
        }
        else {
            std::printf("transfer get %2d threads  tevra %8.1f MB/s  plain TCP copy   %8.1f MB/s  ratio %.2f  "
                        "cpu %.2f s / %.2f s\n",
                        c.threads, median(c.rate), median(c.plain_rate), median(c.ratio), median(c.cpu),
                        median(c.baseline_cpu));
        }
    }
    std::printf("transfer client peak RSS, put 16 threads: %.1f MiB (limit %ld MiB)%s\n", peak_rss_kib / 1024.0,
                rss_limit_kib / 1024, peak_rss_kib < rss_limit_kib ? "" : "  OVER THE LIMIT");
    return 0;
}
