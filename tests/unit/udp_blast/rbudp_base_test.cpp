// The blast record's arithmetic: packet layout, the bitmap both ends keep,
// the missing list built from it and the sequence numbers taken from the
// wire.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <tevra/error_codes.h>

#include "udp_blast/rbudp_base.h"
#include "udp_blast/rbudp_sender.h"

namespace {

// A sender record whose chunk is prepared; frees its tables.
struct prepared_sender {
    struct QUANTAnet_rbudpSender_c sender {};
    std::vector<char> data;
    int status = 0;
    prepared_sender(int size, int rate, int payload) : data(static_cast<size_t>(size))
    {
        status = initSendRudp(&sender, data.data(), size, rate, payload);
    }
    ~prepared_sender()
    {
        std::free(sender.rbudpBase.errorBitmap);
        std::free(sender.rbudpBase.hashTable);
    }
    QUANTAnet_rbudpBase_c& base() { return sender.rbudpBase; }
};

TEST(rbudp_chunk, layout_rate_and_missing_list)
{
    struct layout_case {
        const char* name;
        int size;
        int rate;
        int payload;
        int payload_used;
        int packets;
        int last_payload;
        int usecs_per_packet;
    };
    const layout_case cases[] = {
        {"whole number of packets", 3 * 1000, 8000, 1000, 1000, 3, 1000, 1000},
        {"one byte more", 3 * 1000 + 1, 8000, 1000, 1000, 4, 1, 1000},
        {"one byte", 1, 600000, 8192, 8192, 1, 1, 109},
        {"payload 0 takes the default", 8192, 600000, 0, 8192, 1, 8192, 109},
        {"payload above the largest datagram takes the default", 20000, 600000, 65504, 8192, 3, 20000 - 2 * 8192,
         109},
        {"largest payload", 65503, 600000, 65503, 65503, 1, 65503, 873},
        {"rate 0 takes the default", 8192, 0, 8192, 8192, 1, 8192, 109},
        // 65503 * 8 * 1000 overflows nothing in 64 bits and gives the time of
        // one packet at 1 kbit/s.
        {"slowest rate", 65503, 1, 65503, 65503, 1, 65503, 524024000},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.name);
        prepared_sender p(c.size, c.rate, c.payload);
        ASSERT_EQ(0, p.status);
        QUANTAnet_rbudpBase_c& b = p.base();
        EXPECT_EQ(c.payload_used, b.payloadSize);
        EXPECT_EQ(c.payload_used + 4, b.packetSize);
        EXPECT_EQ(c.packets, b.totalNumberOfPackets);
        EXPECT_EQ(c.packets, b.remainNumberOfPackets);
        EXPECT_EQ(c.last_payload, b.lastPayloadSize);
        EXPECT_EQ(c.usecs_per_packet, b.usecsPerPacket);
        EXPECT_EQ(c.packets / 8 + 2, b.sizeofErrorBitmap);
        for (int i = 0; i < c.packets; ++i) {
            ASSERT_EQ(i, b.hashTable[i]);
        }
        EXPECT_EQ(0, b.endOfUdp.blastCount);
        EXPECT_EQ(0, std::memcmp(b.endOfUdp.mark, "EEE", 4));
    }
}

// The receiver's bitmap marks the bits past the last packet; the sender's
// missing list never holds a packet past the total, whatever the peer sent.
TEST(rbudp_bitmap, missing_list_takes_only_packets_of_the_chunk)
{
    prepared_sender p(11 * 100, 8000, 100); // 11 packets: bitmap of 3 bytes
    QUANTAnet_rbudpBase_c& b = p.base();
    ASSERT_EQ(3, b.sizeofErrorBitmap);

    initErrorBitmap(&b);
    EXPECT_EQ(0, b.errorBitmap[0]);
    EXPECT_EQ(0, b.errorBitmap[1]);
    EXPECT_EQ(0xf8, b.errorBitmap[2]) << "bits of packets 11 to 15 are set";

    // A peer that leaves the bits past the total clear.
    std::memset(b.errorBitmap, 0, 3);
    EXPECT_EQ(11, updateHashTable(&b));
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(i, b.hashTable[i]);
    }

    b.errorBitmap[1] = 0xff;
    b.errorBitmap[2] = 0x05; // packets 8 and 10 arrived
    EXPECT_EQ(1, updateHashTable(&b));
    EXPECT_EQ(9, b.hashTable[0]);
    EXPECT_EQ(0, b.errorBitmap[0]);

    b.errorBitmap[2] = 0x07;
    EXPECT_EQ(0, updateHashTable(&b));
    EXPECT_EQ(1, b.errorBitmap[0]) << "complete";
}

