/*
 * Tests the message framing layer over connected socket pairs and a pipe. send_message writes a
 * length-prefixed packed header and then the structure, error and byte-stream parts, and
 * read_header then read_body take them back in that order. The tests cover round trips, the
 * refusal codes for malformed headers and bodies, timeouts, reuse of a stream buffer, bytes left
 * after a message, write failures on a closed peer, the hand-written header codec checked against
 * pack_struct, and redaction of secrets in debug text. framed_header and text_buf build inputs,
 * and body_buffers frees whatever read_body allocates.
 */
#include "core/src/net/framing.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/pack.h>

#include "socket_pair.hpp"

namespace {

using tevra::test::length_prefix;
using tevra::test::socket_pair;

// The framed header announcing the given part lengths.
std::string framed_header(int msg_len, int error_len, int bs_len, int info = 0)
{
    // Zero-initialised so that unset fields pack deterministically; snprintf cuts the type to fit
    // and always terminates it.
    msgHeader_t header{};
    std::snprintf(header.type, sizeof(header.type), "%s", GRIX_API_REPLY_T);
    header.msgLen = msg_len;
    header.errorLen = error_len;
    header.bsLen = bs_len;
    header.intInfo = info;
    bytesBuf_t* packed = nullptr;
    // EXPECT rather than ASSERT is used because gtest's ASSERT macros return void and cannot
    // appear in a function returning std::string.
    EXPECT_EQ(pack_struct(&header, &packed, "MsgHeader_PI", GrixPackTable, 0, XML_PROT, nullptr), 0);
    // The wire form is a length prefix carrying the packed size, then the packed bytes; callers
    // strip it with substr(4), so the prefix is 4 bytes.
    std::string out = length_prefix(static_cast<uint32_t>(packed->len)) +
                      std::string(static_cast<const char*>(packed->buf), packed->len);
    // The packed bytes have already been copied into out, so the engine's buffer can be released
    // here.
    freeBBuf(packed);
    return out;
}

// Owns the three buffers read_body fills, so a test that stops early still releases them; starting
// them empty also lets the malformed-body test check that read_body leaves each buf null.
struct body_buffers {
    bytesBuf_t structure{};
    bytesBuf_t stream{};
    bytesBuf_t errors{};
    ~body_buffers()
    {
        clearBBuf(&structure);
        clearBBuf(&stream);
        clearBBuf(&errors);
    }
};

// Wraps the string's own storage without copying, so the string must outlive the buffer and every
// send that uses it.
bytesBuf_t text_buf(std::string& text)
{
    return bytesBuf_t{static_cast<int>(text.size()), text.data()};
}

TEST(framing, message_round_trip_keeps_header_and_parts)
{
    socket_pair pair;
    std::string structure = "<x>1</x>";
    std::string errors = "err";
    // The writer runs on its own thread so the reader can drain the socket while the 70000-byte
    // stream goes out; writing it all first on one thread could fill the socket buffer and block.
    std::string stream(70000, 'z');
    bytesBuf_t s = text_buf(structure);
    bytesBuf_t e = text_buf(errors);
    bytesBuf_t b = text_buf(stream);
    // A long type is cut to 127 characters rather than overflowing.
    const std::string long_type(300, 'T');

    std::string received_type;
    std::thread writer([&] {
        EXPECT_EQ(tevra::framing::send_message(pair.near_end, long_type.c_str(), &s, &b, &e, 703, XML_PROT), 0);
    });
    msgHeader_t header{};
    timeval tv{5, 0};
    ASSERT_EQ(tevra::framing::read_header(pair.far_end, &header, &tv), 0);
    // Of the 300 characters sent, 127 survive, leaving room for the terminator in the type field.
    EXPECT_EQ(std::string(header.type), std::string(127, 'T'));
    EXPECT_EQ(header.msgLen, static_cast<int>(structure.size()));
    EXPECT_EQ(header.errorLen, static_cast<int>(errors.size()));
    EXPECT_EQ(header.bsLen, static_cast<int>(stream.size()));
    EXPECT_EQ(header.intInfo, 703);

    body_buffers body;
    // Passing 0 as the part limit lets the 70000-byte stream through; the limit cases below pass
    // 1024 instead.
    ASSERT_EQ(tevra::framing::read_body(pair.far_end, &header, &body.structure, &body.stream, &body.errors, XML_PROT,
                                        &tv, 0),
              0);
    // Joined only after read_body, so by then the writer's send has finished and its result has
    // been checked.
    writer.join();
    EXPECT_EQ(std::string(static_cast<char*>(body.structure.buf), body.structure.len), structure);
    EXPECT_EQ(std::string(static_cast<char*>(body.errors.buf), body.errors.len), errors);
    EXPECT_EQ(std::string(static_cast<char*>(body.stream.buf), body.stream.len), stream);
}

TEST(framing, absent_parts_are_sent_with_length_zero)
{
    socket_pair pair;
    bytesBuf_t empty{0, nullptr};
    // A null structure and error part and a zero-length stream buffer must all go out as zero
    // lengths.
    ASSERT_EQ(tevra::framing::send_message(pair.near_end, GRIX_DISCONNECT_T, nullptr, &empty, nullptr, 0, NATIVE_PROT),
              0);
    msgHeader_t header{};
    timeval tv{5, 0};
    ASSERT_EQ(tevra::framing::read_header(pair.far_end, &header, &tv), 0);
    EXPECT_STREQ(header.type, GRIX_DISCONNECT_T);
    EXPECT_EQ(header.msgLen + header.errorLen + header.bsLen, 0);
}

// expected holds either an exact code, 0 meaning any negative result, or 1 meaning the header must
// be read successfully.
struct header_case {
    const char* name;
    std::string bytes;
    int expected; // the code; 0: any failure; 1: the header is read
};

TEST(framing, malformed_headers_are_refused_with_their_codes)
{
    // A genuine framed header with zero lengths, cut short or padded by the cases below.
    const std::string good = framed_header(0, 0, 0);
    // Lengths of 0 and of 1089 are refused from the prefix alone. 0x80000010 would be negative as
    // a signed 32-bit value and is far above 1088 either way. A 2-byte prefix or an empty stream
    // ends before the 4 prefix bytes. The padded case fills exactly 1088 bytes: the good header
    // without its prefix, followed by blanks.
    const header_case cases[] = {
        {"length 0", length_prefix(0), SYS_SOCK_READ_ERR},
        {"length 1089", length_prefix(1089) + std::string(1089, 'x'), SYS_SOCK_READ_ERR},
        {"length with the top bit set", length_prefix(0x80000010u), SYS_SOCK_READ_ERR},
        {"short prefix", std::string("\0\0", 2), SYS_SOCK_READ_ERR},
        {"nothing at all", std::string(), SYS_SOCK_READ_ERR},
        {"short header", good.substr(0, good.size() - 5), SYS_SOCK_READ_ERR},
        {"header that does not unpack", length_prefix(12) + "not a header", 0},
        // 1088 bytes is the longest header: read in full, then judged by
        // unpacking, never refused for its length.
        {"length 1088 that does not unpack", length_prefix(1088) + std::string(1088, 'x'), SYS_UNPACK_DATA_ERR},
        {"length 1088 padded with blanks", length_prefix(1088) + good.substr(4) + std::string(1088 - (good.size() - 4), ' '), 1},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.name);
        socket_pair pair;
        // Closing the far end makes a short input end at end-of-file instead of waiting out the
        // 5-second timeout.
        pair.write_far(c.bytes);
        pair.close_far();
        msgHeader_t header{};
        timeval tv{5, 0};
        int status = tevra::framing::read_header(pair.near_end, &header, &tv);
        if (c.expected == 0) {
            EXPECT_LT(status, 0);
        }
        else if (c.expected == 1) {
            EXPECT_EQ(status, 0);
            EXPECT_STREQ(header.type, GRIX_API_REPLY_T);
        }
        else {
            EXPECT_EQ(status, c.expected);
        }
    }
}

