// vxfer: moves one file into the grid or out of it with the put and get
// calls of the client library, optionally registering and verifying its
// checksum. It is the smallest complete user of a transfer: environment,
// connection, login, one put or get, disconnect.
//
//   vxfer put [-N threads] [-f] [-K] LOCAL_FILE OBJECT_PATH
//   vxfer get [-N threads] [-f] [-K] OBJECT_PATH LOCAL_FILE
//
// Exit codes: 0 done, 1 bad usage or environment, 2 no connection,
// 3 the transfer failed, 7 login failed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/time.h>

#include <tevra/condition_keywords.h>
#include <tevra/api_structs.h>
#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/error_name.h>
#include <tevra/grix_env.h>
#include <tevra/key_value.h>

namespace {

// Writes the help to the given stream: stdout when help was asked for, stderr after bad usage.
void usage(std::FILE* out) {
    std::fputs("Usage: vxfer put [-N threads] [-f] [-K] LOCAL_FILE OBJECT_PATH\n"
               "       vxfer get [-N threads] [-f] [-K] OBJECT_PATH LOCAL_FILE\n"
               " -N  number of parallel streams to ask for (0: over the request connection)\n"
               " -f  overwrite an existing object or local file\n"
               " -K  put: register the checksum; get: verify the local copy against it\n"
               " -h  this help\n",
               out);
}

// Everything the command line decides. source and target keep their command-line order, so for get
// the object path is source.
struct transfer_request {
    bool put = true;
    // -1 means -N was not given; -N itself accepts 0 to 64.
    int threads = -1; // -1: let the server choose
    bool force = false;
    bool checksum = false;
    std::string source;
    std::string target;
};

// 0 on success, 1 on bad usage, 2 when help was printed.
int parse(int argc, char** argv, transfer_request& req) {
    // Without a verb there is nothing to do; this counts as bad usage.
    if (argc < 2) {
        return 1;
    }
    const std::string verb = argv[1];
    // Help is checked before the verb, so "vxfer -h" works without put or get.
    if (verb == "-h" || verb == "--help") {
        return 2;
    }
    if (verb != "put" && verb != "get") {
        return 1;
    }
    req.put = verb == "put";
    int i = 2;
    // Options must come between the verb and the two paths. A lone "-" ends the scan and counts as
    // a path.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const std::string opt = argv[i];
        if (opt == "-f") {
            req.force = true;
        } else if (opt == "-K") {
            req.checksum = true;
        } else if (opt == "-h") {
            return 2;
        } else if (opt == "-N" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // The whole value must be digits and lie in 0 to 64: "8" passes, while "8x", "" and
            // "65" fail.
            if (end == argv[i] || *end != '\0' || n < 0 || n > 64) {
                return 1;
            }
            req.threads = static_cast<int>(n);
        } else {
            return 1;
        }
    }
    // Exactly two operands must remain after the options: "vxfer put -f a /z/b" leaves a and /z/b.
    if (argc - i != 2) {
        return 1;
    }
    req.source = argv[i];
    req.target = argv[i + 1];
    return 0;
}

double seconds_since(const timeval& start) {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_usec - start.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, a write to a closed connection fails with an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    transfer_request req;
    const int parsed = parse(argc, argv, req);
    if (parsed != 0) {
        usage(parsed == 2 ? stdout : stderr);
        return parsed == 2 ? 0 : 1;
    }
    // The object path is the target for put and the source for get.
    const std::string& obj_path = req.put ? req.target : req.source;
    // Requires an absolute path shorter than MAX_NAME_LEN: "/zone/home/me/f" passes and
    // "home/me/f" fails.
    if (obj_path.empty() || obj_path[0] != '/' || obj_path.size() >= MAX_NAME_LEN) {
        std::fprintf(stderr, "vxfer: the object path must be absolute and shorter than %d characters\n", MAX_NAME_LEN);
        return 1;
    }

    grixEnv env{};
    if (const int status = getGrixEnv(&env); status < 0) {
        std::fprintf(stderr, "vxfer: cannot read the environment: %d\n", status);
        return 1;
    }
    rErrMsg_t err{};
    // Connects with the host, port, user and zone from the environment; the reason for a failure
    // arrives in err.
    rcComm_t* conn = rcConnect(env.grixHost, env.grixPort, env.grixUserName, env.grixZone, 0, &err);
    if (conn == nullptr) {
        std::fprintf(stderr, "vxfer: cannot connect to %s:%d: %s\n", env.grixHost, env.grixPort, err.msg);
        return 2;
    }
    // The client API table is set up after connecting and before the login call.
    init_client_api_table();
    // A failed login disconnects before exiting with 7.
    if (clientLogin(conn, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "vxfer: login failed\n");
        rcDisconnect(conn);
        return 7;
    }

    dataObjInp_t inp{};
    // Formatting with "%s" copies the path as text, so a "%" in it is not read as a conversion.
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", obj_path.c_str());
    // -1 unless -N gave a count.
    inp.numThreads = req.threads;
    if (req.force) {
        addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
    }
    if (req.checksum) {
        // A single -K means registering the checksum for put and verifying it for get.
        addKeyVal(&inp.condInput, req.put ? REG_CHKSUM_KW : VERIFY_CHKSUM_KW, "");
    }
    std::string local = req.put ? req.source : req.target;

    timeval start{};
    gettimeofday(&start, nullptr);
    const int status = req.put ? rcDataObjPut(conn, &inp, local.data()) : rcDataObjGet(conn, &inp, local.data());
    const double elapsed = seconds_since(start);
    // bytesWritten and numThreads are read from the connection's transfer statistics right after
    // the call, for both directions.
    const int64_t bytes = conn->transStat.bytesWritten;
    const int threads = conn->transStat.numThreads;
    // condInput is released before the branch, so both the failure path and the success path have
    // already freed it.
    clearKeyVal(&inp.condInput);

    if (status < 0) {
        const char* sub = nullptr;
        // sub may come back null or empty; the space before it is printed only when it has text.
        const char* name = grixErrorName(status, &sub);
        std::fprintf(stderr, "vxfer: %s of %s failed: %d %s%s%s\n", req.put ? "put" : "get", obj_path.c_str(),
                     status, name, sub && *sub ? " " : "", sub ? sub : "");
        printErrorStack(conn->rError);
        rcDisconnect(conn);
        return 3;
    }
    // 1048576 is 2^20 bytes per MB. For example, 5242880 bytes in 2 s print as 5.000 MB and 2.5
    // MB/s. An elapsed time of 0 prints a rate of 0.0 instead of dividing by zero.
    const double mb = static_cast<double>(bytes) / 1048576.0;
    std::printf("%s %s: %.3f MB in %.3f s, %d thr, %.1f MB/s%s\n", req.put ? "put" : "get", obj_path.c_str(), mb,
                elapsed, threads, elapsed > 0 ? mb / elapsed : 0.0,
                req.checksum ? (req.put ? ", checksum registered" : ", checksum verified") : "");
    rcDisconnect(conn);
    return 0;
}
