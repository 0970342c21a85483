// tevrad's namespace side, measured through the client calls over loopback:
//
// - bulk upload (689) of N files of 1 KiB in requests of 50, against writing
//   the same files into a local directory with the same durability (one
//   file-system flush per 50 files), in files per second;
// - listing a collection of N objects page by page with the long listing's
//   columns (702), against `ls -l` of a local directory of N files, and
//   against listing a collection of N/10 objects (per-object cost ratio: 1.0
//   means linear).
//
// Usage: bench_namespace BUILD_DIR [N] [REPEATS]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/gen_query.h>
#include <tevra/misc_structs.h>
#include <tevra/obf.h>
#include <tevra/query_columns.h>

#include "bench_server.hpp"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
// 50 is both the number of files per bulk request and per local flush, and the smallest N that
// main accepts.
constexpr int batch = 50;
constexpr size_t file_size = 1024;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double median(std::vector<double> values) {
    // Sorts a copy. For an even count it returns the upper middle value, so {1,2,3,4} gives 3.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One attribute column of a bulk request.
void set_column(sqlResult_t& r, int number, const std::vector<std::string>& values) {
    // Each row gets a fixed-width slot, the longest value plus one byte. calloc zeroes the block,
    // so every value ends in a null; for example, "ab" and "abcd" give width 5 and a 10-byte
    // block.
    size_t width = 1;
    for (const std::string& v : values) {
        width = std::max(width, v.size() + 1);
    }
    r.attriInx = number;
    r.len = static_cast<int>(width);
    r.value = static_cast<char*>(std::calloc(values.size(), width));
    for (size_t i = 0; i < values.size(); ++i) {
        std::memcpy(r.value + i * width, values[i].data(), values[i].size());
    }
}

// Uploads count objects of 1 KiB into coll in bulk requests; seconds, or -1.
double bulk_upload(rcComm_t* conn, const std::string& coll, int count) {
    collInp_t make{};
    std::snprintf(make.collName, sizeof make.collName, "%s", coll.c_str());
    // A failure to create the collection returns -1 before any timing starts.
    if (rcCollCreate(conn, &make) < 0) {
        return -1;
    }
    // One 50 KiB buffer serves every request; a short last batch sends only its first n * 1024
    // bytes.
    const std::string bytes(file_size * batch, 'b');
    const auto start = clock_type::now();
    for (int first = 0; first < count; first += batch) {
        const int n = std::min(batch, count - first);
        std::vector<std::string> paths, ends;
        for (int i = 0; i < n; ++i) {
            paths.push_back(coll + "/file" + std::to_string(first + i));
            // End offsets are cumulative within a request, so row i ends at (i + 1) * 1024: 1024,
            // 2048, and so on up to n * 1024, the stream length.
            ends.push_back(std::to_string((i + 1) * file_size));
        }
        bulkOprInp_t in{};
        std::snprintf(in.objPath, sizeof in.objPath, "%s", coll.c_str());
        in.attriArray.rowCnt = n;
        in.attriArray.attriCnt = 2;
        set_column(in.attriArray.sqlResult[0], COL_DATA_NAME, paths);
        set_column(in.attriArray.sqlResult[1], COL_BULK_DATA_END_OFFSET, ends);
        bytesBuf_t stream{static_cast<int>(n * file_size), const_cast<char*>(bytes.data())};
        const int status = rcBulkDataObjPut(conn, &in, &stream);
        // The column buffers are freed whether or not the put succeeded.
        std::free(in.attriArray.sqlResult[0].value);
        std::free(in.attriArray.sqlResult[1].value);
        if (status < 0) {
            std::fprintf(stderr, "namespace: bulk upload failed: %d\n", status);
            return -1;
        }
    }
    return seconds_since(start);
}

// The same files written into a local directory, flushed every 50 files.
double local_upload(const std::string& dir, int count) {
    // Any earlier copy is removed first, so the O_EXCL opens below do not fail on a repeat.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string bytes(file_size, 'b');
    const auto start = clock_type::now();
    // The directory descriptor serves only to name the file system for syncfs.
    const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < count; ++i) {
        const int fd = open((dir + "/file" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            0600);
        if (fd < 0 || !bench::write_full(fd, bytes.data(), bytes.size())) {
            return -1;
        }
        close(fd);
        // The flush comes after every 50th file and after the last one; for N = 120, that is after
        // files 50, 100 and 120.
        if ((i + 1) % batch == 0 || i + 1 == count) {
            syncfs(dir_fd);
        }
    }
    close(dir_fd);
    return seconds_since(start);
}

// Reads every row of coll with the long listing's columns; seconds, or -1.
double list_collection(rcComm_t* conn, const std::string& coll, int expected) {
    static const int columns[] = {COL_COLL_NAME,   COL_DATA_NAME,     COL_D_DATA_ID,    COL_DATA_MODE,
                                  COL_DATA_SIZE,   COL_D_MODIFY_TIME, COL_D_CREATE_TIME, COL_D_RESC_NAME,
                                  COL_D_RESC_HIER, COL_D_OWNER_NAME,  COL_DATA_REPL_NUM, COL_D_REPL_STATUS};
    genQueryInp_t in{};
    in.maxRows = MAX_GEN_QUERY_ROWS;
    for (const int c : columns) {
        // Each of the twelve columns is selected with option 1. The condition below keeps only
        // rows whose collection name equals coll.
        addInxIval(&in.selectInp, c, 1);
    }
    addInxVal(&in.sqlCondInp, COL_COLL_NAME, (" = '" + coll + "'").c_str());
    const auto start = clock_type::now();
    int rows = 0;
    // Pages are chained through continueInx: each reply's index goes back in the next request, and
    // 0 ends the listing. An error ends the loop early.
    for (;;) {
        genQueryOut_t* out = nullptr;
        const int status = rcGenQuery(conn, &in, &out);
        if (status < 0 || out == nullptr) {
            freeGenQueryOut(&out);
            break;
        }
        rows += out->rowCnt;
        in.continueInx = out->continueInx;
        freeGenQueryOut(&out);
        if (in.continueInx <= 0) {
            break;
        }
    }
    const double spent = seconds_since(start);
    // clearGenQueryInp releases the select and condition lists built above.
    clearGenQueryInp(&in);
    // A time is returned only when the row count is complete, so a cut-short listing reads as
    // failure, not as a fast run.
    return rows == expected ? spent : -1;
}

// `ls -l dir` with its output thrown away.
double ls_long(const std::string& dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"/bin/ls", "-l", dir};
    std::vector<char*> argv = bench::argv_of(args);
    // The timing covers spawning ls and waiting for it, so ls's start-up is part of the figure.
    const auto start = clock_type::now();
    pid_t pid = -1;
    int status = 0;
    const bool ok = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) == 0 &&
                    waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double spent = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    return ok ? spent : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BUILD_DIR [N] [REPEATS]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string build = std::filesystem::absolute(argv[1]).string();
    // An N below 50 is raised to 50, so count / 10 is at least 5 and the small collection is never
    // empty.
    const int count = argc > 2 ? std::max(batch, std::atoi(argv[2])) : 10000;
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

    bench::bench_server site;
    const char* tmp = std::getenv("TMPDIR");
    const std::string password = "bench-only-password";
    if (!bench::make_bench_dir(std::string(tmp && *tmp ? tmp : "/tmp") + "/tevra-ns-XXXXXX", site) ||
        !bench::start_tevrad(build, password, site.dir + "/tevrad.log", site)) {
        std::fprintf(stderr, "namespace: cannot start tevrad\n");
        return 1;
    }
    // The client settings and the local directory all live under site.dir, which is removed when
    // site is destroyed.
    setenv("HOME", site.dir.c_str(), 1);
    setenv("TEVRA_PLUGINS_HOME", (build + "/usr/lib/tevra/plugins").c_str(), 1);
    std::filesystem::create_directories(site.dir + "/.tevra");
    if (FILE* env = std::fopen((site.dir + "/.tevra/tevra_environment.json").c_str(), "w")) {
        std::fprintf(env, "{\"tevra_host\": \"%s\", \"tevra_port\": %d, \"tevra_user_name\": \"admin\",\n"
                          " \"tevra_zone_name\": \"demoZone\"}\n",
                     site.host.c_str(), site.port);
        std::fclose(env);
    }
    rErrMsg_t err{};
    rcComm_t* conn = rcConnect(site.host.c_str(), site.port, "admin", "demoZone", 0, &err);
    init_client_api_table();
    if (conn == nullptr || obfSavePw(0, 1, 0, password.c_str()) < 0 || clientLogin(conn, nullptr, nullptr) != 0) {
        // The status and message printed are those rcConnect left in err, even when a later call
        // is the one that failed.
        std::fprintf(stderr, "namespace: cannot log in: %d %s\n", err.status, err.msg);
        return 1;
    }

    const std::string home = "/demoZone/home/admin";
    std::vector<double> bulk, local, listing, small_listing, ls;
    for (int r = 0; r < repeats; ++r) {
        // Each repeat uses fresh collection names (big0, small0, …), while local_upload empties
        // and reuses the same local directory.
        const std::string big = home + "/big" + std::to_string(r);
        const std::string small = home + "/small" + std::to_string(r);
        const std::string dir = site.dir + "/local";
        local.push_back(local_upload(dir, count));
        bulk.push_back(bulk_upload(conn, big, count));
        // The small upload's time is discarded; it only fills the collection for the scaling
        // check.
        if (bulk_upload(conn, small, count / 10) < 0 || bulk.back() < 0 || local.back() < 0) {
            std::fprintf(stderr, "namespace: upload failed\n");
            return 1;
        }
        listing.push_back(list_collection(conn, big, count));
        small_listing.push_back(list_collection(conn, small, count / 10));
        ls.push_back(ls_long(dir));
        if (listing.back() < 0 || small_listing.back() < 0 || ls.back() < 0) {
            std::fprintf(stderr, "namespace: listing failed\n");
            return 1;
        }
    }
    rcDisconnect(conn);

    const double b = median(bulk), l = median(local), q = median(listing), s = median(small_listing),
                 f = median(ls);
    // The ratio l / b is local time over server time, so a value above 1 means the server uploaded
    // faster.
    std::printf("namespace bulk upload %d x 1 KiB: %.0f files/s, local write with a flush per %d files %.0f files/s,"
                " ratio %.2f\n",
                count, count / b, batch, count / l, l / b);
    // A q / f above 1 means the listing took longer than ls -l.
    std::printf("namespace listing of %d objects %.3f s (%.1f us/object), ls -l of %d files %.3f s, ratio %.2f\n",
                count, q, q * 1e6 / count, count, f, q / f);
    // This is the cost per object at N over the cost per object at N/10. For example, q = 2 s for
    // 10000 objects and s = 0.1 s for 1000 gives 0.0002 / 0.0001 = 2.00.
    std::printf("namespace listing of %d objects %.3f s: cost per object at %d over at %d %.2f (1.00 is linear)\n",
                count / 10, s, count, count / 10, (q / count) / (s / (count / 10)));
    return 0;
}
