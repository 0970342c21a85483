// Put and get of a 1 GiB random file by UDP blast through tevrad on
// loopback, beside the single-stream TCP portal put and get of the same file
// measured in the same run, once against a tevrad that loses nothing and
// once against one whose fault switch drops 5 % of the datagrams. The
// library is called directly. Also reports the processor time of the client
// and of tevrad for each contender.
// Usage: bench_udp BUILD_DIR [REPEATS]
// TEVRA_BENCH_UDP_RATE (kilobits per second) and TEVRA_BENCH_UDP_PACKET
// (payload bytes) choose the blast's settings; both ends get them.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/condition_keywords.h>
#include <tevra/key_value.h>

#include "bench_common.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int64_t file_size = int64_t{1} << 30;
constexpr const char* object_path = "/demoZone/home/admin/udp-bench.bin";

struct figures {
    double seconds = -1;
    double client_cpu = 0;
    double server_cpu = 0;
};

double self_cpu_seconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return bench::cpu_seconds(ru);
}

class bench_client {
  public:
    bench_client(const bench::bench_server& site, std::string rate, std::string packet)
        : site_(site), rate_(std::move(rate)), packet_(std::move(packet))
    {
    }
    ~bench_client()
    {
        if (conn_) {
            rcDisconnect(conn_);
        }
    }
    bench_client(const bench_client&) = delete;
    bench_client& operator=(const bench_client&) = delete;

    bool connect()
    {
        rErrMsg_t err{};
        conn_ = rcConnect(site_.host.c_str(), site_.port, "admin", "demoZone", 0, &err);
        return conn_ && clientLogin(conn_, nullptr, nullptr) == 0;
    }

    // One put or get of local; a negative time on failure.
    figures run(bool put, bool udp, const std::string& local)
    {
        dataObjInp_t inp{};
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s", object_path);
        inp.numThreads = 1;
        addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
        if (udp) {
            addKeyVal(&inp.condInput, RBUDP_TRANSFER_KW, "");
            addKeyVal(&inp.condInput, RBUDP_SEND_RATE_KW, rate_.c_str());
            addKeyVal(&inp.condInput, RBUDP_PACK_SIZE_KW, packet_.c_str());
        }
        if (put) {
            dataObjInp_t gone{};
            std::snprintf(gone.objPath, sizeof gone.objPath, "%s", object_path);
            rcDataObjUnlink(conn_, &gone);
        }
        else {
            unlink(local.c_str());
        }
        bench::settle_writes(site_.dir);
        figures f;
        const double server_before = bench::process_cpu_seconds(site_.pid);
        const double client_before = self_cpu_seconds();
        const auto start = clock_type::now();
        char* path = const_cast<char*>(local.c_str());
        const int status = put ? rcDataObjPut(conn_, &inp, path) : rcDataObjGet(conn_, &inp, path);
        const std::chrono::duration<double> spent = clock_type::now() - start;
        clearKeyVal(&inp.condInput);
        if (status >= 0) {
            f.seconds = spent.count();
            f.client_cpu = self_cpu_seconds() - client_before;
            f.server_cpu = bench::process_cpu_seconds(site_.pid) - server_before;
        }
        else {
            std::fprintf(stderr, "udp: %s by %s failed with %d\n", put ? "put" : "get", udp ? "UDP" : "TCP", status);
        }
        return f;
    }

  private:
    const bench::bench_server& site_;
    std::string rate_;
    std::string packet_;
    rcComm_t* conn_ = nullptr;
};

double mb_per_s(double seconds)
{
    return seconds > 0 ? static_cast<double>(file_size) / 1e6 / seconds : 0.0;
}

