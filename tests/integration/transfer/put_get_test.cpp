// Uploads and downloads through rcDataObjPut and rcDataObjGet against
// tevrad: in the request, over portal streams, encrypted, interrupted and
// resumed. Files are compared by checksum, never loaded whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <tevra/condition_keywords.h>
#include <tevra/api_table.hpp>
#include <tevra/checksum.h>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/cs_negotiation.h>
#include <tevra/error_codes.h>
#include <tevra/key_value.h>
#include <tevra/transfer.h>

#include "server_fixture.hpp"

namespace {

constexpr int64_t MiB = 1 << 20;
constexpr int64_t single_buffer_limit = 32 * MiB; // the client's default

// Writes size pseudo-random bytes in 1 MiB pieces.
void write_random_file(const std::string& path, int64_t size, uint64_t seed)
{
    std::mt19937_64 gen(seed);
    std::vector<uint64_t> piece(MiB / 8);
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, out);
    for (int64_t left = size; left > 0;) {
        for (uint64_t& word : piece) {
            word = gen();
        }
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, MiB));
        ASSERT_EQ(n, std::fwrite(piece.data(), 1, n, out));
        left -= static_cast<int64_t>(n);
    }
    std::fclose(out);
}

std::string sha256_of(const std::string& path)
{
    char out[NAME_LEN] = {};
    EXPECT_EQ(0, chksumLocFile(path.c_str(), out, "sha256")) << path;
    return out;
}

// A DataObjInp that frees its keywords.
struct object_request {
    dataObjInp_t inp{};
    explicit object_request(const std::string& path, int threads = 0)
    {
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
        inp.numThreads = threads;
    }
    ~object_request() { clearKeyVal(&inp.condInput); }
    object_request& with(const char* key, const char* value = "")
    {
        addKeyVal(&inp.condInput, key, value);
        return *this;
    }
};

class put_get : public tevra_test::server_fixture {
  protected:
    void SetUp() override
    {
        server_fixture::SetUp(); // starts tevrad
        init_client_api_table();
        work_ = root() + "-client";
        std::filesystem::create_directories(work_);
    }

    void TearDown() override
    {
        disconnect();
        for (const char* v : {"TEVRAD_FAULT", "TEVRAD_TEST_PORTAL_SECRET", "TEVRAD_PORTAL_THREADS"}) {
            ::unsetenv(v);
        }
        std::error_code ignored;
        std::filesystem::remove_all(work_, ignored);
        server_fixture::TearDown();
    }

    // The fixture started tevrad; a test-only variable needs a new start.
    bool restart_server_with(const char* variable, const std::string& value)
    {
        stop_server();
        ::setenv(variable, value.c_str(), 1);
        return start_server();
    }

    // Restarts tevrad without the fault switch on the same root.
    bool restart_server_without_faults()
    {
        stop_server();
        ::unsetenv("TEVRAD_FAULT");
        return start_server();
    }

    // Turns large-file restart on for the connection, kept in path.
    void use_restart_file(const std::string& path)
    {
        conn_->fileRestart.flags = FILE_RESTART_ON;
        std::snprintf(conn_->fileRestart.infoFile, sizeof conn_->fileRestart.infoFile, "%s", path.c_str());
    }

    bool connect()
    {
        rErrMsg_t err{};
        conn_ = rcConnect(host().c_str(), port(), "admin", zone().c_str(), 0, &err);
        if (!conn_) {
            ADD_FAILURE() << "rcConnect: " << err.status;
            return false;
        }
        if (clientLogin(conn_, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "login failed";
            return false;
        }
        return true;
    }

    void disconnect()
    {
        if (conn_) {
            rcDisconnect(conn_);
            conn_ = nullptr;
        }
    }

    std::string object(const std::string& name) const { return "/" + zone() + "/home/admin/" + name; }
    std::string local(const std::string& name) const { return work_ + "/" + name; }

    int put(const std::string& file, const std::string& obj, int threads = 0)
    {
        object_request r(obj, threads);
        r.with(FORCE_FLAG_KW);
        return rcDataObjPut(conn_, &r.inp, const_cast<char*>(file.c_str()));
    }

    int get(const std::string& obj, const std::string& file, int threads = 0)
    {
        object_request r(obj, threads);
        r.with(FORCE_FLAG_KW);
        return rcDataObjGet(conn_, &r.inp, const_cast<char*>(file.c_str()));
    }

    // Put, get back, compare.
    void round_trip(int64_t size, int threads, uint64_t seed)
    {
        const std::string src = local("src-" + std::to_string(seed));
        const std::string back = local("back-" + std::to_string(seed));
        write_random_file(src, size, seed);
        const std::string obj = object("f" + std::to_string(seed));
        ASSERT_EQ(0, put(src, obj, threads)) << size;
        ASSERT_EQ(0, get(obj, back, threads)) << size;
        EXPECT_EQ(sha256_of(src), sha256_of(back)) << size;
        std::filesystem::remove(src);
        std::filesystem::remove(back);
    }

    // The vault file of the one replica of this size below the server root.
    std::string replica_file(int64_t size) const
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
            if (entry.is_regular_file() && static_cast<int64_t>(entry.file_size()) == size) {
                return entry.path().string();
            }
        }
        return {};
    }

    rcComm_t* conn_ = nullptr;
    std::string work_;
};

