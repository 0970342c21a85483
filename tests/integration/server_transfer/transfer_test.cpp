// Moving file contents through tevrad: in the request, through portals
// (plain and encrypted), over the request connection, and what is left
// after transfers that fail or are cut by the fault switch.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <fcntl.h>

#include "transfer_fixture.hpp"

namespace {

using namespace tevra_test;

constexpr int64_t mib = 1024 * 1024;

// The bytes that hex (an even count of hex digits) stands for.
std::vector<unsigned char> bytes_of_hex(const std::string& hex) {
    // Each pair of digits makes one byte, so "0aff" gives {0x0a, 0xff}; a trailing odd digit is
    // ignored and a non-hex pair makes stoi throw.
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Each stream's headers name one stretch in ranges of at most 64 MiB and
// end with the done header; together they cover the file once.
void expect_range_pattern(const portal_run& run, int64_t size) {
    // The (offset, length) of every data header from all streams, gathered to check coverage once
    // sorted.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const auto& stream : run.headers) {
        // An ASSERT here only returns from this helper; the calling test carries on and fails on
        // the recorded error.
        ASSERT_FALSE(stream.empty());
        // The last header of each stream must carry operation 9999, and the data headers are those
        // before it.
        EXPECT_EQ(stream.back().operation, 9999);
        for (size_t i = 0; i + 1 < stream.size(); ++i) {
            EXPECT_LE(stream[i].length, 64 * mib);
            if (i > 0) {
                EXPECT_EQ(stream[i].offset, stream[i - 1].offset + stream[i - 1].length) << "stretch is contiguous";
            }
            ranges.emplace_back(stream[i].offset, stream[i].length);
        }
    }
    // Sorted by offset, the ranges must follow each other with no gap and no overlap: the first
    // starts at 0, each next one where the one before ended, and the last ends at size.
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

    ASSERT_EQ(put_included(*c, path, bytes, {{REG_CHKSUM_KW, ""}}), 0);
    grixObjStat_t st{};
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
    ASSERT_EQ(put_included(*c, path, newer, {{FORCE_FLAG_KW, ""}}), 0);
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
        // The index from the pointer difference gives each case its own path, bad_0 to bad_2.
        const std::string path = home_of() + "/bad_" + std::to_string(&bc - cases);
        // Built by hand because announced must differ from the 4096 bytes sent, which put_included
        // does not allow.
        object_request r(path, bc.announced, {{DATA_INCLUDED_KW, ""}});
        if (bc.verify != nullptr) {
            addKeyVal(&r.inp.condInput, VERIFY_CHKSUM_KW, bc.verify);
        }
        wire_reply reply;
        // The bytes are always the same 4096; only the announced size and the checksum to verify
        // change between cases.
        EXPECT_EQ(c->call(606, &r.inp, "DataObjInp_PI", "PortalOprOut_PI", reply, GrixPackTable, bytes), bc.expected);
        std::string got;
        EXPECT_LT(get_included(*c, path, got), 0) << "no good replica to read";
        // Only the checksum mismatch leaves an object that stat finds; the two length errors leave
        // none.
        EXPECT_EQ(stat(*c, path) == 0, bc.object_remains);
    }
    // The right checksum passes and is kept.
    ASSERT_EQ(put_included(*c, home_of() + "/verified", bytes, {{VERIFY_CHKSUM_KW, sha256_text(bytes).c_str()}}), 0);
    std::string checksum;
    std::string got;
    ASSERT_EQ(get_included(*c, home_of() + "/verified", got, &checksum), 0);
    EXPECT_EQ(checksum, sha256_text(bytes));
}

