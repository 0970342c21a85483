// The request engine against a scripted peer: what goes out on the wire and
// what the caller gets back from each kind of reply.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include <tevra/client_api.h>
#include <tevra/error_codes.h>

#include "scripted_peer.hpp"

namespace {

using tevra::test::scripted_peer;

class RequestEngine : public ::testing::TestWithParam<TevraProtocol> {
  protected:
    static void SetUpTestSuite() { tevra::test::prepare_client_tables(); }
};

miscSvrInfo_t sample_info()
{
    miscSvrInfo_t info{};
    info.serverType = 1;
    info.serverBootTime = 1234;
    std::snprintf(info.relVersion, sizeof info.relVersion, "tevra4.3.0");
    std::snprintf(info.grixZone, sizeof info.grixZone, "tempZone");
    return info;
}

TEST_P(RequestEngine, RoundTripUnpacksTheOutputStructure)
{
    scripted_peer peer(GetParam());
    peer.play([](scripted_peer& p) {
        p.read_request();
        miscSvrInfo_t info = sample_info();
        p.reply(0, &info, "MiscSvrInfo_PI");
    });
    miscSvrInfo_t* out = nullptr;
    ASSERT_EQ(0, procApiRequest(peer.conn(), 700, nullptr, nullptr, reinterpret_cast<void**>(&out), nullptr));
    peer.stop();
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(1234, out->serverBootTime);
    EXPECT_STREQ("tempZone", out->grixZone);
    EXPECT_EQ(700, peer.requests().at(0).header.intInfo);
    EXPECT_STREQ(GRIX_API_REQ_T, peer.requests().at(0).header.type);
    EXPECT_EQ(700, peer.conn()->apiInx);
    free(out);
}

TEST_P(RequestEngine, ReplyOfAnotherTypeLeavesOutputsUntouched)
{
    scripted_peer peer(GetParam());
    peer.play([](scripted_peer& p) {
        p.read_request();
        miscSvrInfo_t info = sample_info();
        p.reply(-5, &info, "MiscSvrInfo_PI", nullptr, "GRIX_SOMETHING_ELSE");
    });
    miscSvrInfo_t* out = nullptr;
    EXPECT_EQ(0, procApiRequest(peer.conn(), 700, nullptr, nullptr, reinterpret_cast<void**>(&out), nullptr));
    EXPECT_EQ(nullptr, out);
}

TEST_P(RequestEngine, NegativeStatusComesBackWithTheErrorStack)
{
    scripted_peer peer(GetParam());
    peer.play([](scripted_peer& p) {
        p.read_request();
        rError_t errors{};
        addRErrorMsg(&errors, -3, "the server says no");
        p.reply(-3, nullptr, nullptr, &errors);
        freeRErrorContent(&errors);
    });
    int value = 0;
    EXPECT_EQ(-3, procApiRequest(peer.conn(), 626, &value, nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, peer.conn()->rError);
    ASSERT_EQ(1, peer.conn()->rError->len);
    EXPECT_EQ(-3, peer.conn()->rError->errMsg[0]->status);
    EXPECT_STREQ("the server says no", peer.conn()->rError->errMsg[0]->msg);
}

TEST_P(RequestEngine, ErrorStackOfAnEarlierCallIsClearedByTheNextRequest)
{
    scripted_peer peer(GetParam());
    peer.conn()->rError = static_cast<rError_t*>(calloc(1, sizeof(rError_t)));
    addRErrorMsg(peer.conn()->rError, -1, "left over");
    peer.play([](scripted_peer& p) {
        p.read_request();
        p.reply(0);
    });
    int value = 0;
    EXPECT_EQ(0, procApiRequest(peer.conn(), 626, &value, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, peer.conn()->rError);
}

TEST_P(RequestEngine, UnneededStructureIsDroppedAndStatusKept)
{
    scripted_peer peer(GetParam());
    peer.play([](scripted_peer& p) {
        p.read_request();
        int extra = 99;
        p.reply(7, &extra, "INT_PI");
    });
    int value = 0;
    EXPECT_EQ(7, procApiRequest(peer.conn(), 626, &value, nullptr, nullptr, nullptr));
}

TEST_P(RequestEngine, NoInputInstructionSendsNoStructure)
{
    scripted_peer peer(GetParam());
    peer.play([](scripted_peer& p) {
        p.read_request();
        miscSvrInfo_t info = sample_info();
        p.reply(0, &info, "MiscSvrInfo_PI");
    });
    int ignored_input = 5;
    miscSvrInfo_t* out = nullptr;
    EXPECT_EQ(0, procApiRequest(peer.conn(), 700, &ignored_input, nullptr, reinterpret_cast<void**>(&out), nullptr));
    peer.stop();
    EXPECT_EQ(0, peer.requests().at(0).header.msgLen);
    free(out);
}

TEST_P(RequestEngine, InputStreamTravelsOnlyWhereTheApiTakesOne)
{
    struct stream_case {
        int api;
        int expected_bs_len;
    };
    // 626 takes no byte stream, 676 (data-object write) does.
    for (const stream_case& c : {stream_case{626, 0}, stream_case{676, 5}}) {
        SCOPED_TRACE(c.api);
        scripted_peer peer(GetParam());
        peer.play([](scripted_peer& p) {
            p.read_request();
            p.reply(0);
        });
        char bytes[] = "hello";
        bytesBuf_t stream{5, bytes};
        int int_input = 0;
        openedDataObjInp_t opened{};
        void* input = c.api == 626 ? static_cast<void*>(&int_input) : static_cast<void*>(&opened);
        EXPECT_EQ(0, procApiRequest(peer.conn(), c.api, input, &stream, nullptr, nullptr));
        peer.stop();
        EXPECT_EQ(c.expected_bs_len, peer.requests().at(0).header.bsLen);
        EXPECT_EQ(c.expected_bs_len ? std::string("hello") : std::string(), peer.requests().at(0).stream);
    }
}

TEST_P(RequestEngine, OutputStreamIsReadIntoTheCallersBuffer)
{
    scripted_peer peer(GetParam());
    peer.play([](scripted_peer& p) {
        p.read_request();
        p.reply(3, nullptr, nullptr, nullptr, GRIX_API_REPLY_T, "abc");
    });
    openedDataObjInp_t input{};
    input.len = 3;
    bytesBuf_t out{};
    EXPECT_EQ(3, procApiRequest(peer.conn(), 675, &input, nullptr, nullptr, &out));
    ASSERT_EQ(3, out.len);
    EXPECT_EQ(0, std::memcmp(out.buf, "abc", 3));
    clearBBuf(&out);
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, RequestEngine, ::testing::Values(NATIVE_PROT, XML_PROT));

class RequestEngineFailures : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tevra::test::prepare_client_tables(); }
};

TEST_F(RequestEngineFailures, RefusedBeforeAnythingIsSent)
{
    scripted_peer peer;
    peer.play([](scripted_peer&) {});
    miscSvrInfo_t* out = nullptr;
    EXPECT_EQ(USER__NULL_INPUT_ERR, procApiRequest(nullptr, 700, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(SYS_UNMATCHED_API_NUM, procApiRequest(peer.conn(), 99, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(SYS_UNMATCHED_API_NUM, apiTableLookup(-1));
    EXPECT_EQ(700, apiTableLookup(700));
    // 626 takes an input structure.
    EXPECT_EQ(USER_API_INPUT_ERR, procApiRequest(peer.conn(), 626, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(USER__NULL_INPUT_ERR, branchReadAndProcApiReply(nullptr, 700, reinterpret_cast<void**>(&out), nullptr));
    EXPECT_EQ(SYS_UNMATCHED_API_NUM, branchReadAndProcApiReply(peer.conn(), 99, nullptr, nullptr));
    EXPECT_EQ(nullptr, out);
}

TEST_F(RequestEngineFailures, BrokenHeadersGiveTheHeaderReadCode)
{
    struct header_case {
        const char* what;
        std::string bytes;
    };
    const uint32_t too_long = htonl(5000);
    const uint32_t ten = htonl(10);
    const header_case cases[] = {
        {"length out of range", std::string(reinterpret_cast<const char*>(&too_long), 4)},
        {"short header", std::string(reinterpret_cast<const char*>(&ten), 4) + "<Ms"},
        {"closed before the length", std::string("\0\0", 2)},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_peer peer;
        peer.play([&c](scripted_peer& p) {
            p.read_request();
            p.write_raw(c.bytes.data(), c.bytes.size());
        });
        miscSvrInfo_t* out = nullptr;
        EXPECT_EQ(SYS_HEADER_READ_LEN_ERR,
                  procApiRequest(peer.conn(), 700, nullptr, nullptr, reinterpret_cast<void**>(&out), nullptr));
        EXPECT_EQ(nullptr, out);
    }
}

TEST_F(RequestEngineFailures, PeerClosingMidReplyIsAFailureNotAHang)
{
    scripted_peer peer;
    peer.play([](scripted_peer& p) {
        p.read_request();
        // A header that announces a 100-byte structure which never comes.
        msgHeader_t header{};
        std::snprintf(header.type, sizeof header.type, GRIX_API_REPLY_T);
        header.msgLen = 100;
        bytesBuf_t* packed = nullptr;
        ASSERT_EQ(0, pack_struct(&header, &packed, "MsgHeader_PI", GrixPackTable, 0, XML_PROT, nullptr));
        const uint32_t len = htonl(static_cast<uint32_t>(packed->len));
        p.write_raw(&len, 4);
        p.write_raw(packed->buf, static_cast<size_t>(packed->len));
        p.write_raw("partial", 7);
        freeBBuf(packed);
    });
    miscSvrInfo_t* out = nullptr;
    EXPECT_LT(procApiRequest(peer.conn(), 700, nullptr, nullptr, reinterpret_cast<void**>(&out), nullptr), 0);
    EXPECT_EQ(nullptr, out);
}

TEST_F(RequestEngineFailures, MissingOutputPlaceIsRefused)
{
    scripted_peer peer;
    peer.play([](scripted_peer& p) {
        p.read_request();
        p.reply(0);
    });
    // 700 returns a structure, 675 a byte stream: both need a place for it.
    EXPECT_EQ(USER_API_INPUT_ERR, procApiRequest(peer.conn(), 700, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RequestEngineFailures, ServerStatusWinsOverAMissingOutputPlace)
{
    scripted_peer peer;
    msgHeader_t header{};
    header.intInfo = -808000;
    bytesBuf_t empty{};
    EXPECT_EQ(-808000, procApiReply(peer.conn(), 700, nullptr, nullptr, &header, &empty, nullptr, &empty));
    header.intInfo = 0;
    EXPECT_EQ(USER_API_INPUT_ERR, procApiReply(peer.conn(), 675, nullptr, nullptr, &header, &empty, nullptr, &empty));
}

TEST_F(RequestEngineFailures, UnpackableOutputGivesTheUnpackCode)
{
    scripted_peer peer;
    msgHeader_t header{};
    char garbage[] = "\x01\x02";
    bytesBuf_t structure{2, garbage};
    bytesBuf_t empty{};
    void* out = nullptr;
    const int status = procApiReply(peer.conn(), 700, &out, nullptr, &header, &structure, nullptr, &empty);
    EXPECT_LT(status, 0);
    EXPECT_EQ(nullptr, out);
    header.intInfo = -3;
    EXPECT_EQ(-3, procApiReply(peer.conn(), 700, &out, nullptr, &header, &structure, nullptr, &empty));
}

} // namespace