// Around the single-buffer limit and the restart threshold.
TEST_F(put_get, sizes_round_trip_byte_exact)
{
    ASSERT_TRUE(connect());
    const int64_t sizes[] = {0, 1, single_buffer_limit, single_buffer_limit + 1, 64 * MiB, 64 * MiB + 1};
    uint64_t seed = 1;
    for (const int64_t size : sizes) {
        round_trip(size, 0, seed++);
    }
}

// Every thread count the server grants; it gives one stream per 8 MiB.
TEST_F(put_get, thread_counts_round_trip_byte_exact)
{
    ASSERT_TRUE(connect());
    struct thread_case {
        int requested;
        int granted;
    };
    const int64_t size = 64 * MiB + 12345;
    uint64_t seed = 100;
    for (const thread_case c : {thread_case{1, 1}, thread_case{2, 2}, thread_case{64, 8}}) {
        round_trip(size, c.requested, seed++);
        EXPECT_EQ(c.granted, conn_->transStat.numThreads) << c.requested;
    }
}

TEST_F(put_get, large_file_through_sixteen_streams)
{
    ASSERT_TRUE(connect());
    round_trip(256 * MiB + 3, 16, 7);
    EXPECT_EQ(16, conn_->transStat.numThreads);
}

// The server encrypts every stream with a known secret. The client takes it
// as if SSL had left it there, for the portal streams only: the request
// connection itself stays plain TCP.
TEST_F(put_get, encrypted_streams_round_trip)
{
    std::string hex;
    unsigned char secret[SHARED_SECRET_LEN];
    for (int i = 0; i < SHARED_SECRET_LEN; ++i) {
        secret[i] = static_cast<unsigned char>(i * 5 + 3);
        char two[3];
        std::snprintf(two, sizeof two, "%02x", secret[i]);
        hex += two;
    }
    ASSERT_TRUE(restart_server_with("TEVRAD_TEST_PORTAL_SECRET", hex));
    ASSERT_TRUE(connect());
    std::memcpy(conn_->shared_secret, secret, SHARED_SECRET_LEN);
    const int64_t size = single_buffer_limit + 5 * MiB + 17;
    const std::string src = local("enc");
    const std::string back = local("enc-back");
    write_random_file(src, size, 11);
    char* obj = nullptr;
    const std::string obj_path = object("enc");
    obj = const_cast<char*>(obj_path.c_str());

    const auto through_portal = [&](bool put) {
        object_request r(obj_path, 4);
        r.with(FORCE_FLAG_KW).with(DATA_SIZE_KW, std::to_string(size).c_str());
        r.inp.dataSize = size;
        r.inp.oprType = put ? PUT_OPR : GET_OPR;
        portalOprOut_t* portal = nullptr;
        bytesBuf_t none{};
        int status = put ? _rcDataObjPut(conn_, &r.inp, &none, &portal) : _rcDataObjGet(conn_, &r.inp, &portal, &none);
        clearBBuf(&none);
        EXPECT_GE(status, 0);
        if (!portal) {
            ADD_FAILURE() << "no portal";
            return;
        }
        EXPECT_GT(portal->numThreads, 1);
        std::snprintf(conn_->negotiation_results, sizeof conn_->negotiation_results, "%s", CS_NEG_USE_SSL);
        char* file = const_cast<char*>((put ? src : back).c_str());
        status = put ? putFileToPortal(conn_, portal, file, obj, size) : getFileFromPortal(conn_, portal, file, obj, size);
        std::snprintf(conn_->negotiation_results, sizeof conn_->negotiation_results, "%s", CS_NEG_USE_TCP);
        EXPECT_EQ(0, status);
        EXPECT_GE(rcOprComplete(conn_, status < 0 ? status : portal->l1descInx), 0);
        std::free(portal);
    };
    through_portal(true);
    through_portal(false);
    EXPECT_EQ(sha256_of(src), sha256_of(back));
}