std::string setting(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    bench::transfer_bench_setup setup;
    if (!bench::set_up_transfer_bench(argc, argv, "udp", file_size, setup)) {
        return argc < 2 ? 2 : 1;
    }
    const std::string& build = setup.build;
    const int repeats = setup.repeats;
    const std::string& data = setup.data;
    const std::string rate = setting("TEVRA_BENCH_UDP_RATE", "8000000");
    const std::string packet = setting("TEVRA_BENCH_UDP_PACKET", "8192");

    // The client's side of the blast settings.
    setenv("rbudpSendRate", rate.c_str(), 1);
    setenv("rbudpPackSize", packet.c_str(), 1);

    // Two servers with one admin password: the second drops 5 % of the
    // datagrams it sends or receives.
    const std::string password = bench::random_password();
    bench::bench_server clean;
    bench::bench_server lossy;
    if (!bench::start_site(build, "udp", password, clean)) {
        return 1;
    }
    setenv("TEVRAD_FAULT", "udp_loss=5", 1);
    const bool lossy_started = bench::start_site(build, "udp-loss", password, lossy);
    unsetenv("TEVRAD_FAULT");
    if (!lossy_started || !bench::init_client(build, clean, password)) {
        return 1;
    }
    init_client_api_table();

    struct case_runs {
        int loss;
        bool put;
        std::vector<double> udp_rate, tcp_rate, ratio, udp_cpu, tcp_cpu, udp_server_cpu, tcp_server_cpu;
    };
    std::vector<case_runs> cases;
    for (const int loss : {0, 5}) {
        for (const bool put : {true, false}) {
            cases.push_back({loss, put, {}, {}, {}, {}, {}, {}, {}});
        }
    }
    bench_client clean_client(clean, rate, packet);
    bench_client lossy_client(lossy, rate, packet);
    if (!clean_client.connect() || !lossy_client.connect()) {
        std::fprintf(stderr, "udp: the bench's connections failed\n");
        return 1;
    }
    const std::string got = clean.dir + "/got.bin";
    // Each UDP run is paired with the TCP run right beside it, TCP first in
    // every other repeat, so that a change in the machine's load falls on
    // both; a case's ratio is the median of its pairs' ratios.
    for (int r = 0; r < repeats; ++r) {
        for (case_runs& c : cases) {
            bench_client& client = c.loss == 0 ? clean_client : lossy_client;
            figures udp, tcp;
            for (int turn = 0; turn < 2; ++turn) {
                const bool by_udp = (turn == 0) == (r % 2 == 0);
                figures f = client.run(c.put, by_udp, c.put ? data : got);
                if (f.seconds >= 0 && !c.put && !bench::same_contents(data, got, file_size)) {
                    std::fprintf(stderr, "udp: the file got by %s differs\n", by_udp ? "UDP" : "TCP");
                    f.seconds = -1;
                }
                if (f.seconds < 0) {
                    bench::copy_to_stderr((c.loss == 0 ? clean : lossy).dir + "/tevrad.log");
                    return 1;
                }
                (by_udp ? udp : tcp) = f;
            }
            c.udp_rate.push_back(mb_per_s(udp.seconds));
            c.tcp_rate.push_back(mb_per_s(tcp.seconds));
            c.ratio.push_back(mb_per_s(udp.seconds) / mb_per_s(tcp.seconds));
            c.udp_cpu.push_back(udp.client_cpu);
            c.tcp_cpu.push_back(tcp.client_cpu);
            c.udp_server_cpu.push_back(udp.server_cpu);
            c.tcp_server_cpu.push_back(tcp.server_cpu);
        }
    }
    unlink(got.c_str());

    std::printf("udp blast settings: rbudpSendRate %s kbit/s, rbudpPackSize %s bytes, %d repeats\n", rate.c_str(),
                packet.c_str(), repeats);
    for (const case_runs& c : cases) {
        std::printf("udp %s  loss %d %%  udp %8.1f MB/s  TCP single-stream %8.1f MB/s  ratio %.2f  "
                    "cpu client %.2f s / %.2f s, tevrad %.2f s / %.2f s\n",
                    c.put ? "put" : "get", c.loss, bench::median(c.udp_rate), bench::median(c.tcp_rate),
                    bench::median(c.ratio), bench::median(c.udp_cpu), bench::median(c.tcp_cpu),
                    bench::median(c.udp_server_cpu), bench::median(c.tcp_server_cpu));
    }
    return 0;
}
