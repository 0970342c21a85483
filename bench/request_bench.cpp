// API 700 round trips per second over one loopback connection to tevrad,
// against a plain TCP ping-pong of the same message sizes measured in the
// same run (an echo process that answers each request-sized message with a
// reply-sized one). Usage: bench_request BUILD_DIR [ROUND_TRIPS] [REPEATS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tevra/api_structs.h>
#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/pack.h>

#include "bench_server.hpp"

namespace {

using bench::read_full;
using bench::write_full;
using clock_type = std::chrono::steady_clock;

// Sizes on the wire of one API 700 request and its reply.
void message_sizes(size_t& request, size_t& reply)
{
    msgHeader_t header{};
    std::snprintf(header.type, sizeof header.type, GRIX_API_REQ_T);
    header.intInfo = 700;
    bytesBuf_t* packed = nullptr;
    pack_struct(&header, &packed, "MsgHeader_PI", GrixPackTable, 0, XML_PROT, nullptr);
    request = 4 + static_cast<size_t>(packed->len);
    freeBBuf(packed);

    miscSvrInfo_t info{};
    std::snprintf(info.relVersion, sizeof info.relVersion, "tevra4.3.0");
    std::snprintf(info.apiVersion, sizeof info.apiVersion, "d");
    std::snprintf(info.grixZone, sizeof info.grixZone, "demoZone");
    bytesBuf_t* body = nullptr;
    pack_struct(&info, &body, "MiscSvrInfo_PI", GrixPackTable, 0, NATIVE_PROT, nullptr);
    std::snprintf(header.type, sizeof header.type, GRIX_API_REPLY_T);
    header.msgLen = body->len;
    header.intInfo = 0;
    pack_struct(&header, &packed, "MsgHeader_PI", GrixPackTable, 0, XML_PROT, nullptr);
    reply = 4 + static_cast<size_t>(packed->len) + static_cast<size_t>(body->len);
    freeBBuf(packed);
    freeBBuf(body);
}

void no_delay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Round trips per second of a plain TCP exchange of the same sizes. The echo
// side runs in a child process, as tevrad does: a thread of this process
// would switch without changing address space, which makes every round trip
// cheaper for reasons that have nothing to do with the request path.
double ping_pong_rate(size_t request, size_t reply, int round_trips)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(listener);
        return 0;
    }
    // Made before the fork: the child only reads, writes and exits.
    std::vector<char> echo_in(request), echo_out(reply, 'r');
    const pid_t echo = fork();
    if (echo == 0) {
        const int fd = accept(listener, nullptr, nullptr);
        no_delay(fd);
        for (int i = 0; i < round_trips; ++i) {
            if (!read_full(fd, echo_in.data(), echo_in.size()) || !write_full(fd, echo_out.data(), echo_out.size())) {
                break;
            }
        }
        _exit(0);
    }
    close(listener);
    if (echo < 0) {
        return 0;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    double rate = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        no_delay(fd);
        std::vector<char> out(request, 'q'), in(reply);
        const auto start = clock_type::now();
        int done = 0;
        for (; done < round_trips; ++done) {
            if (!write_full(fd, out.data(), out.size()) || !read_full(fd, in.data(), in.size())) {
                break;
            }
        }
        const std::chrono::duration<double> spent = clock_type::now() - start;
        rate = done / spent.count();
    }
    close(fd);
    int status = 0;
    waitpid(echo, &status, 0);
    return rate;
}

double request_rate(rcComm_t* conn, int round_trips)
{
    const auto start = clock_type::now();
    for (int i = 0; i < round_trips; ++i) {
        miscSvrInfo_t* info = nullptr;
        if (rcGetMiscSvrInfo(conn, &info) < 0) {
            std::fprintf(stderr, "request: API 700 failed\n");
            return 0;
        }
        free(info);
    }
    const std::chrono::duration<double> spent = clock_type::now() - start;
    return round_trips / spent.count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BUILD_DIR [ROUND_TRIPS] [REPEATS]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string build = argv[1];
    const int round_trips = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20000;
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    setenv("TEVRA_PLUGINS_HOME", (build + "/usr/lib/tevra/plugins").c_str(), 0);

    bench::bench_server server;
    if (!bench::make_bench_dir("/tmp/tevra-bench-XXXXXX", server) ||
        !bench::start_tevrad(build, "bench-only-password", "", server)) {
        std::fprintf(stderr, "request: cannot start tevrad\n");
        return 1;
    }
    rErrMsg_t err{};
    rcComm_t* conn = rcConnect("127.0.0.1", server.port, "admin", "demoZone", 0, &err);
    if (!conn) {
        std::fprintf(stderr, "request: cannot connect: %d %s\n", err.status, err.msg);
        return 1;
    }
    init_client_api_table();
    no_delay(conn->sock);

    size_t request = 0, reply = 0;
    message_sizes(request, reply);
    request_rate(conn, round_trips / 10); // warm-up
    std::vector<double> api, plain;
    for (int r = 0; r < repeats; ++r) {
        api.push_back(request_rate(conn, round_trips));
        plain.push_back(ping_pong_rate(request, reply, round_trips));
    }
    rcDisconnect(conn);

    const double api_rate = median(api), plain_rate = median(plain);
    std::printf("request API 700 %.0f round trips/s, TCP ping-pong (%zu/%zu bytes) %.0f round trips/s, ratio %.2f\n",
                api_rate, request, reply, plain_rate, plain_rate > 0 ? api_rate / plain_rate : 0.0);
    return 0;
}
