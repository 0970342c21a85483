// Moving file contents through tevrad: in the request, through portals
// (plain and encrypted), over the request connection, and what is left
// after transfers that fail or are cut by the fault switch.
#include <algorithm>
#include <cstdlib>

#include "transfer_fixture.hpp"

namespace {

using namespace tevra_test;

constexpr int64_t mib = 1024 * 1024;

// Starts a portal put or get; the reply's portal description or null.
const portalOprOut_t* start_portal(wire_client& c, int api, const std::string& path, int64_t size, int threads,
                                   std::initializer_list<std::pair<const char*, const char*>> keywords,
                                   wire_reply& reply, int& status) {
    object_request r(path, size, keywords);
    r.inp.numThreads = threads;
    status = c.call(api, &r.inp, "DataObjInp_PI", "PortalOprOut_PI", reply);
    return reply.as<portalOprOut_t>();
}

// Each stream's headers name one stretch in ranges of at most 16 MiB and
// end with the done header; together they cover the file once.
void expect_range_pattern(const portal_run& run, int64_t size) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const auto& stream : run.headers) {
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(stream.back().operation, 9999);
        for (size_t i = 0; i + 1 < stream.size(); ++i) {
            EXPECT_LE(stream[i].length, 16 * mib);
            if (i > 0) {
                EXPECT_EQ(stream[i].offset, stream[i - 1].offset + stream[i - 1].length) << "stretch is contiguous";
            }
            ranges.emplace_back(stream[i].offset, stream[i].length);
        }
    }
    std::sort(ranges.begin(), ranges.end());
    int64_t next = 0;
    for (const auto& [offset, length] : ranges) {
        EXPECT_EQ(offset, next);
        next = offset + length;
    }
    EXPECT_EQ(next, size);
}

TEST_F(transfer_test, small_object_travels_in_request_and_reply) {
    auto c = login();
    const std::string path = home_of() + "/small";
    const std::string bytes = pattern(100000, 1);

    ASSERT_EQ(put_included(*c, path, bytes, {{"regChksum", ""}}), 0);
    rodsObjStat_t st{};
    ASSERT_EQ(stat(*c, path, &st), 0);
    EXPECT_EQ(st.objType, 1);
    EXPECT_EQ(st.objSize, 100000);
    EXPECT_EQ(std::string(st.chksum), sha256_text(bytes));

    std::string got;
    std::string checksum;
    ASSERT_EQ(get_included(*c, path, got, &checksum), 0);
    EXPECT_TRUE(got == bytes);
    EXPECT_EQ(checksum, sha256_text(bytes)) << "get carries the stored checksum";

    // Overwriting needs forceFlag; the refused attempt changes nothing.
    const std::string newer = pattern(5000, 2);
    EXPECT_EQ(put_included(*c, path, newer), OVERWRITE_WITHOUT_FORCE_FLAG);
    ASSERT_EQ(get_included(*c, path, got), 0);
    EXPECT_TRUE(got == bytes);
    ASSERT_EQ(put_included(*c, path, newer, {{"forceFlag", ""}}), 0);
    ASSERT_EQ(get_included(*c, path, got, &checksum), 0);
    EXPECT_TRUE(got == newer);
    EXPECT_EQ(checksum, "") << "a checksum of old contents is not kept";

    // An empty object is a good object of size 0.
    ASSERT_EQ(put_included(*c, home_of() + "/empty", ""), 0);
    ASSERT_EQ(get_included(*c, home_of() + "/empty", got), 0);
    EXPECT_TRUE(got.empty());
}