TEST_F(put_get, existing_local_file_needs_force)
{
    ASSERT_TRUE(connect());
    const std::string src = local("small");
    write_random_file(src, 100, 3);
    ASSERT_EQ(0, put(src, object("small")));
    object_request r(object("small"));
    EXPECT_EQ(OVERWRITE_WITHOUT_FORCE_FLAG, rcDataObjGet(conn_, &r.inp, const_cast<char*>(src.c_str())));
}

// A stored checksum that no longer matches the stored bytes is caught by
// the client's own check of the downloaded file.
TEST_F(put_get, checksum_mismatch_on_get)
{
    ASSERT_TRUE(connect());
    const int64_t size = single_buffer_limit + 777;
    const std::string src = local("sum");
    write_random_file(src, size, 21);
    {
        object_request r(object("sum"));
        r.with(FORCE_FLAG_KW).with(REG_CHKSUM_KW);
        ASSERT_EQ(0, rcDataObjPut(conn_, &r.inp, const_cast<char*>(src.c_str())));
    }
    // Flip one byte of the replica in the server's vault: the only file of
    // this size below the root.
    int flipped = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
        if (entry.is_regular_file() && static_cast<int64_t>(entry.file_size()) == size) {
            const int fd = open(entry.path().c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            unsigned char byte = 0;
            ASSERT_EQ(1, pread(fd, &byte, 1, 1000));
            byte ^= 0xff;
            ASSERT_EQ(1, pwrite(fd, &byte, 1, 1000));
            close(fd);
            ++flipped;
        }
    }
    ASSERT_EQ(1, flipped);
    object_request r(object("sum"));
    r.with(FORCE_FLAG_KW).with(VERIFY_CHKSUM_KW);
    const std::string back = local("sum-back");
    EXPECT_EQ(USER_CHKSUM_MISMATCH, rcDataObjGet(conn_, &r.inp, const_cast<char*>(back.c_str())));
}

// An upload and a download cut off by the server's fault switch resume from
// their restart files and end byte-identical to the source.
TEST_F(put_get, interrupted_transfers_resume_from_the_restart_file)
{
    const int64_t size = 160 * MiB + 99;
    ASSERT_TRUE(restart_server_with("TEVRAD_FAULT", "portal_stream_drop=36000000"));
    ASSERT_TRUE(connect());
    const std::string src = local("big");
    write_random_file(src, size, 31);
    const std::string restart_file = local("restart");
    use_restart_file(restart_file);

    ASSERT_LT(put(src, object("big"), 4), 0);
    FileRestartInfo* info = nullptr;
    ASSERT_GE(readLfRestartFile(const_cast<char*>(restart_file.c_str()), &info), 0);
    EXPECT_EQ(4, info->numSeg);
    EXPECT_EQ(size, info->fileSize);
    // Stream 0 serves 40 MiB in ranges of 16 MiB and drops at 36 MB. Only
    // stream 0 writes checkpoints, at the moment one of its ranges is
    // acknowledged, so the file holds 16 or 32 MiB for it depending on how
    // far the other streams had got; never bytes the server did not take.
    EXPECT_GE(info->dataSeg[0].len, 16 * MiB);
    EXPECT_LT(info->dataSeg[0].len, 36000000);
    // The failed call left the session usable or not; a fresh one resumes.
    disconnect();
    ASSERT_TRUE(connect());
    use_restart_file(restart_file);
    EXPECT_EQ(0, lfRestartPutWithInfo(conn_, info));
    std::free(info);
    EXPECT_EQ(sha256_of(src), sha256_of(replica_file(size))) << "resumed upload";

    // Download: the same fault cuts stream 0 of the get. The size comes
    // from the caller, as the download utility gives it.
    ASSERT_EQ(0, ::unlink(restart_file.c_str()));
    const std::string back = local("big-back");
    {
        object_request r(object("big"), 4);
        r.with(FORCE_FLAG_KW);
        r.inp.dataSize = size;
        ASSERT_LT(rcDataObjGet(conn_, &r.inp, const_cast<char*>(back.c_str())), 0);
    }
    info = nullptr;
    ASSERT_GE(readLfRestartFile(const_cast<char*>(restart_file.c_str()), &info), 0);
    EXPECT_EQ(back, info->fileName);
    disconnect();
    ASSERT_TRUE(connect());
    use_restart_file(restart_file);
    EXPECT_EQ(0, lfRestartGetWithInfo(conn_, info));
    std::free(info);
    // The download came from the resumed upload, so this checks both.
    EXPECT_EQ(sha256_of(src), sha256_of(back));
}

