// Uploads and downloads through rcDataObjPut and rcDataObjGet against
// tevrad: in the request, over portal streams, encrypted, interrupted and
// resumed. Files are compared by checksum, never loaded whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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

#include "client_fixture.hpp"

namespace {

using tevra_test::MiB;
using tevra_test::object_request;
using tevra_test::sha256_of;
using tevra_test::write_random_file;

constexpr int64_t single_buffer_limit = 32 * MiB; // the client's default

class put_get : public tevra_test::client_fixture {
  protected:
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
};

// Around the single-buffer limit and the restart threshold. Up to the limit
// the file travels in the request (no streams, "dataIncluded" set or kept);
// one byte more goes through a portal, and a "dataIncluded" the caller set
// is removed.
TEST_F(put_get, sizes_round_trip_byte_exact)
{
    ASSERT_TRUE(connect());
    struct size_case {
        int64_t size;
        bool caller_says_included;
        bool in_request;
    };
    const size_case cases[] = {{0, false, true},
                               {1, false, true},
                               {single_buffer_limit, false, true},
                               {single_buffer_limit, true, true},
                               {single_buffer_limit + 1, false, false},
                               {single_buffer_limit + 1, true, false},
                               {64 * MiB, false, false},
                               {64 * MiB + 1, false, false}};
    uint64_t seed = 1;
    for (const size_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.caller_says_included ? " with dataIncluded" : ""));
        const std::string src = local("src-" + std::to_string(seed));
        const std::string back = local("back-" + std::to_string(seed));
        write_random_file(src, c.size, seed);
        const std::string obj = object("f" + std::to_string(seed));
        object_request r(obj);
        r.with(FORCE_FLAG_KW);
        if (c.caller_says_included) {
            r.with(DATA_INCLUDED_KW);
        }
        ASSERT_EQ(0, rcDataObjPut(conn_, &r.inp, const_cast<char*>(src.c_str())));
        EXPECT_EQ(c.in_request, getValByKey(&r.inp.condInput, DATA_INCLUDED_KW) != nullptr);
        EXPECT_EQ(c.in_request ? 0 : 4, conn_->transStat.numThreads) << "put";
        ASSERT_EQ(0, get(obj, back));
        EXPECT_EQ(c.in_request ? 0 : 4, conn_->transStat.numThreads) << "get";
        EXPECT_EQ(sha256_of(src), sha256_of(back));
        std::filesystem::remove(src);
        std::filesystem::remove(back);
        ++seed;
    }
}

// The checksum call hands the caller the checksum text through a plain
// text pointer.
TEST_F(put_get, checksum_call_returns_the_text)
{
    ASSERT_TRUE(connect());
    const std::string src = local("summed");
    write_random_file(src, 1000, 77);
    ASSERT_EQ(0, put(src, object("summed")));
    object_request r(object("summed"));
    char* checksum = nullptr;
    ASSERT_EQ(0, rcDataObjChksum(conn_, &r.inp, &checksum));
    ASSERT_NE(nullptr, checksum);
    EXPECT_EQ(sha256_of(src), checksum);
    std::free(checksum);
}

// The records of general update and collection reading pack and unpack;
// tevrad answers both calls with a clear "not served".
TEST_F(put_get, general_update_and_read_collection_are_not_served)
{
    ASSERT_TRUE(connect());
    generalUpdateInp_t update{};
    update.type = GENERAL_UPDATE_DELETE;
    int handle = 1;
    collEnt_t* entry = nullptr;
    const std::function<int()> calls[] = {
        [&] { return rcGeneralUpdate(conn_, &update); },
        [&] { return rcReadCollection(conn_, &handle, &entry); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(SYS_UNMATCHED_API_NUM, call());
        ASSERT_NE(nullptr, conn_->rError);
        ASSERT_EQ(1, conn_->rError->len);
        EXPECT_NE(nullptr, std::strstr(conn_->rError->errMsg[0]->msg, "is not served by this server"));
    }
    EXPECT_EQ(nullptr, entry);
}

// A get to "-" writes the bytes, in order, to standard output at any size
// and never makes a file named "-": the server serves it with one stream,
// or over the request connection when it offers no portals.
TEST_F(put_get, get_to_standard_output_of_any_size)
{
    ASSERT_TRUE(connect());
    const int64_t size = single_buffer_limit + 3 * MiB + 5;
    const std::string src = local("to-stdout");
    write_random_file(src, size, 88);
    ASSERT_EQ(0, put(src, object("to-stdout"), 4));
    const std::string expected = sha256_of(src);
    char dash[] = "-";
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(work_); // where a file named "-" would appear
    struct stdout_case {
        const char* what;
        const char* portal_threads; // null: the server's default
        int threads;                // streams the get used
    };
    for (const stdout_case& c : {stdout_case{"portal", nullptr, 1}, stdout_case{"request connection", "0", 0}}) {
        SCOPED_TRACE(c.what);
        if (c.portal_threads) {
            disconnect();
            ASSERT_TRUE(restart_server_with("TEVRAD_PORTAL_THREADS", c.portal_threads));
            ASSERT_TRUE(connect());
        }
        const std::string captured = local(std::string("stdout-") + (c.portal_threads ? "0" : "default"));
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        const int out = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        ::dup2(out, STDOUT_FILENO);
        ::close(out);
        object_request r(object("to-stdout"));
        const int status = rcDataObjGet(conn_, &r.inp, dash);
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        EXPECT_EQ(0, status);
        EXPECT_EQ(c.threads, conn_->transStat.numThreads);
        EXPECT_EQ(expected, sha256_of(captured));
        EXPECT_FALSE(std::filesystem::exists(local("-")));
    }
    std::filesystem::current_path(cwd);
}

// A small download after a failed large transfer (same connection) leaves
// the large one's restart record and file alone; a transfer clears only its
// own.
TEST_F(put_get, small_transfer_clears_only_its_own_restart_record)
{
    ASSERT_TRUE(connect());
    const std::string small_file = local("small-one");
    write_random_file(small_file, 1000, 90);
    ASSERT_EQ(0, put(small_file, object("small-one")));
    const std::string restart_file = local("restart-of-big");
    struct clear_case {
        const char* what;
        std::string obj;        // the small put's object
        std::string recorded;   // the object the restart record names
        bool cleared;
    };
    const clear_case cases[] = {
        {"another object", object("small-one"), object("big-one"), false},
        {"its own object", object("small-one"), object("small-one"), true},
    };
    for (const clear_case& c : cases) {
        SCOPED_TRACE(c.what);
        use_restart_file(restart_file);
        FileRestartInfo& info = conn_->fileRestart.info;
        info = FileRestartInfo{};
        std::snprintf(info.fileName, sizeof info.fileName, "%s", small_file.c_str());
        std::snprintf(info.objPath, sizeof info.objPath, "%s", c.recorded.c_str());
        info.numSeg = 2;
        info.fileSize = 100 * MiB;
        ASSERT_GT(writeLfRestartFile(conn_->fileRestart.infoFile, &info), 0);
        ASSERT_EQ(0, get(c.obj, small_file));
        EXPECT_EQ(c.cleared, !std::filesystem::exists(restart_file));
        EXPECT_EQ(c.cleared ? 0 : 2, info.numSeg);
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