TEST_F(transfer_test, portal_moves_large_object_in_ranges_over_several_streams) {
    auto c = login();
    const std::string path = home_of() + "/large";
    // The 123 extra bytes make the last range shorter than the others.
    std::string source = pattern(40 * mib + 123, 4);
    const int64_t size = static_cast<int64_t>(source.size());

    wire_reply reply;
    int status = 0;
    // Two streams with checksum registration; status is the descriptor, which the portal's
    // l1descInx must match.
    const portalOprOut_t* portal = start_portal(*c, 606, path, size, 2, {{REG_CHKSUM_KW, ""}}, reply, status);
    ASSERT_NE(portal, nullptr);
    ASSERT_GE(status, 3);
    EXPECT_EQ(portal->numThreads, 2);
    EXPECT_EQ(portal->l1descInx, status);
    EXPECT_STREQ(portal->portList.hostAddr, "127.0.0.1");
    portal_run put = run_portal(*portal, true, source);
    EXPECT_EQ(put.status, std::vector<int>(2, 0));
    expect_range_pattern(put, size);
    // The headers include the closing one, so more than two means stream 0 sent at least two data
    // ranges.
    EXPECT_GT(put.headers[0].size(), 2u) << "a 20 MiB stretch takes two ranges";
    ASSERT_EQ(complete(*c, portal->l1descInx), 0);

    // Asking for more streams than the size allows gets fewer.
    portal = start_portal(*c, 608, path, 0, 64, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    ASSERT_GE(status, 3);
    // 64 streams are asked for, but 40 MiB + 123 holds only five whole 8 MiB shares, so five
    // streams are given.
    EXPECT_EQ(portal->numThreads, 5) << "at least 8 MiB per stream";
    // The checksum registered by the put comes back with the get's portal.
    EXPECT_EQ(std::string(portal->chksum), sha256_text(source));
    std::string target(source.size(), '\0');
    portal_run get = run_portal(*portal, false, target);
    EXPECT_EQ(get.status, std::vector<int>(5, 0));
    expect_range_pattern(get, size);
    EXPECT_EQ(complete(*c, portal->l1descInx), 0);
    EXPECT_TRUE(target == source);
}

TEST_F(transfer_test, portal_streams_are_encrypted_with_the_shared_secret) {
    // The server is restarted so it takes the secret; the client uses the same hex text turned
    // into bytes.
    const std::string hex = random_text(128);
    ::setenv("TEVRAD_TEST_PORTAL_SECRET", hex.c_str(), 1);
    ASSERT_TRUE(restart_server());
    const std::vector<unsigned char> secret = bytes_of_hex(hex);
    auto c = login();
    const std::string path = home_of() + "/secret";
    std::string source = pattern(33 * mib + 1, 5);
    wire_reply reply;
    int status = 0;
    const portalOprOut_t* portal = nullptr;
    std::string target(source.size(), '\0');
    // A sender may cut its stream into chunks of any size up to the
    // server's bound: smaller and larger ones than the server's own buffer
    // arrive byte-exact. The last put stays for the cases below.
    struct chunk_case {
        int streams; // 0: the server default, 4
        int64_t chunk;
    };
    // Two one-stream puts with chunks of 64 KiB + 1 and 9 MiB + 5, then the server's default
    // stream count with 4 MiB chunks; each is read back with three streams.
    for (const chunk_case& k : {chunk_case{1, 64 * 1024 + 1}, chunk_case{1, 9 * mib + 5}, chunk_case{0, 4 * mib}}) {
        SCOPED_TRACE("chunk " + std::to_string(k.chunk));
        portal = start_portal(*c, 606, path, static_cast<int64_t>(source.size()), k.streams, {{FORCE_FLAG_KW, ""}},
                              reply, status);
        ASSERT_NE(portal, nullptr);
        const int streams = k.streams == 0 ? 4 : k.streams;
        EXPECT_EQ(portal->numThreads, streams);
        EXPECT_EQ(run_portal(*portal, true, source, secret, -1, k.chunk).status, std::vector<int>(streams, 0));
        ASSERT_EQ(complete(*c, portal->l1descInx), 0);

        portal = start_portal(*c, 608, path, 0, 3, {}, reply, status);
        ASSERT_NE(portal, nullptr);
        // target is zeroed before each get so that bytes left from the previous round can't hide a
        // range the get failed to fill.
        std::fill(target.begin(), target.end(), '\0');
        EXPECT_EQ(run_portal(*portal, false, target, secret).status, std::vector<int>(3, 0));
        EXPECT_EQ(complete(*c, portal->l1descInx), 0);
        EXPECT_TRUE(target == source);
    }

    // A client that sends plain bytes to an encrypted portal fails, and the
    // replica it overwrote stays as it was.
    std::string other = pattern(source.size(), 6);
    portal = start_portal(*c, 606, path, static_cast<int64_t>(other.size()), 2, {{FORCE_FLAG_KW, ""}}, reply, status);
    ASSERT_NE(portal, nullptr);
    // The put's stream statuses are not checked; complete is where the failure must show.
    run_portal(*portal, true, other);
    EXPECT_LT(complete(*c, portal->l1descInx), 0);
    portal = start_portal(*c, 608, path, 0, 2, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    std::fill(target.begin(), target.end(), '\0');
    // This get uses the secret and must return the last good put from the loop, not the plain
    // bytes.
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
    const portalOprOut_t* portal = start_portal(*c, 606, fresh, size, 2, {{REG_CHKSUM_KW, ""}}, reply, status);
    ASSERT_NE(portal, nullptr);
    // With no secret and a stop at 3 MiB, stream 0 gives up early; stream 1's result is not
    // checked.
    portal_run run = run_portal(*portal, true, source, {}, 3 * mib);
    EXPECT_LT(run.status[0], 0);
    wire_reply done;
    // complete with the descriptor reports the shortfall as SYS_COPY_LEN_ERR and carries error
    // text.
    EXPECT_EQ(complete(*c, portal->l1descInx, &done), SYS_COPY_LEN_ERR);
    EXPECT_FALSE(done.errors.empty());
    grixObjStat_t st{};
    ASSERT_EQ(stat(*c, fresh, &st), 0);
    // The object exists but has no checksum although REG_CHKSUM_KW was asked for, and reading it
    // is refused.
    EXPECT_STREQ(st.chksum, "");
    std::string got;
    EXPECT_EQ(get_included(*c, fresh, got), SYS_NOT_ALLOWED);

    // An overwrite: the previous good contents survive.
    const std::string kept = home_of() + "/kept";
    const std::string old_bytes = pattern(1000, 8);
    ASSERT_EQ(put_included(*c, kept, old_bytes), 0);
    portal = start_portal(*c, 606, kept, size, 2, {{FORCE_FLAG_KW, ""}}, reply, status);
    ASSERT_NE(portal, nullptr);
    // The result of this upload cut at 1 MiB is not checked; what matters is that the old 1000
    // bytes still come back.
    run_portal(*portal, true, source, {}, mib);
    EXPECT_LT(complete(*c, -27000), 0) << "the client reports its failure";
    ASSERT_EQ(get_included(*c, kept, got), 0);
    EXPECT_TRUE(got == old_bytes);
}

TEST_F(transfer_test, request_connection_path_and_resume_of_an_interrupted_upload) {
    ::setenv("TEVRAD_PORTAL_THREADS", "0", 1);
    // With portal threads set to 0 the server hands out no streams even though four are asked for,
    // so all bytes go over the request connection.
    ASSERT_TRUE(restart_server());
    auto c = login();
    const std::string path = home_of() + "/single";
    std::string source = pattern(33 * mib + 5, 9);
    const int64_t size = static_cast<int64_t>(source.size());

    // The upload stops after 8 MiB.
    wire_reply reply;
    int status = 0;
    const portalOprOut_t* portal = start_portal(*c, 606, path, size, 4, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    EXPECT_EQ(portal->numThreads, 0);
    ASSERT_GE(portal->l1descInx, 3);
    // Two 4 MiB writes on the upload's own descriptor; complete is then given a failure status,
    // which it returns as the call's status.
    ASSERT_EQ(write_object(*c, portal->l1descInx, source, 0, 8 * mib), 0);
    EXPECT_EQ(complete(*c, -27000), -27000);
    std::string got;
    // The 8 MiB written don't make a good replica: reading is refused.
    EXPECT_EQ(get_included(*c, path, got), SYS_NOT_ALLOWED);

    // Resume: open for writing in place, skip what is there, send the rest.
    {
        const int d = open_object(*c, path, O_WRONLY);
        ASSERT_GE(d, 3);
        // The seek skips the 8 MiB already stored; the remaining 25 MiB + 5 goes in seven writes.
        EXPECT_EQ(seek_object(*c, d, 8 * mib), 8 * mib);
        ASSERT_EQ(write_object(*c, d, source, 8 * mib, size), 0);
        ASSERT_EQ(close_object(*c, d), 0);
    }

    // Download over the request connection.
    portal = start_portal(*c, 608, path, 0, 0, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    EXPECT_EQ(portal->numThreads, 0);
    EXPECT_EQ(status, portal->l1descInx);
    std::string target;
    // Reads of 4 MiB until one returns 0: for 33 MiB + 5 that is eight full reads, one of 1 MiB +
    // 5, then the empty one; a negative status ends the test.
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
    // The download's descriptor is handed to complete to end it.
    EXPECT_EQ(complete(*c, portal->l1descInx), 0);
    EXPECT_TRUE(target == source);
}

// A write in place works on a copy: other readers see the old contents
// until the close, and a close that leaves bytes unwritten changes nothing.
TEST_F(transfer_test, writes_in_place_replace_the_good_replica_only_at_a_complete_close) {
    auto c = login();
    auto reader = login();
    const std::string path = home_of() + "/in_place";
    const std::string old_bytes = pattern(1000, 13);
    ASSERT_EQ(put_included(*c, path, old_bytes), 0);
    std::string got;

    // Patch bytes 100 to 150.
    const std::string patch = pattern(1000, 14);
    int d = open_object(*c, path, O_WRONLY);
    ASSERT_GE(d, 3);
    ASSERT_EQ(seek_object(*c, d, 100), 100);
    // Bytes 100 to 150 of patch, fifty of them, go in one call at offset 100.
    ASSERT_EQ(write_object(*c, d, patch, 100, 150), 0);
    ASSERT_EQ(get_included(*reader, path, got), 0);
    EXPECT_TRUE(got == old_bytes) << "the open write is not visible";
    ASSERT_EQ(close_object(*c, d), 0);
    std::string expected = old_bytes;
    // The expected contents: the old bytes with 50 bytes from patch at offset 100.
    expected.replace(100, 50, patch.substr(100, 50));
    ASSERT_EQ(get_included(*reader, path, got), 0);
    EXPECT_TRUE(got == expected);

    // Emptied, then written from offset 10 on: the first 10 bytes were never
    // sent, so the close fails and the patched contents stay.
    d = open_object(*c, path, O_WRONLY | O_TRUNC);
    ASSERT_GE(d, 3);
    ASSERT_EQ(seek_object(*c, d, 10), 10);
    ASSERT_EQ(write_object(*c, d, patch, 10, 1000), 0);
    wire_reply closed;
    // The close fails with SYS_COPY_LEN_ERR and error text, and the reader still sees the patched
    // contents.
    EXPECT_EQ(close_object(*c, d, &closed), SYS_COPY_LEN_ERR);
    EXPECT_TRUE(closed.error_mentions("never all written"));
    ASSERT_EQ(get_included(*reader, path, got), 0);
    EXPECT_TRUE(got == expected);
}

// An interrupted forced overwrite keeps its bytes beside the good replica;
// a later write in place continues them, and only a complete one replaces
// the old contents. What the server never received cannot be skipped.
TEST_F(transfer_test, interrupted_overwrite_is_continued_beside_the_old_contents) {
    auto c = login();
    const std::string path = home_of() + "/overwritten";
    const std::string old_bytes = pattern(3000, 15);
    ASSERT_EQ(put_included(*c, path, old_bytes), 0);
    std::string source = pattern(24 * mib + 7, 16);
    const int64_t size = static_cast<int64_t>(source.size());

    // Stream 0 gives up after 9 MiB of its 12; stream 1 completes. The
    // server keeps what it wrote to the file, which may be less than what
    // was sent.
    wire_reply reply;
    int status = 0;
    const portalOprOut_t* portal = start_portal(*c, 606, path, size, 2, {{FORCE_FLAG_KW, ""}}, reply, status);
    ASSERT_NE(portal, nullptr);
    ASSERT_EQ(portal->numThreads, 2);
    // Stream 0 stops after 9 MiB of its stretch while stream 1 finishes its own.
    const portal_run run = run_portal(*portal, true, source, {}, 9 * mib);
    ASSERT_LT(run.status[0], 0);
    ASSERT_EQ(run.status[1], 0);
    EXPECT_LT(complete(*c, -27000), 0);
    std::string got;
    ASSERT_EQ(get_included(*c, path, got), 0);
    EXPECT_TRUE(got == old_bytes) << "the old contents stay readable";

    // A resume that claims all of stream 0's stretch was done fails at the
    // close; the old contents still stand.
    const int64_t stretch = size / 2;
    int d = open_object(*c, path, O_WRONLY);
    ASSERT_GE(d, 3);
    // Seeking to the end without writing claims stream 0's missing bytes, which the server never
    // received.
    EXPECT_EQ(seek_object(*c, d, size), size);
    wire_reply closed;
    EXPECT_EQ(close_object(*c, d, &closed), SYS_COPY_LEN_ERR);
    ASSERT_EQ(get_included(*c, path, got), 0);
    EXPECT_TRUE(got == old_bytes);

    // A resume from 1 MiB, well within what stream 0 delivered, completes it.
    d = open_object(*c, path, O_WRONLY);
    ASSERT_GE(d, 3);
    ASSERT_EQ(seek_object(*c, d, mib), mib);
    // Writing from 1 MiB to stretch resends bytes stream 0 delivered and supplies those it lacked,
    // at least the last 3 MiB + 3; the seek to size then ends at the object's end as before.
    ASSERT_EQ(write_object(*c, d, source, mib, stretch), 0);
    ASSERT_EQ(seek_object(*c, d, size), size);
    // On failure the message shows the first error text the close returned.
    ASSERT_EQ(close_object(*c, d, &closed), 0) << (closed.errors.empty() ? "" : closed.errors[0].second);
    ASSERT_EQ(get_included(*c, path, got), 0);
    EXPECT_TRUE(got == source);

    // Nothing is left over for the next write in place: it starts from the
    // new contents.
    d = open_object(*c, path, O_WRONLY);
    ASSERT_GE(d, 3);
    ASSERT_EQ(close_object(*c, d), 0);
    ASSERT_EQ(get_included(*c, path, got), 0);
    EXPECT_TRUE(got == source);

    // Removing an object with an interrupted upload removes its bytes too.
    portal = start_portal(*c, 606, path, size, 2, {{FORCE_FLAG_KW, ""}}, reply, status);
    ASSERT_NE(portal, nullptr);
    run_portal(*portal, true, source, {}, 9 * mib);
    EXPECT_LT(complete(*c, -27000), 0);
    // Counts regular files with /vaults/ in their path anywhere below the fixture's root.
    const auto files_below_root = [&] {
        int count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
            count += entry.is_regular_file() && entry.path().string().find("/vaults/") != std::string::npos;
        }
        return count;
    };
    EXPECT_EQ(files_below_root(), 2) << "the replica and the partial upload";
    object_request r(path, 0, {{FORCE_FLAG_KW, ""}});
    // The 615 call with the force flag; afterwards neither the replica nor the partial bytes may
    // be left.
    ASSERT_EQ(c->call(615, &r.inp, "DataObjInp_PI", nullptr, reply), 0);
    EXPECT_EQ(files_below_root(), 0);
}

TEST_F(transfer_test, fault_switch_drops_a_stream) {
    ::setenv("TEVRAD_FAULT", "portal_stream_drop=1048576", 1);
    // The fault setting is read when the server starts, hence the restart after setenv.
    ASSERT_TRUE(restart_server());
    auto c = login();
    std::string source = pattern(40 * mib, 10);
    wire_reply reply;
    int status = 0;
    const portalOprOut_t* portal =
        start_portal(*c, 606, home_of() + "/dropped", static_cast<int64_t>(source.size()), 2, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    const portal_run run = run_portal(*portal, true, source);
    // Only stream 0 fails; complete with the descriptor then fails and the object can't be read.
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
    // Either stream may be the one cut; the request connection must be closed from the server's
    // side.
    EXPECT_TRUE(run.status[0] < 0 || run.status[1] < 0);
    EXPECT_TRUE(peer_closed(c->fd()));

    // A fresh session finds the object by stat, but reading it is refused.
    auto again = login();
    grixObjStat_t st{};
    ASSERT_EQ(stat(*again, home_of() + "/cut", &st), 0);
    std::string got;
    EXPECT_EQ(get_included(*again, home_of() + "/cut", got), SYS_NOT_ALLOWED);
}

TEST_F(transfer_test, malformed_settings_stop_the_server_at_start_up) {
    struct bad_case {
        const char* variable; // null: only the option
        const char* value;
        std::vector<std::string> options;
        const char* named; // in the message
    };
    const bad_case cases[] = {
        {"TEVRAD_FAULT", "portal_stream_drop=12k", {}, "TEVRAD_FAULT"},
        {"TEVRAD_FAULT", "udp_loss=101", {}, "TEVRAD_FAULT"},
        {"TEVRAD_FAULT", "server_crash=", {}, "TEVRAD_FAULT"},
        {"TEVRAD_MAX_SESSIONS", "1", {}, "TEVRAD_MAX_SESSIONS"},
        {"TEVRAD_MAX_UNAUTHENTICATED_PER_ADDRESS", "0", {}, "TEVRAD_MAX_UNAUTHENTICATED_PER_ADDRESS"},
        {"TEVRAD_LOGIN_TIMEOUT", "20s", {}, "TEVRAD_LOGIN_TIMEOUT"},
        {"TEVRAD_MEMORY_MB", "-1", {}, "TEVRAD_MEMORY_MB"},
        {"TEVRAD_PORTAL_COOKIE_TIMEOUT", "", {}, "TEVRAD_PORTAL_COOKIE_TIMEOUT"},
        {"TEVRAD_PORTAL_THREADS", "65", {}, "TEVRAD_PORTAL_THREADS"},
        {"TEVRAD_TEST_PORTAL_SECRET", "abc", {}, "TEVRAD_TEST_PORTAL_SECRET"},
        {"TEVRAD_DEFAULT_HASH_SCHEME", "sha512", {}, "TEVRAD_DEFAULT_HASH_SCHEME"},
        {nullptr, nullptr, {"--hash-scheme", "sha512"}, "--hash-scheme"},
        {nullptr, nullptr, {"--hash-scheme", "crc32"}, "--hash-scheme"},
        // The option wins, also over a good variable.
        {"TEVRAD_DEFAULT_HASH_SCHEME", "md5", {"--hash-scheme", "nonsense"}, "--hash-scheme"},
    };
    // A root of its own, so the check at the end shows whether a refused start created anything.
    const std::string other_root = root() + "-bad-settings";
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.named);
        if (c.variable != nullptr) {
            ::setenv(c.variable, c.value, 1);
        }
        // Port 0 and the separate root, with the case's options appended.
        std::vector<std::string> argv = {tevrad_path(), "--root", other_root, "--port", "0"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const run_result result = run_program(argv, {}, 20);
        // Each variable is removed right after its run so the next case sees only its own setting.
        if (c.variable != nullptr) {
            ::unsetenv(c.variable);
        }
        // Exit code 2, the setting named on stderr, and no listening line on stdout.
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("listening"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(other_root)) << "nothing is created before the settings are checked";
}

TEST_F(transfer_test, hash_scheme_comes_from_the_option_before_the_variable) {
    struct scheme_case {
        const char* variable; // null: unset
        const char* option;   // null: not given
        const char* scheme;   // of registered checksums
    };
    const scheme_case cases[] = {
        {nullptr, nullptr, "sha256"},
        {"sha1", nullptr, "sha1"},
        {nullptr, "md5", "md5"},
        {"sha1", "md5", "md5"},
    };
    for (const scheme_case& c : cases) {
        SCOPED_TRACE(std::string(c.variable != nullptr ? c.variable : "-") + " / " + (c.option ? c.option : "-"));
        // The server is stopped before the variable changes because the setting is read at start.
        stop_server();
        if (c.variable != nullptr) {
            ::setenv("TEVRAD_DEFAULT_HASH_SCHEME", c.variable, 1);
        }
        server_options options;
        if (c.option != nullptr) {
            options.extra_args = {"--hash-scheme", c.option};
        }
        // The result is kept so the variable is unset before the ASSERT can end the test and leave
        // it set.
        const bool started = start_server(options);
        ::unsetenv("TEVRAD_DEFAULT_HASH_SCHEME");
        ASSERT_TRUE(started);
        auto c_client = login();
        // Each case writes its own object, named by the case's index.
        const std::string path = home_of() + "/summed_" + std::to_string(&c - cases);
        ASSERT_EQ(put_included(*c_client, path, pattern(5000, 12), {{REG_CHKSUM_KW, ""}}), 0);
        grixObjStat_t st{};
        ASSERT_EQ(stat(*c_client, path, &st), 0);
        std::string scheme;
        // The scheme is taken from the registered checksum text; with neither setting it must be
        // sha256.
        ASSERT_TRUE(tevra::get_hash_scheme_from_checksum(st.chksum, scheme).ok()) << st.chksum;
        EXPECT_EQ(scheme, c.scheme) << st.chksum;
    }
}

TEST_F(transfer_test, help_lists_the_test_only_switches) {
    const run_result result = run_program({tevrad_path(), "--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("--hash-scheme"), std::string::npos);
    for (const char* variable : {"TEVRAD_FAULT", "TEVRAD_TEST_PORTAL_SECRET", "TEVRAD_PORTAL_THREADS"}) {
        // Each test-only variable must be followed on the same line by the words test only; with
        // no newline after it, substr runs to the end of the text.
        const size_t at = result.out.find(variable);
        ASSERT_NE(at, std::string::npos) << variable;
        const size_t line_end = result.out.find('\n', at);
        EXPECT_NE(result.out.substr(at, line_end - at).find("test only"), std::string::npos) << variable;
    }
    // These only need to appear somewhere in the help text.
    for (const char* variable :
         {"TEVRAD_MAX_SESSIONS", "TEVRAD_MAX_UNAUTHENTICATED", "TEVRAD_MAX_UNAUTHENTICATED_PER_ADDRESS",
          "TEVRAD_LOGIN_TIMEOUT", "TEVRAD_MEMORY_MB", "TEVRAD_PORTAL_TIMEOUT", "TEVRAD_PORTAL_COOKIE_TIMEOUT",
          "server_crash"}) {
        EXPECT_NE(result.out.find(variable), std::string::npos) << variable;
    }
}

} // namespace
