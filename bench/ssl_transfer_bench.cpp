// Put and get of a 1 GiB random file over SSL (encrypted portal streams)
// with 1 and 4 streams, beside the cipher's own single-core speed measured
// in the same run by `openssl speed -evp aes-256-cbc` (passed in by run.sh),
// and beside the same transfer over plain TCP in the same run (what the
// machine's load leaves to any transfer).
// Beside each rate, the CPU seconds the client and tevrad spent on the
// transfer (medians): on a busy machine they move less than the rates do.
// The server's certificate comes from a throw-away CA made for the run.
// Usage: bench_ssl_transfer BUILD_DIR CIPHER_MB_PER_S [REPEATS]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/grix_env.h>

#include "bench_common.hpp"

namespace {

constexpr int64_t file_size = int64_t{1} << 30;
constexpr const char* object_path = "/demoZone/home/admin/bench-ssl.bin";
constexpr int thread_counts[] = {1, 4};

bool make_certificates(const std::string& dir)
{
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string quiet = " >/dev/null 2>&1";
    return std::system(("openssl req -x509" + key + " -keyout " + dir + "/ca.key -out " + dir +
                        "/ca.pem -days 1 -subj /CN=bench-ca" + quiet).c_str()) == 0 &&
           std::system(("openssl req" + key + " -keyout " + dir + "/server.key -out " + dir +
                        "/server.csr -subj /CN=localhost" + quiet).c_str()) == 0 &&
           std::system(("printf 'subjectAltName=DNS:localhost\\n' > " + dir + "/san.ext").c_str()) == 0 &&
           std::system(("openssl x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir +
                        "/ca.key -CAcreateserial -days 1 -extfile " + dir + "/san.ext -out " + dir + "/server.pem" +
                        quiet).c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_ssl_transfer BUILD_DIR CIPHER_MB_PER_S [REPEATS]\n");
        return 2;
    }
    const double cipher_rate = std::atof(argv[2]);
    std::vector<char*> setup_args = {argv[0], argv[1]};
    if (argc > 3) {
        setup_args.push_back(argv[3]);
    }
    bench::transfer_bench_setup setup;
    if (!bench::set_up_transfer_bench(static_cast<int>(setup_args.size()), setup_args.data(), "ssl transfer",
                                      file_size, setup)) {
        return 1;
    }
    char pattern[] = "/tmp/tevra-bench-certs-XXXXXX";
    if (!::mkdtemp(pattern) || !make_certificates(pattern)) {
        std::fprintf(stderr, "ssl transfer: cannot make the certificates\n");
        return 1;
    }
    const std::string certs = pattern;
    bench::bench_server site;
    site.extra_args = {"--ssl-chain", certs + "/server.pem", "--ssl-key", certs + "/server.key"};
    const std::string password = bench::random_password();
    if (!bench::start_site(setup.build, "sslxfer", password, site) ||
        !bench::init_client(setup.build, site, password)) {
        std::filesystem::remove_all(certs);
        return 1;
    }
    ::setenv("TEVRA_HOST", "localhost", 1);
    ::setenv("TEVRA_SSL_VERIFY_SERVER", "hostname", 1);
    ::setenv("TEVRA_SSL_CA_CERTIFICATE_FILE", (certs + "/ca.pem").c_str(), 1);

    const std::string log = site.dir + "/client.log";
    const std::string got = site.dir + "/got.bin";
    // The medians of one transfer's rate and CPU seconds; a negative rate on
    // failure.
    struct figures {
        double rate = -1.0;
        double client_cpu = 0.0;
        double server_cpu = 0.0;
    };
    const auto measure = [&](bool put, int threads, const char* policy) {
        ::setenv("TEVRA_CLIENT_SERVER_POLICY", policy, 1);
        std::vector<double> rates;
        std::vector<double> client_cpu;
        std::vector<double> server_cpu;
        for (int r = 0; r < setup.repeats; ++r) {
            unlink(got.c_str());
            bench::settle_writes(site.dir);
            std::vector<std::string> args = {setup.build + (put ? "/bin/vput" : "/bin/vget"), "-N",
                                             std::to_string(threads), "-f", put ? setup.data : object_path,
                                             put ? object_path : got};
            rusage usage{};
            const double server_start = bench::process_cpu_seconds(site.pid);
            const auto start = std::chrono::steady_clock::now();
            const int ran = bench::run_program(args, log, nullptr, &usage);
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            server_cpu.push_back(bench::process_cpu_seconds(site.pid) - server_start);
            client_cpu.push_back(bench::cpu_seconds(usage));
            if (ran != 0 || (!put && !bench::same_contents(setup.data, got, file_size))) {
                std::fprintf(stderr, "ssl transfer: %s with %d threads (%s) failed or differs\n", put ? "put" : "get",
                             threads, policy);
                bench::copy_to_stderr(log);
                return figures{};
            }
            rates.push_back(static_cast<double>(file_size) / 1e6 / spent.count());
        }
        return figures{bench::median(rates), bench::median(client_cpu), bench::median(server_cpu)};
    };
    int status = 0;
    for (const int threads : thread_counts) {
        for (const bool put : {true, false}) {
            const figures ssl = measure(put, threads, "CS_NEG_REQUIRE");
            const figures tcp = ssl.rate < 0 ? figures{} : measure(put, threads, "CS_NEG_REFUSE");
            if (tcp.rate < 0) {
                status = 1;
                break;
            }
            std::printf("ssl %s %d threads  tevra %8.1f MB/s  openssl aes-256-cbc %8.1f MB/s  ratio %.2f  "
                        "(same transfer over TCP %8.1f MB/s)  cpu s client/server: ssl %.2f/%.2f  tcp %.2f/%.2f\n",
                        put ? "put" : "get", threads, ssl.rate, cipher_rate,
                        cipher_rate > 0 ? ssl.rate / cipher_rate : 0.0, tcp.rate, ssl.client_cpu, ssl.server_cpu,
                        tcp.client_cpu, tcp.server_cpu);
            std::fflush(stdout);
        }
    }
    unlink(got.c_str());
    std::filesystem::remove_all(certs);
    return status;
}
