// The tevrad of a bench: started from the build directory on a free
// loopback port, with its root in a temporary directory; and the whole-buffer
// reads and writes the benches share.
#ifndef TEVRA_BENCH_SERVER_HPP
#define TEVRA_BENCH_SERVER_HPP

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// Reads or writes all len bytes; false on an error or an early end.
bool read_full(int fd, char* buf, size_t len);
bool write_full(int fd, const char* buf, size_t len);

// The argument vector of args for posix_spawn, ending in a null pointer.
std::vector<char*> argv_of(std::vector<std::string>& args);

// The temporary directory and the server whose root (dir + "/root") it
// holds; the server is stopped and the directory removed when the bench ends.
struct bench_server {
    std::string dir;
    pid_t pid = -1;
    std::string host;
    int port = 0;
    // More options for tevrad (set before it starts).
    std::vector<std::string> extra_args;

    bench_server() = default;
    bench_server(const bench_server&) = delete;
    bench_server& operator=(const bench_server&) = delete;
    ~bench_server();
};

// Makes server.dir from dir_template (a path ending in XXXXXX).
bool make_bench_dir(std::string dir_template, bench_server& server);

// Starts build/bin/tevrad on 127.0.0.1 with a free port, its root in
// server.dir and password for its admin; its standard error goes to log, or
// to /dev/null when log is empty. Reads the host and port it listens on.
bool start_tevrad(const std::string& build, const std::string& password, const std::string& log,
                  bench_server& server);

} // namespace bench

#endif