// The header codec of every message writes exactly what the packing engine
// writes, and reads its own form back; anything else it leaves to the
// engine (which read_header then uses).
TEST(framing, header_codec_matches_the_packing_engine)
{
    struct codec_case {
        const char* type;
        int msgLen, errorLen, bsLen, intInfo;
    };
    // Covers the int32 extremes, a type that needs XML escaping, and a 127-character type, which
    // is the longest that fits.
    const codec_case cases[] = {
        {GRIX_API_REQ_T, 0, 0, 0, 700},
        {GRIX_API_REPLY_T, 1088, 12, 7, -808000},
        {"", INT32_MAX, INT32_MIN, -1, 0},
        {"a<b>&\"c'\n d", 1, 2, 3, 4},
        {"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "012345678901234567890123456",
         5, 6, 7, 8},
    };
    for (const codec_case& c : cases) {
        SCOPED_TRACE(c.type);
        msgHeader_t header{};
        std::snprintf(header.type, sizeof header.type, "%s", c.type);
        header.msgLen = c.msgLen;
        header.errorLen = c.errorLen;
        header.bsLen = c.bsLen;
        header.intInfo = c.intInfo;
        bytesBuf_t* packed = nullptr;
        ASSERT_EQ(0, pack_struct(&header, &packed, "MsgHeader_PI", GrixPackTable, 0, XML_PROT, nullptr));
        const std::string engine(static_cast<const char*>(packed->buf), packed->len);
        freeBBuf(packed);
        char out[MAX_MSG_HEADER_LEN];
        // out is sized MAX_MSG_HEADER_LEN; the encoder returns the byte count, or -1 when the
        // header does not fit.
        const int len = tevra::framing::encode_header_xml(header, out, sizeof out);
        ASSERT_GT(len, 0);
        EXPECT_EQ(engine, std::string(out, len));

        // Through the socket: the fast reader where it can, the engine where
        // the text holds entities; the same header either way.
        socket_pair pair;
        // The far end stays open, so read_header must stop after exactly the announced length
        // rather than read to end-of-file.
        pair.write_far(length_prefix(static_cast<uint32_t>(engine.size())) + engine);
        msgHeader_t back{};
        timeval tv{5, 0};
        ASSERT_EQ(0, tevra::framing::read_header(pair.near_end, &back, &tv));
        EXPECT_STREQ(header.type, back.type);
        EXPECT_EQ(c.msgLen, back.msgLen);
        EXPECT_EQ(c.errorLen, back.errorLen);
        EXPECT_EQ(c.bsLen, back.bsLen);
        EXPECT_EQ(c.intInfo, back.intInfo);
    }
    msgHeader_t ignored{};
    // substr(4) drops the length prefix, leaving only the packed header text.
    const std::string good = framed_header(1, 2, 3, 4).substr(4);
    EXPECT_TRUE(tevra::framing::decode_header_xml(good.data(), good.size(), &ignored));
    // The fast decoder accepts only its own exact form: a trailing blank, a truncated text, a bare
    // opening tag and a leading-zero number "007" all return false. read_header then falls back to
    // the engine, which is why the blank-padded 1088-byte case above still reads.
    for (const std::string& other : {good + " ", good.substr(0, good.size() - 1), std::string("<MsgHeader_PI>"),
                                     std::string("<MsgHeader_PI>\n<type>x</type>\n<msgLen>007</msgLen>\n")}) {
        EXPECT_FALSE(tevra::framing::decode_header_xml(other.data(), other.size(), &ignored)) << other;
    }
    char small[20];
    // Even an empty header does not fit in 20 bytes, so the encoder returns -1.
    EXPECT_EQ(-1, tevra::framing::encode_header_xml(msgHeader_t{}, small, sizeof small));
}

