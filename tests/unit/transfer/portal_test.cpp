// Parallel portal transfers against the in-process portal.
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <tevra/cs_negotiation.h>
#include <tevra/error_codes.h>
#include <tevra/log.h>
#include <tevra/transfer.h>

#include "../net/socket_pair.hpp"
#include "fake_portal.hpp"
#include "transfer_test_util.hpp"

namespace {

using namespace tevra::test;

// Gives the client and the portal the same secret, bytes i*7+1, and marks the connection as
// negotiated for SSL. The tests rely on that mark to make the client encrypt its streams.
void use_secret(rcComm_t& conn, portal_plan& plan)
{
    for (int i = 0; i < SHARED_SECRET_LEN; ++i) {
        plan.secret[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    plan.encrypted = true;
    std::memcpy(conn.shared_secret, plan.secret, SHARED_SECRET_LEN);
    std::strcpy(conn.negotiation_results, CS_NEG_USE_SSL);
}

// streams: connections the portal accepts and announces; range: largest range per header; size:
// file bytes.
struct round_trip_case {
    int streams;
    size_t size;
    int64_t range;
    bool encrypted;
};

class portal_round_trip : public ::testing::TestWithParam<round_trip_case> {};

// Every byte arrives where it belongs through any number of streams, with
// ranges served out of order, ranges longer than a chunk, and encryption.
TEST_P(portal_round_trip, put_and_get_are_byte_exact)
{
    const round_trip_case c = GetParam();
    temp_dir dir;
    const bytes source = random_bytes(c.size, c.streams);
    const std::string local = dir.file("source.bin");
    write_file(local, source);
    char obj[] = "/demoZone/home/u/f";

    {
        auto conn = blank_connection();
        portal_plan plan;
        plan.streams = c.streams;
        plan.range = c.range;
        if (c.encrypted) {
            use_secret(*conn, plan);
        }
        // The image starts zeroed, so any byte the upload misses shows up as a difference.
        bytes image(c.size);
        fake_portal portal(plan, image, true);
        portalOprOut_t desc = portal.description();
        EXPECT_EQ(0, putFileToPortal(conn.get(), &desc, const_cast<char*>(local.c_str()), obj,
                                     static_cast<int64_t>(c.size)));
        portal.join();
        EXPECT_EQ(c.streams, portal.accepted());
        EXPECT_EQ(0, portal.bad_cookies());
        EXPECT_TRUE(image == source) << "upload differs";
        // The connection counts every file byte once, whatever the number of streams.
        EXPECT_EQ(static_cast<int64_t>(c.size), conn->transStat.bytesWritten);
    }
    {
        auto conn = blank_connection();
        portal_plan plan;
        plan.streams = c.streams;
        plan.range = c.range;
        if (c.encrypted) {
            use_secret(*conn, plan);
        }
        bytes image = source;
        fake_portal portal(plan, image, false);
        portalOprOut_t desc = portal.description();
        const std::string target = dir.file("target.bin");
        EXPECT_EQ(0, getFileFromPortal(conn.get(), &desc, const_cast<char*>(target.c_str()), obj,
                                       static_cast<int64_t>(c.size)));
        portal.join();
        EXPECT_TRUE(read_file(target) == source) << "download differs";
    }
}

// Sizes have odd tails, so stretches differ by a byte. In the first case a 6 MiB range exceeds the
// 4 MiB chunk, and the reversed ranges are (6 MiB, 3 MiB + 12345) then (0, 6 MiB). With 64 streams
// each stretch is about 81920 bytes, so two 50 KiB ranges per stream.
INSTANTIATE_TEST_SUITE_P(streams, portal_round_trip,
                         ::testing::Values(round_trip_case{1, (9 << 20) + 12345, 6 << 20, false},
                                           round_trip_case{2, (3 << 20) + 7, 512 << 10, false},
                                           round_trip_case{16, (5 << 20) + 333, 100 << 10, false},
                                           round_trip_case{64, (5 << 20) + 64 * 3 + 1, 50 << 10, false},
                                           round_trip_case{1, (9 << 20) + 5, 6 << 20, true},
                                           round_trip_case{4, (2 << 20) + 99, 300 << 10, true}));

// With done_first the portal answers each stream with a done header only; all 65 connections must
// be made before the client reports the count as invalid.
TEST(portal, sixty_five_streams_are_refused_after_connecting_each)
{
    temp_dir dir;
    const std::string local = dir.file("f");
    write_file(local, random_bytes(10));
    portal_plan plan;
    plan.streams = 65;
    plan.done_first = true;
    bytes image(10);
    fake_portal portal(plan, image, true);
    portalOprOut_t desc = portal.description();
    auto conn = blank_connection();
    // The object path may be null here.
    EXPECT_EQ(SYS_INVALID_PORTAL_OPR, putFileToPortal(conn.get(), &desc, const_cast<char*>(local.c_str()), nullptr, 10));
    portal.join();
    EXPECT_EQ(65, portal.accepted());
}

TEST(portal, invalid_descriptions_are_refused)
{
    auto conn = blank_connection();
    char path[] = "/nonexistent";
    // Both a null description and an all-zero one are refused before any connection.
    EXPECT_EQ(SYS_INVALID_PORTAL_OPR, putFileToPortal(conn.get(), nullptr, path, nullptr, 1));
    portalOprOut_t none{};
    EXPECT_EQ(SYS_INVALID_PORTAL_OPR, getFileFromPortal(conn.get(), &none, path, nullptr, 1));
}

// The server announcing fewer bytes than the file holds is a failed transfer.
TEST(portal, a_short_total_is_a_length_error)
{
    // The portal splits only 200000 of the 300000 bytes. With three streams the stretches are
    // 0..66666, 66666..133333 and 133333..200000, so the client sees a total short of what it
    // expects.
    struct short_case {
        int streams;
        bool put;
    };
    for (const short_case c : {short_case{1, true}, short_case{3, true}, short_case{1, false}, short_case{3, false}}) {
        temp_dir dir;
        const bytes source = random_bytes(300000);
        const std::string local = dir.file("f");
        write_file(local, source);
        portal_plan plan;
        plan.streams = c.streams;
        plan.serve_bytes = 200000;
        bytes image = source;
        fake_portal portal(plan, image, c.put);
        portalOprOut_t desc = portal.description();
        auto conn = blank_connection();
        char* path = const_cast<char*>(local.c_str());
        const int status = c.put ? putFileToPortal(conn.get(), &desc, path, nullptr, 300000)
                                 : getFileFromPortal(conn.get(), &desc, path, nullptr, 300000);
        EXPECT_EQ(SYS_COPY_LEN_ERR, status) << c.streams << (c.put ? " put" : " get");
    }
}

TEST(portal, a_wrong_cookie_leaves_the_stream_unserved)
{
    temp_dir dir;
    const std::string local = dir.file("f");
    write_file(local, random_bytes(1000));
    portal_plan plan;
    bytes image(1000);
    fake_portal portal(plan, image, true);
    portalOprOut_t desc = portal.description();
    // Off by one, so the portal counts a bad cookie, closes the stream and serves nothing.
    desc.portList.cookie += 1;
    auto conn = blank_connection();
    EXPECT_GT(0, putFileToPortal(conn.get(), &desc, const_cast<char*>(local.c_str()), nullptr, 1000));
    portal.join();
    EXPECT_EQ(1, portal.bad_cookies());
}

// With encryption each chunk of n plain bytes is 4 + key size + the padded
// AES-CBC length of n on the wire.
TEST(portal, encrypted_chunks_carry_vector_and_padded_ciphertext)
{
    temp_dir dir;
    // An 8 MiB range holds the whole file, so the chunking comes from the client alone.
    const size_t size = (4 << 20) + 100; // one full chunk and a short one
    const bytes source = random_bytes(size);
    const std::string local = dir.file("f");
    write_file(local, source);
    auto conn = blank_connection();
    portal_plan plan;
    plan.range = 8 << 20;
    use_secret(*conn, plan);
    bytes image(size);
    fake_portal portal(plan, image, true);
    portalOprOut_t desc = portal.description();
    ASSERT_EQ(0, putFileToPortal(conn.get(), &desc, const_cast<char*>(local.c_str()), nullptr, size));
    portal.join();
    // AES-CBC padding always adds at least one byte. For example, 100 becomes 112, and 4 MiB,
    // already a multiple of 16, becomes 4 MiB + 16. The expected sizes add 32 for the IV.
    const auto padded = [](int n) { return (n / 16 + 1) * 16; };
    EXPECT_EQ((std::vector<int>{32 + padded(4 << 20), 32 + padded(100)}), portal.block_sizes());
    EXPECT_TRUE(image == source);
}

// A stream worker driven directly over a socket pair: the far end plays
// the portal.
class stream_worker_test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        local_ = dir_.file("f");
        write_file(local_, random_bytes(1000));
        conn_ = blank_connection();
    }

    // fillRcPortalTransferInp takes the destination fd before the source, so a put writes from the
    // file to the socket. The worker runs in this thread, and the socket pair must not close
    // near_end again.
    rcPortalTransferInp_t run_put()
    {
        rcPortalTransferInp_t stream{};
        const int fd = open(local_.c_str(), O_RDONLY);
        EXPECT_EQ(0, fillRcPortalTransferInp(conn_.get(), &stream, pair_.near_end, fd, 0));
        pair_.near_end = -1; // the worker closes it
        rcPartialDataPut(&stream);
        return stream;
    }

    temp_dir dir_;
    std::string local_;
    std::unique_ptr<rcComm_t> conn_;
    socket_pair pair_;
};

TEST_F(stream_worker_test, done_header_first_moves_nothing)
{
    // The header sits in the socket buffer before the worker starts, so it is the first thing
    // read.
    ASSERT_EQ(0, sendTranHeader(pair_.far_end, DONE_OPR, 0, 0, 0));
    const rcPortalTransferInp_t stream = run_put();
    EXPECT_EQ(0, stream.status);
    EXPECT_EQ(0, stream.bytesWritten);
}

// The file holds 1000 bytes; a range past its end fails the stream but its
// full length still counts as served.
TEST_F(stream_worker_test, failed_range_still_counts_its_length)
{
    // The range 900..1400 runs past the 1000-byte file. The accepted status window allows the
    // length error with up to 200 subtracted.
    ASSERT_EQ(0, sendTranHeader(pair_.far_end, PUT_OPR, 0, 900, 500));
    const rcPortalTransferInp_t stream = run_put();
    EXPECT_GE(stream.status, SYS_COPY_LEN_ERR - 200);
    EXPECT_LT(stream.status, SYS_COPY_LEN_ERR + 1);
    EXPECT_EQ(500, stream.bytesWritten);
    EXPECT_EQ(500, conn_->transStat.bytesWritten);
}

// Headers from a peer that name negative ranges, and a peer that hangs up
// mid-header, fail the stream without moving anything.
TEST_F(stream_worker_test, bad_headers_fail_the_stream)
{
    // A negative offset must fail the stream even though the length is positive.
    ASSERT_EQ(0, sendTranHeader(pair_.far_end, PUT_OPR, 0, -5, 10));
    EXPECT_EQ(SYS_COPY_LEN_ERR, run_put().status);
}

TEST_F(stream_worker_test, truncated_header_fails_the_stream)
{
    // Ten bytes are fewer than a full header, and closing the far end leaves the worker's read
    // short.
    ASSERT_EQ(10, write(pair_.far_end, "0123456789", 10));
    pair_.close_far();
    const rcPortalTransferInp_t stream = run_put();
    EXPECT_EQ(SYS_COPY_LEN_ERR, stream.status);
    EXPECT_EQ(0, stream.bytesWritten);
}

// An encrypted download whose chunk length is absurd is refused before any
// allocation or read of that size.
TEST_F(stream_worker_test, oversized_encrypted_chunk_is_refused)
{
    std::strcpy(conn_->negotiation_results, CS_NEG_USE_SSL);
    ASSERT_EQ(0, sendTranHeader(pair_.far_end, GET_OPR, 0, 0, 100));
    // Written raw as a chunk length right after the header; the worker must refuse it instead of
    // trying to read that much.
    const int32_t huge = 0x7fffffff;
    ASSERT_EQ(4, write(pair_.far_end, &huge, 4));
    rcPortalTransferInp_t stream{};
    const int fd = open(dir_.file("out").c_str(), O_WRONLY | O_CREAT, 0600);
    // For a get the destination is the file and the source is the socket.
    fillRcPortalTransferInp(conn_.get(), &stream, fd, pair_.near_end, 0);
    pair_.near_end = -1;
    rcPartialDataGet(&stream);
    EXPECT_EQ(SYS_COPY_LEN_ERR, stream.status);
}

TEST(tran_header, travels_in_network_order)
{
    socket_pair pair;
    // The 24-byte header is laid out as operation, flags, offset and length, each big-endian. The
    // first four bytes show PUT_OPR travelling as 1.
    ASSERT_EQ(0, sendTranHeader(pair.near_end, PUT_OPR, 7, 0x0102030405060708LL, 0x1122334455667788LL));
    unsigned char wire[PORTAL_TRAN_HEADER_LEN];
    ASSERT_EQ(PORTAL_TRAN_HEADER_LEN, read(pair.far_end, wire, sizeof wire));
    const unsigned char expected[PORTAL_TRAN_HEADER_LEN] = {0, 0, 0, 1, 0, 0, 0, 7, 1, 2, 3, 4,
                                                            5, 6, 7, 8, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(0, std::memcmp(expected, wire, sizeof wire));

    // The same bytes are sent back so that rcvTranHeader's decoding is checked against the known
    // layout.
    ASSERT_EQ(PORTAL_TRAN_HEADER_LEN, write(pair.far_end, wire, sizeof wire));
    portalTranHeader_t header{};
    ASSERT_EQ(0, rcvTranHeader(pair.near_end, &header));
    EXPECT_EQ(PUT_OPR, header.oprType);
    EXPECT_EQ(7, header.flags);
    EXPECT_EQ(0x0102030405060708LL, header.offset);
    EXPECT_EQ(0x1122334455667788LL, header.length);
}

TEST(fill_portal_transfer_inp, copies_the_secret_and_refuses_null)
{
    auto conn = blank_connection();
    // A marker at index 63 shows the secret is copied at least that far into the stream input.
    conn->shared_secret[63] = 0xab;
    rcPortalTransferInp_t stream{};
    EXPECT_EQ(0, fillRcPortalTransferInp(conn.get(), &stream, 5, 6, 2));
    EXPECT_EQ(5, stream.destFd);
    EXPECT_EQ(6, stream.srcFd);
    EXPECT_EQ(2, stream.threadNum);
    EXPECT_EQ(0xab, stream.shared_secret[63]);
    EXPECT_EQ(SYS_INTERNAL_NULL_INPUT_ERR, fillRcPortalTransferInp(conn.get(), nullptr, 5, 6, 2));
}

} // namespace
