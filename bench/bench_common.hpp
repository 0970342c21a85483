// What the transfer benches share: the random data file they move, the
// comparison of what arrived, the programs they run and the figures they
// take.
#ifndef TEVRA_BENCH_COMMON_HPP
#define TEVRA_BENCH_COMMON_HPP

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_server.hpp"

namespace bench {

// Makes path, size random bytes, unless it is already there with that size,
// and reads it through, so every contender starts from the same warm page
// cache.
bool prepare_data(const std::string& path, int64_t size);

// Whether the first size bytes of a and b are the same and b has no more.
bool same_contents(const std::string& a, const std::string& b, int64_t size);

// Runs a program to its end with stdin from in_text (when given) and its
// output appended to log; the exit status, or -1. usage gets its rusage.
int run_program(std::vector<std::string> args, const std::string& log, const std::string* in_text,
                rusage* usage = nullptr);

double cpu_seconds(const rusage& ru);
// User and system time of a running process so far, from /proc.
double process_cpu_seconds(pid_t pid);

// Writes back what earlier runs left dirty on the file system of dir, so
// that the next run does not pay for it.
void settle_writes(const std::string& dir);

// The lines of a log on standard error, indented.
void copy_to_stderr(const std::string& path);

double median(std::vector<double> values);

// A fresh password for the admin of a bench's tevrad; empty on failure.
std::string random_password();

// The command line of a transfer bench, BUILD_DIR [REPEATS], and its data
// file of size random bytes under the build directory, made once and read
// through. Ignores SIGPIPE. False, after saying why, when either fails.
struct transfer_bench_setup {
    std::string build; // absolute
    int repeats = 3;
    std::string data;
};
bool set_up_transfer_bench(int argc, char** argv, const char* tag, int64_t size, transfer_bench_setup& out);

// Starts tevrad in a new temporary directory named after tag, with
// password for its admin.
bool start_site(const std::string& build, const std::string& tag, const std::string& password, bench_server& site);

// Points this process's client settings at a home in site's directory and
// runs vinit there against site; false (vinit's output on standard error)
// when it fails. The client log is site.dir + "/client.log".
bool init_client(const std::string& build, const bench_server& site, const std::string& password);

} // namespace bench

#endif