TEST_F(transfer_test, included_upload_that_does_not_check_out_leaves_no_good_replica) {
    auto c = login();
    const std::string bytes = pattern(4096, 3);
    struct bad_case {
        const char* name;
        int64_t announced;
        const char* verify;
        int expected;
        bool object_remains; // as a stale replica
    };
    const bad_case cases[] = {
        {"fewer bytes than announced", 8192, nullptr, SYS_COPY_LEN_ERR, false},
        {"more bytes than announced", 100, nullptr, SYS_COPY_LEN_ERR, false},
        {"checksum mismatch", 4096, "sha2:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", USER_CHKSUM_MISMATCH, true},
    };
    for (const bad_case& bc : cases) {
        SCOPED_TRACE(bc.name);
        const std::string path = home_of() + "/bad_" + std::to_string(&bc - cases);
        object_request r(path, bc.announced, {{"dataIncluded", ""}});
        if (bc.verify != nullptr) {
            addKeyVal(&r.inp.condInput, "verifyChksum", bc.verify);
        }
        wire_reply reply;
        EXPECT_EQ(call_with_stream(c->fd(), XML_PROT, 606, &r.inp, "DataObjInp_PI", bytes, "PortalOprOut_PI", reply),
                  bc.expected);
        std::string got;
        EXPECT_LT(get_included(*c, path, got), 0) << "no good replica to read";
        EXPECT_EQ(stat(*c, path) == 0, bc.object_remains);
    }
    // The right checksum passes and is kept.
    ASSERT_EQ(put_included(*c, home_of() + "/verified", bytes, {{"verifyChksum", sha256_text(bytes).c_str()}}), 0);
    std::string checksum;
    std::string got;
    ASSERT_EQ(get_included(*c, home_of() + "/verified", got, &checksum), 0);
    EXPECT_EQ(checksum, sha256_text(bytes));
}