TEST(framing, header_read_times_out_when_the_peer_sends_nothing)
{
    socket_pair pair;
    msgHeader_t header{};
    // Nothing is written and the far end stays open, so only the 200 ms timer can end the wait.
    timeval tv{0, 200000};
    EXPECT_EQ(tevra::framing::read_header(pair.near_end, &header, &tv), SYS_SOCK_READ_TIMEDOUT);
}

// sent may be shorter than the announced lengths; max_part_len is passed through to read_body, and
// 0 sets no limit in these cases.
struct body_case {
    const char* name;
    int msg_len, error_len, bs_len;
    std::string sent; // bytes the peer sends before closing
    bool give_stream_buffer;
    int max_part_len;
    int expected;
};

TEST(framing, malformed_bodies_are_refused_with_their_codes_and_leave_nothing_allocated)
{
    // Each short part gets its own code. With msgLen 2 and errorLen 10, "ab" fills the structure
    // and only 5 of the 10 error bytes arrive, giving SYS_READ_MSG_BODY_LEN_ERR; a short stream
    // gives SYS_READ_MSG_BODY_INPUT_ERR. The limit cases send nothing, so the lengths are refused
    // before any read.
    const body_case cases[] = {
        {"short structure part", 10, 0, 0, "12345", true, 0, SYS_SOCK_READ_ERR},
        {"short error part", 2, 10, 0, "ab12345", true, 0, SYS_READ_MSG_BODY_LEN_ERR},
        {"short byte-stream part", 2, 2, 10, "abcd123", true, 0, SYS_READ_MSG_BODY_INPUT_ERR},
        {"stream part without a buffer", 0, 0, 4, "abcd", false, 0, SYS_READ_MSG_BODY_INPUT_ERR},
        {"part above the limit", 2000000000, 0, 0, "", true, 1024, SYS_READ_MSG_BODY_LEN_ERR},
        {"stream above the limit", 0, 0, 4096, "", true, 1024, SYS_READ_MSG_BODY_LEN_ERR},
        {"negative structure length", -5, 0, 0, "abcde", true, 0, SYS_READ_MSG_BODY_LEN_ERR},
        {"negative stream length", 2, 0, -5, "ab", true, 0, SYS_READ_MSG_BODY_LEN_ERR},
    };
    for (const body_case& c : cases) {
        SCOPED_TRACE(c.name);
        socket_pair pair;
        pair.write_far(c.sent);
        pair.close_far();
        msgHeader_t header{};
        header.msgLen = c.msg_len;
        header.errorLen = c.error_len;
        header.bsLen = c.bs_len;
        body_buffers body;
        timeval tv{5, 0};
        int status = tevra::framing::read_body(pair.near_end, &header, &body.structure,
                                               c.give_stream_buffer ? &body.stream : nullptr, &body.errors, XML_PROT,
                                               &tv, c.max_part_len);
        EXPECT_EQ(status, c.expected);
        // Whichever stage fails, read_body must not leave any part allocated.
        EXPECT_EQ(body.structure.buf, nullptr);
        EXPECT_EQ(body.errors.buf, nullptr);
        EXPECT_EQ(body.stream.buf, nullptr);
    }
}