TEST(rbudp_bitmap, whole_bytes_of_packets_leave_a_full_last_byte)
{
    prepared_sender p(16 * 10, 8000, 10);
    initErrorBitmap(&p.base());
    EXPECT_EQ(0xff, p.base().errorBitmap[3]);
}

// Sequence numbers from the wire: valid only below the total, in either
// byte order; the flag flips once, on a number valid only byte-swapped, and
// never for junk.
TEST(rbudp_sequence, numbers_from_the_wire)
{
    prepared_sender p(0x300 * 4 + 3, 8000, 4); // 0x301 packets, the last of 3 bytes
    QUANTAnet_rbudpBase_c& b = p.base();
    ASSERT_EQ(0x301, b.totalNumberOfPackets);
    struct sequence_case {
        const char* name;
        int raw;
        int payload_len; // -1: not checked
        int64_t expected;
        int swapped_after;
    };
    const sequence_case cases[] = {
        {"native", 5, 4, 5, 0},
        {"the last packet", 0x300, 3, 0x300, 0},
        {"the total itself", 0x301, -1, -1, 0},
        {"negative", -1, -1, -1, 0},
        {"wrong length", 5, 3, -1, 0},
        {"the last packet with a full payload", 0x300, 4, -1, 0},
        {"junk in both byte orders", 0x7f7f7f7f, 4, -1, 0},
        {"out of range here, valid swapped, but the wrong length", swab32(7), 3, -1, 0},
        {"valid only swapped flips the flag", swab32(7), 4, 7, 1},
        {"later numbers are swapped at once", swab32(0x300), 3, 0x300, 1},
        {"a native number after the flip is junk", 0x100, 4, -1, 1},
    };
    for (const sequence_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, tevra::udp_blast::accept_sequence(&b, c.raw, c.payload_len));
        EXPECT_EQ(c.swapped_after, b.peerSwapped);
    }
}

TEST(rbudp_sequence, error_bitmap_records_only_packets_of_the_chunk)
{
    prepared_sender p(20, 8000, 2); // 10 packets
    QUANTAnet_rbudpBase_c& b = p.base();
    initErrorBitmap(&b);
    const unsigned char before = b.errorBitmap[2];
    updateErrorBitmap(&b, 10);
    updateErrorBitmap(&b, -3);
    updateErrorBitmap(&b, int64_t{1} << 40);
    EXPECT_EQ(0, b.errorBitmap[1]);
    EXPECT_EQ(before, b.errorBitmap[2]);
    EXPECT_EQ(0, b.peerSwapped);
    updateErrorBitmap(&b, 9);
    EXPECT_EQ(before | 0x02, b.errorBitmap[2]);
    EXPECT_EQ(9, ptohseq(&b, 9));
    EXPECT_EQ(-1, ptohseq(&b, 10));
}

TEST(rbudp_order, byte_order_helpers)
{
    EXPECT_EQ(0x04030201, swab32(0x01020304));
    const uint64_t value = 0x0102030405060708ull;
    EXPECT_EQ(value, rb_ntohll(rb_htonll(value)));
    const uint64_t wire = rb_htonll(value);
    EXPECT_EQ(0x01, reinterpret_cast<const unsigned char*>(&wire)[0]);
}

TEST(rbudp_settings, chunk_limit_stays_page_aligned)
{
    const int64_t saved = tevra::udp_blast::chunk_limit();
    EXPECT_EQ(RBUDP_MAX_CHUNK, saved);
    const int64_t page = sysconf(_SC_PAGESIZE);
    tevra::udp_blast::set_chunk_limit(3 * page + 5);
    EXPECT_EQ(3 * page, tevra::udp_blast::chunk_limit());
    tevra::udp_blast::set_chunk_limit(1);
    EXPECT_EQ(page, tevra::udp_blast::chunk_limit());
    tevra::udp_blast::set_chunk_limit(int64_t{1} << 40);
    EXPECT_EQ(RBUDP_MAX_CHUNK, tevra::udp_blast::chunk_limit());
    tevra::udp_blast::set_chunk_limit(saved);
}

} // namespace