// A forced overwrite cut off by the fault switch leaves the old contents
// readable, even across a server restart; the resume continues the new
// bytes and replaces the old ones only when complete, so the object ends
// equal to the new file, not a mix of both.
TEST_F(put_get, interrupted_overwrite_resumes_without_mixing_old_and_new)
{
    const int64_t size = 80 * MiB + 99;
    ASSERT_TRUE(connect());
    const std::string old_src = local("old");
    write_random_file(old_src, size, 41);
    ASSERT_EQ(0, put(old_src, object("over"), 2));
    disconnect();

    // Stream 0 of 2 serves 40 MiB and drops at 36 MB, past the first
    // checkpoint at 32 MiB, so a restart file is always written.
    ASSERT_TRUE(restart_server_with("TEVRAD_FAULT", "portal_stream_drop=36000000"));
    ASSERT_TRUE(connect());
    const std::string src = local("new");
    write_random_file(src, size, 42);
    const std::string restart_file = local("over-restart");
    use_restart_file(restart_file);
    ASSERT_LT(put(src, object("over"), 2), 0);
    FileRestartInfo* info = nullptr;
    ASSERT_GE(readLfRestartFile(const_cast<char*>(restart_file.c_str()), &info), 0);
    EXPECT_EQ(2, info->numSeg);
    EXPECT_EQ(size, info->fileSize);
    EXPECT_GT(info->dataSeg[0].len + info->dataSeg[1].len, 0) << "the resume skips what was sent";
    disconnect();

    ASSERT_TRUE(restart_server_without_faults());
    ASSERT_TRUE(connect());
    const std::string back = local("over-back");
    ASSERT_EQ(0, get(object("over"), back, 2));
    EXPECT_EQ(sha256_of(old_src), sha256_of(back)) << "before the resume";

    use_restart_file(restart_file);
    EXPECT_EQ(0, lfRestartPutWithInfo(conn_, info));
    std::free(info);
    ASSERT_EQ(0, get(object("over"), back, 2));
    EXPECT_EQ(sha256_of(src), sha256_of(back)) << "after the resume";
}

// The server killed (kill -9) in the middle of a portal upload: what the
// client's restart file records as arrived the server has on disk and in
// its catalog, so the resume after the restart ends byte-exact, for a new
// object and for an overwrite (whose old contents stay readable meanwhile).
TEST_F(put_get, upload_resumes_byte_exact_after_the_server_was_killed)
{
    const int64_t size = 80 * MiB + 99;
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "new object");
        const std::string name = overwrite ? "killed-over" : "killed-new";
        const std::string old_src = local(name + "-old");
        if (overwrite) {
            ASSERT_TRUE(connect());
            write_random_file(old_src, 40 * MiB, 51);
            ASSERT_EQ(0, put(old_src, object(name), 2));
            disconnect();
        }
        // Stream 0 of 2 serves 40 MiB in ranges of 16 MiB; the server dies
        // at 36 MB of it, after its second range was acknowledged. The
        // client's restart file holds 16 or 32 MiB of it then, depending on
        // how far the other stream had got when stream 0 wrote it.
        ASSERT_TRUE(restart_server_with("TEVRAD_FAULT", "server_crash=36000000"));
        ASSERT_TRUE(connect());
        const std::string src = local(name);
        write_random_file(src, size, overwrite ? 53 : 52);
        const std::string restart_file = local(name + "-restart");
        use_restart_file(restart_file);
        ASSERT_LT(put(src, object(name), 2), 0);
        disconnect();
        FileRestartInfo* info = nullptr;
        ASSERT_GE(readLfRestartFile(const_cast<char*>(restart_file.c_str()), &info), 0);
        EXPECT_GE(info->dataSeg[0].len, 16 * MiB);
        EXPECT_LT(info->dataSeg[0].len, 36000000);

        ASSERT_TRUE(restart_server_without_faults());
        ASSERT_TRUE(connect());
        const std::string back = local(name + "-back");
        if (overwrite) {
            ASSERT_EQ(0, get(object(name), back, 2));
            EXPECT_EQ(sha256_of(old_src), sha256_of(back)) << "before the resume";
        }
        use_restart_file(restart_file);
        EXPECT_EQ(0, lfRestartPutWithInfo(conn_, info));
        std::free(info);
        ASSERT_EQ(0, get(object(name), back, 2));
        EXPECT_EQ(sha256_of(src), sha256_of(back)) << "after the resume";
        disconnect();
    }
}

} // namespace