TEST(framing, null_header_is_refused)
{
    body_buffers body;
    // With a null header read_body refuses, even though it is given fd 0 and no timeout.
    EXPECT_EQ(tevra::framing::read_body(0, nullptr, &body.structure, &body.stream, &body.errors, XML_PROT, nullptr, 0),
              SYS_READ_MSG_BODY_INPUT_ERR);
}

TEST(framing, stream_buffer_large_enough_is_reused)
{
    socket_pair pair;
    pair.write_far("hello");
    msgHeader_t header{};
    header.bsLen = 5;
    body_buffers body;
    // A 64-byte buffer, larger than the 5 bytes announced, must be kept rather than replaced.
    body.stream.buf = std::malloc(64);
    body.stream.len = 64;
    void* storage = body.stream.buf;
    timeval tv{5, 0};
    ASSERT_EQ(tevra::framing::read_body(pair.near_end, &header, &body.structure, &body.stream, &body.errors, XML_PROT,
                                        &tv, 0),
              0);
    EXPECT_EQ(body.stream.buf, storage);
    // len becomes the byte count received, not the 64-byte capacity.
    EXPECT_EQ(body.stream.len, 5);
    EXPECT_EQ(std::memcmp(body.stream.buf, "hello", 5), 0);
}

// Portal and progress exchanges read raw bytes on the same socket right after
// a message: reading the message must not take any of them.
TEST(framing, bytes_after_a_message_are_left_for_the_next_reader)
{
    socket_pair pair;
    std::string structure = "<x>1</x>";
    bytesBuf_t s = text_buf(structure);
    ASSERT_EQ(tevra::framing::send_message(pair.near_end, GRIX_API_REPLY_T, &s, nullptr, nullptr, 0, XML_PROT), 0);
    // The raw bytes are written directly after the message, as a portal exchange would.
    ASSERT_EQ(write(pair.near_end, "RAW!", 4), 4);

    msgHeader_t header{};
    timeval tv{5, 0};
    ASSERT_EQ(tevra::framing::read_header(pair.far_end, &header, &tv), 0);
    body_buffers body;
    ASSERT_EQ(tevra::framing::read_body(pair.far_end, &header, &body.structure, &body.stream, &body.errors, XML_PROT,
                                        &tv, 0),
              0);
    char raw[4];
    // All 4 raw bytes must still be readable, which shows read_body took only the lengths the
    // header announced.
    EXPECT_EQ(myRead(pair.far_end, raw, sizeof(raw), nullptr, &tv), 4);
    EXPECT_EQ(std::string(raw, sizeof(raw)), "RAW!");
}