TEST_F(transfer_test, portal_moves_large_object_in_ranges_over_several_streams) {
    auto c = login();
    const std::string path = home_of() + "/large";
    std::string source = pattern(40 * mib + 123, 4);
    const int64_t size = static_cast<int64_t>(source.size());

    wire_reply reply;
    int status = 0;
    const portalOprOut_t* portal = start_portal(*c, 606, path, size, 2, {{"regChksum", ""}}, reply, status);
    ASSERT_NE(portal, nullptr);
    ASSERT_GE(status, 3);
    EXPECT_EQ(portal->numThreads, 2);
    EXPECT_EQ(portal->l1descInx, status);
    EXPECT_STREQ(portal->portList.hostAddr, "127.0.0.1");
    portal_run put = run_portal(*portal, true, source);
    EXPECT_EQ(put.status, std::vector<int>(2, 0));
    expect_range_pattern(put, size);
    EXPECT_GT(put.headers[0].size(), 2u) << "a 20 MiB stretch takes two ranges";
    ASSERT_EQ(complete(*c, portal->l1descInx), 0);

    // Asking for more streams than the size allows gets fewer.
    portal = start_portal(*c, 608, path, 0, 64, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    ASSERT_GE(status, 3);
    EXPECT_EQ(portal->numThreads, 5) << "at least 8 MiB per stream";
    EXPECT_EQ(std::string(portal->chksum), sha256_text(source));
    std::string target(source.size(), '\0');
    portal_run get = run_portal(*portal, false, target);
    EXPECT_EQ(get.status, std::vector<int>(5, 0));
    expect_range_pattern(get, size);
    EXPECT_EQ(complete(*c, portal->l1descInx), 0);
    EXPECT_TRUE(target == source);
}

TEST_F(transfer_test, portal_streams_are_encrypted_with_the_shared_secret) {
    const std::string hex = random_text(128);
    ::setenv("TEVRAD_TEST_PORTAL_SECRET", hex.c_str(), 1);
    ASSERT_TRUE(restart_server());
    std::vector<unsigned char> secret;
    for (size_t i = 0; i < hex.size(); i += 2) {
        secret.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    auto c = login();
    const std::string path = home_of() + "/secret";
    std::string source = pattern(33 * mib + 1, 5);
    wire_reply reply;
    int status = 0;
    const portalOprOut_t* portal =
        start_portal(*c, 606, path, static_cast<int64_t>(source.size()), 0, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    EXPECT_EQ(portal->numThreads, 4) << "server default";
    EXPECT_EQ(run_portal(*portal, true, source, secret).status, std::vector<int>(4, 0));
    ASSERT_EQ(complete(*c, portal->l1descInx), 0);

    portal = start_portal(*c, 608, path, 0, 3, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    std::string target(source.size(), '\0');
    EXPECT_EQ(run_portal(*portal, false, target, secret).status, std::vector<int>(3, 0));
    EXPECT_EQ(complete(*c, portal->l1descInx), 0);
    EXPECT_TRUE(target == source);

    // A client that sends plain bytes to an encrypted portal fails, and the
    // replica it overwrote stays as it was.
    std::string other = pattern(source.size(), 6);
    portal = start_portal(*c, 606, path, static_cast<int64_t>(other.size()), 2, {{"forceFlag", ""}}, reply, status);
    ASSERT_NE(portal, nullptr);
    run_portal(*portal, true, other);
    EXPECT_LT(complete(*c, portal->l1descInx), 0);
    portal = start_portal(*c, 608, path, 0, 2, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    std::fill(target.begin(), target.end(), '\0');
    run_portal(*portal, false, target, secret);
    EXPECT_EQ(complete(*c, portal->l1descInx), 0);
    EXPECT_TRUE(target == source);
}

TEST_F(transfer_test, short_portal_upload_never_leaves_a_good_replica) {
    auto c = login();
    std::string source = pattern(40 * mib, 7);
    const int64_t size = static_cast<int64_t>(source.size());

    // A new object: the replica stays, stale, with no checksum.
    const std::string fresh = home_of() + "/fresh";
    wire_reply reply;
    int status = 0;
    const portalOprOut_t* portal = start_portal(*c, 606, fresh, size, 2, {{"regChksum", ""}}, reply, status);
    ASSERT_NE(portal, nullptr);
    portal_run run = run_portal(*portal, true, source, {}, 3 * mib);
    EXPECT_LT(run.status[0], 0);
    wire_reply done;
    EXPECT_EQ(complete(*c, portal->l1descInx, &done), SYS_COPY_LEN_ERR);
    EXPECT_FALSE(done.errors.empty());
    rodsObjStat_t st{};
    ASSERT_EQ(stat(*c, fresh, &st), 0);
    EXPECT_STREQ(st.chksum, "");
    std::string got;
    EXPECT_EQ(get_included(*c, fresh, got), SYS_NOT_ALLOWED);

    // An overwrite: the previous good contents survive.
    const std::string kept = home_of() + "/kept";
    const std::string old_bytes = pattern(1000, 8);
    ASSERT_EQ(put_included(*c, kept, old_bytes), 0);
    portal = start_portal(*c, 606, kept, size, 2, {{"forceFlag", ""}}, reply, status);
    ASSERT_NE(portal, nullptr);
    run_portal(*portal, true, source, {}, mib);
    EXPECT_LT(complete(*c, -27000), 0) << "the client reports its failure";
    ASSERT_EQ(get_included(*c, kept, got), 0);
    EXPECT_TRUE(got == old_bytes);
}

TEST_F(transfer_test, request_connection_path_and_resume_of_an_interrupted_upload) {
    ::setenv("TEVRAD_PORTAL_THREADS", "0", 1);
    ASSERT_TRUE(restart_server());
    auto c = login();
    const std::string path = home_of() + "/single";
    std::string source = pattern(33 * mib + 5, 9);
    const int64_t size = static_cast<int64_t>(source.size());

    auto write_range = [&](int descriptor, int64_t from, int64_t to) {
        for (int64_t at = from; at < to; at += 4 * mib) {
            openedDataObjInp_t w{};
            w.l1descInx = descriptor;
            w.len = static_cast<int>(std::min<int64_t>(4 * mib, to - at));
            wire_reply reply;
            ASSERT_EQ(call_with_stream(c->fd(), XML_PROT, 676, &w, "OpenedDataObjInp_PI",
                                       source.substr(static_cast<size_t>(at), static_cast<size_t>(w.len)), nullptr,
                                       reply),
                      w.len);
        }
    };

    // The upload stops after 8 MiB.
    wire_reply reply;
    int status = 0;
    const portalOprOut_t* portal = start_portal(*c, 606, path, size, 4, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    EXPECT_EQ(portal->numThreads, 0);
    ASSERT_GE(portal->l1descInx, 3);
    write_range(portal->l1descInx, 0, 8 * mib);
    EXPECT_EQ(complete(*c, -27000), -27000);
    std::string got;
    EXPECT_EQ(get_included(*c, path, got), SYS_NOT_ALLOWED);

    // Resume: open for writing in place, skip what is there, send the rest.
    {
        object_request open_req(path, 0, {{"forceFlag", ""}});
        open_req.inp.openFlags = 1;
        wire_reply opened;
        const int d = c->call(602, &open_req.inp, "DataObjInp_PI", nullptr, opened);
        ASSERT_GE(d, 3);
        openedDataObjInp_t seek{};
        seek.l1descInx = d;
        seek.offset = 8 * mib;
        seek.whence = SEEK_SET;
        wire_reply sought;
        ASSERT_EQ(c->call(674, &seek, "OpenedDataObjInp_PI", "fileLseekOut_PI", sought), 0);
        ASSERT_NE(sought.as<fileLseekOut_t>(), nullptr);
        EXPECT_EQ(sought.as<fileLseekOut_t>()->offset, 8 * mib);
        write_range(d, 8 * mib, size);
        openedDataObjInp_t close_req{};
        close_req.l1descInx = d;
        wire_reply closed;
        ASSERT_EQ(c->call(673, &close_req, "OpenedDataObjInp_PI", nullptr, closed), 0);
    }

    // Download over the request connection.
    portal = start_portal(*c, 608, path, 0, 0, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    EXPECT_EQ(portal->numThreads, 0);
    EXPECT_EQ(status, portal->l1descInx);
    std::string target;
    for (;;) {
        openedDataObjInp_t r{};
        r.l1descInx = portal->l1descInx;
        r.len = 4 * mib;
        wire_reply chunk;
        const int n = c->call(675, &r, "OpenedDataObjInp_PI", nullptr, chunk);
        ASSERT_GE(n, 0);
        if (n == 0) {
            break;
        }
        target += chunk.stream;
    }
    EXPECT_EQ(complete(*c, portal->l1descInx), 0);
    EXPECT_TRUE(target == source);
}

TEST_F(transfer_test, fault_switch_drops_a_stream) {
    ::setenv("TEVRAD_FAULT", "portal_stream_drop=1048576", 1);
    ASSERT_TRUE(restart_server());
    auto c = login();
    std::string source = pattern(40 * mib, 10);
    wire_reply reply;
    int status = 0;
    const portalOprOut_t* portal =
        start_portal(*c, 606, home_of() + "/dropped", static_cast<int64_t>(source.size()), 2, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    const portal_run run = run_portal(*portal, true, source);
    EXPECT_LT(run.status[0], 0);
    EXPECT_EQ(run.status[1], 0);
    EXPECT_LT(complete(*c, portal->l1descInx), 0);
    std::string got;
    EXPECT_EQ(get_included(*c, home_of() + "/dropped", got), SYS_NOT_ALLOWED);
}

TEST_F(transfer_test, fault_switch_drops_the_connection) {
    ::setenv("TEVRAD_FAULT", "connection_drop=2097152", 1);
    ASSERT_TRUE(restart_server());
    auto c = login();
    std::string source = pattern(40 * mib, 11);
    wire_reply reply;
    int status = 0;
    const portalOprOut_t* portal =
        start_portal(*c, 606, home_of() + "/cut", static_cast<int64_t>(source.size()), 2, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    const portal_run run = run_portal(*portal, true, source);
    EXPECT_TRUE(run.status[0] < 0 || run.status[1] < 0);
    EXPECT_TRUE(peer_closed(c->fd()));

    auto again = login();
    rodsObjStat_t st{};
    ASSERT_EQ(stat(*again, home_of() + "/cut", &st), 0);
    std::string got;
    EXPECT_EQ(get_included(*again, home_of() + "/cut", got), SYS_NOT_ALLOWED);
}

TEST_F(transfer_test, malformed_settings_refuse_transfers) {
    ::setenv("TEVRAD_FAULT", "portal_stream_drop=12k", 1);
    ASSERT_TRUE(restart_server());
    auto c = login();
    wire_reply reply;
    EXPECT_EQ(put_included(*c, home_of() + "/x", "abc", {}, &reply), SYS_INVALID_INPUT_PARAM);
    EXPECT_TRUE(reply.error_mentions("TEVRAD_FAULT"));
}

} // namespace