TEST(framing, message_round_trips_over_a_pipe)
{
    int fds[2];
    // A pipe instead of a socket shows that framing works on a plain file descriptor.
    ASSERT_EQ(pipe(fds), 0);
    std::string structure = "<x>2</x>";
    bytesBuf_t s = text_buf(structure);
    ASSERT_EQ(tevra::framing::send_message(fds[1], GRIX_API_REPLY_T, &s, nullptr, nullptr, 9, XML_PROT), 0);
    msgHeader_t header{};
    timeval tv{5, 0};
    ASSERT_EQ(tevra::framing::read_header(fds[0], &header, &tv), 0);
    EXPECT_EQ(header.intInfo, 9);
    body_buffers body;
    ASSERT_EQ(
        tevra::framing::read_body(fds[0], &header, &body.structure, &body.stream, &body.errors, XML_PROT, &tv, 0), 0);
    EXPECT_EQ(std::string(static_cast<char*>(body.structure.buf), body.structure.len), structure);
    close(fds[0]);
    close(fds[1]);
}

TEST(framing, part_without_storage_is_refused_before_any_byte_goes_out)
{
    socket_pair pair;
    // The buffer claims 5 bytes but has no storage behind them.
    bytesBuf_t hollow{5, nullptr};
    EXPECT_EQ(tevra::framing::send_message(pair.near_end, GRIX_API_REQ_T, &hollow, nullptr, nullptr, 0, XML_PROT),
              SYS_INTERNAL_NULL_INPUT_ERR);
    char byte;
    timeval tv{0, 100000};
    // The 100 ms read times out, showing that not even the header was written before the refusal.
    EXPECT_EQ(myRead(pair.far_end, &byte, 1, nullptr, &tv), SYS_SOCK_READ_TIMEDOUT);
}

TEST(framing, body_cut_off_by_the_peer_gives_the_body_write_code)
{
    // The default action of SIGPIPE would end the test process.
    struct sigaction old_action {};
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    // The default action makes SIGPIPE fatal, so the test survives only if send_message keeps the
    // signal from being delivered; the previous action is saved and restored at the end.
    sigaction(SIGPIPE, &default_action, &old_action);

    socket_pair pair;
    // Far larger than the socket buffers, so the writer is still in the
    // stream when the reader goes away after the header.
    std::string stream(16 * 1024 * 1024, 's');
    bytesBuf_t b = text_buf(stream);
    int status = 0;
    std::thread writer([&] {
        status = tevra::framing::send_message(pair.near_end, GRIX_API_REQ_T, nullptr, &b, nullptr, 0, XML_PROT);
    });
    msgHeader_t header{};
    timeval tv{5, 0};
    EXPECT_EQ(tevra::framing::read_header(pair.far_end, &header, &tv), 0);
    pair.close_far();
    writer.join();
    // Failure codes combine a base code with the errno: a failure in the body uses
    // SYS_SOCK_WRITE_ERR, while a failure on the header (below) uses SYS_HEADER_WRITE_LEN_ERR.
    EXPECT_EQ(status, SYS_SOCK_WRITE_ERR - EPIPE);
    sigaction(SIGPIPE, &old_action, nullptr);
}

TEST(framing, writing_to_a_closed_peer_fails_without_a_signal)
{
    // The default action of SIGPIPE would end the test process.
    struct sigaction old_action {};
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, &old_action);

    socket_pair pair;
    // The far end is closed before anything is sent, so the header write itself fails.
    pair.close_far();
    int status = tevra::framing::send_message(pair.near_end, GRIX_API_REQ_T, nullptr, nullptr, nullptr, 0, XML_PROT);
    EXPECT_EQ(status, SYS_HEADER_WRITE_LEN_ERR - EPIPE);
    sigaction(SIGPIPE, &old_action, nullptr);
}

// The debug log shows packed structures; the values that would let someone
// log in or take a portal stream never appear in it.
TEST(framing, debug_log_text_hides_secrets)
{
    struct redaction_case {
        const char* what;
        std::string in;
        std::string out;
    };
    // Only the whole tag names challenge, response and cookie are redacted. Every occurrence is
    // replaced, and a secret with no closing tag is replaced to the end of the text. Names that
    // merely begin alike, such as cookies and responses, are left unchanged.
    const redaction_case cases[] = {
        {"challenge", "<authRequestOut_PI>\n<challenge>c2VjcmV0</challenge>\n</authRequestOut_PI>",
         "<authRequestOut_PI>\n<challenge>(redacted)</challenge>\n</authRequestOut_PI>"},
        {"response and the name beside it",
         "<authResponseInp_PI><response>cmVzcA==</response><username>bob</username></authResponseInp_PI>",
         "<authResponseInp_PI><response>(redacted)</response><username>bob</username></authResponseInp_PI>"},
        {"cookie among other fields", "<portNum>2000</portNum><cookie>123456</cookie><sock>0</sock>",
         "<portNum>2000</portNum><cookie>(redacted)</cookie><sock>0</sock>"},
        {"every occurrence", "<cookie>1</cookie><cookie>2</cookie>", "<cookie>(redacted)</cookie><cookie>(redacted)</cookie>"},
        {"cut off inside a secret", "<a>x</a><challenge>abc", "<a>x</a><challenge>(redacted)"},
        {"names that only begin alike", "<cookies>9</cookies><responses/>", "<cookies>9</cookies><responses/>"},
        {"nothing secret", "<INT_PI><myInt>7</myInt></INT_PI>", "<INT_PI><myInt>7</myInt></INT_PI>"},
        {"empty", "", ""},
    };
    for (const redaction_case& c : cases) {
        EXPECT_EQ(tevra::framing::redact_secrets(c.in), c.out) << c.what;
    }
}

} // namespace
