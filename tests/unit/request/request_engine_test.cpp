// The request engine against a scripted peer: what goes out on the wire and
// what the caller gets back from each kind of reply.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>

#include <tevra/client_api.h>
#include <tevra/error_codes.h>
#include <tevra/error_name.h>
#include <tevra/log.h>
#include <tevra/thread_context.hpp>

#include "scripted_peer.hpp"

namespace {

using tevra::test::scripted_peer;

// Every TEST_P of this fixture runs once per protocol given at its instantiation below, so each
// reply kind is checked in both the native and the XML encoding.
class RequestEngine : public ::testing::TestWithParam<TevraProtocol> {
  protected:
    // Runs once before the suite. It ignores SIGPIPE, may point the plug-in directory at the build
    // tree, and fills the client API table. procApiRequest and apiTableLookup resolve API numbers
    // against that table.
    static void SetUpTestSuite() { tevra::test::prepare_client_tables(); }
};

miscSvrInfo_t sample_info()
{
    // Value-initialised, so every field not set below is zero. snprintf cuts each string to its
    // array, which keeps it terminated.
    miscSvrInfo_t info{};
    info.serverType = 1;
    info.serverBootTime = 1234;
    std::snprintf(info.relVersion, sizeof info.relVersion, "tevra4.3.0");
    std::snprintf(info.grixZone, sizeof info.grixZone, "tempZone");
    return info;
}

// The scripted peer reads one request and answers status 0 with a packed miscSvrInfo_t. The caller
// gets a heap structure back. The header the peer saw carries API number 700 in intInfo and the
// request type, and the connection records 700 in apiInx.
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
    // Joining the peer thread before reading requests() matters because requests_ is filled on
    // that thread; reading it earlier would race with read_request.
    peer.stop();
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(1234, out->serverBootTime);
    EXPECT_STREQ("tempZone", out->grixZone);
    EXPECT_EQ(700, peer.requests().at(0).header.intInfo);
    EXPECT_STREQ(GRIX_API_REQ_T, peer.requests().at(0).header.type);
    EXPECT_EQ(700, peer.conn()->apiInx);
    // The unpacked structure belongs to the caller and is released with free.
    free(out);
}

// The reply carries status -5 and a valid structure but a message type other than
// GRIX_API_REPLY_T. The call still returns 0 and leaves out null, so nothing from that reply
// reaches the caller.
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

// A negative reply status comes back as the call's result. The reply's packed error part is
// unpacked into conn->rError, giving one message with the server's status and text.
TEST_P(RequestEngine, NegativeStatusComesBackWithTheErrorStack)
{
    scripted_peer peer(GetParam());
    peer.play([](scripted_peer& p) {
        p.read_request();
        rError_t errors{};
        addRErrorMsg(&errors, -3, "the server says no");
        p.reply(-3, nullptr, nullptr, &errors);
        // reply has already packed and sent the stack, so its messages can be freed here on the
        // peer thread.
        freeRErrorContent(&errors);
    });
    int value = 0;
    EXPECT_EQ(-3, procApiRequest(peer.conn(), 626, &value, nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, peer.conn()->rError);
    ASSERT_EQ(1, peer.conn()->rError->len);
    EXPECT_EQ(-3, peer.conn()->rError->errMsg[0]->status);
    EXPECT_STREQ("the server says no", peer.conn()->rError->errMsg[0]->msg);
}

// The connection starts with an error stack from an earlier call. A successful request with no
// error part in its reply frees it and leaves rError null.
TEST_P(RequestEngine, ErrorStackOfAnEarlierCallIsClearedByTheNextRequest)
{
    scripted_peer peer(GetParam());
    // Heap-allocated, because the engine frees it here, and otherwise the peer's destructor does
    // through freeRError.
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

// API 626 is called with no place for an output structure, but the reply carries an INT_PI one.
// The structure is discarded and the reply's status 7 is still returned unchanged.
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

// API 700 is given an input pointer it has no instruction for. The request goes out with msgLen 0,
// so no structure was packed from it.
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

// The same 5-byte stream is offered to two APIs. Only 676 sends it: bsLen is 5 and the peer reads
// "hello". For 626 bsLen is 0 and the peer reads no stream bytes.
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
        // The array holds six bytes with the terminator. The bytesBuf_t length of 5 sends only the
        // letters, which is why the expected stream is "hello" without a NUL.
        char bytes[] = "hello";
        bytesBuf_t stream{5, bytes};
        int int_input = 0;
        openedDataObjInp_t opened{};
        // 626 gets an int and 676 an openedDataObjInp_t, so each call has a non-null input of the
        // kind paired with that API in these tests.
        void* input = c.api == 626 ? static_cast<void*>(&int_input) : static_cast<void*>(&opened);
        EXPECT_EQ(0, procApiRequest(peer.conn(), c.api, input, &stream, nullptr, nullptr));
        peer.stop();
        EXPECT_EQ(c.expected_bs_len, peer.requests().at(0).header.bsLen);
        EXPECT_EQ(c.expected_bs_len ? std::string("hello") : std::string(), peer.requests().at(0).stream);
    }
}

// API 675 returns a byte stream. The reply's status 3 is the call's result, and the stream "abc"
// lands in the caller's bytesBuf_t with len 3. clearBBuf then frees the buffer the engine
// allocated.
TEST_P(RequestEngine, OutputStreamIsReadIntoTheCallersBuffer)
{
    scripted_peer peer(GetParam());
    peer.play([](scripted_peer& p) {
        p.read_request();
        p.reply(3, nullptr, nullptr, nullptr, GRIX_API_REPLY_T, "abc");
    });
    openedDataObjInp_t input{};
    // The input asks for three bytes, matching the three the peer sends.
    input.len = 3;
    bytesBuf_t out{};
    EXPECT_EQ(3, procApiRequest(peer.conn(), 675, &input, nullptr, nullptr, &out));
    ASSERT_EQ(3, out.len);
    EXPECT_EQ(0, std::memcmp(out.buf, "abc", 3));
    clearBBuf(&out);
}

// Instantiates every RequestEngine test twice, once per protocol value listed.
INSTANTIATE_TEST_SUITE_P(BothProtocols, RequestEngine, ::testing::Values(NATIVE_PROT, XML_PROT));

// Failure cases run against a peer with the default NATIVE_PROT.
class RequestEngineFailures : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tevra::test::prepare_client_tables(); }
};

// Each refusal here happens before anything is sent. A null connection gives USER__NULL_INPUT_ERR,
// an API number absent from the table gives SYS_UNMATCHED_API_NUM, and 626 without its input gives
// USER_API_INPUT_ERR. branchReadAndProcApiReply applies the same first two checks and leaves out
// untouched.
TEST_F(RequestEngineFailures, RefusedBeforeAnythingIsSent)
{
    scripted_peer peer;
    // The empty script closes the peer's end at once, and the peer records no requests.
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

// Each case replaces a framed reply with raw bytes that break the header read. All must give
// SYS_HEADER_READ_LEN_ERR and leave out null.
TEST_F(RequestEngineFailures, BrokenHeadersGiveTheHeaderReadCode)
{
    struct header_case {
        const char* what;
        std::string bytes;
    };
    // htonl puts the length in network byte order, the form of the 4-byte prefix this peer writes
    // before a header, as in the mid-reply test below.
    const uint32_t too_long = htonl(5000);
    const uint32_t ten = htonl(10);
    // The three cases are: a prefix announcing 5000 header bytes, which is out of range; a prefix
    // of 10 followed by only 3 bytes before the peer closes; and 2 bytes followed by a close,
    // short of a whole 4-byte prefix.
    const header_case cases[] = {
        {"length out of range", std::string(reinterpret_cast<const char*>(&too_long), 4)},
        {"short header", std::string(reinterpret_cast<const char*>(&ten), 4) + "<Ms"},
        {"closed before the length", std::string("\0\0", 2)},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_peer peer;
        // Capturing c by reference is valid because c lives in cases for the whole loop, and the
        // peer thread is joined when peer is destroyed at the end of each iteration.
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

// The header promises a 100-byte structure but only 7 bytes come before the peer closes. The call
// fails, and the connection is then marked broken. Later calls from both entry points return
// SYS_CONNECTION_BROKEN without sending, rError records that status, and the peer saw a single
// request.
TEST_F(RequestEngineFailures, PeerClosingMidReplyIsAFailureNotAHang)
{
    scripted_peer peer;
    peer.play([](scripted_peer& p) {
        p.read_request();
        // A header that announces a 100-byte structure which never comes.
        msgHeader_t header{};
        // The header is built by hand and packed with XML_PROT, even though this peer is native,
        // so the client can parse it and go on to read the truncated body.
        std::snprintf(header.type, sizeof header.type, GRIX_API_REPLY_T);
        header.msgLen = 100;
        bytesBuf_t* packed = nullptr;
        ASSERT_EQ(0, pack_struct(&header, &packed, "MsgHeader_PI", GrixPackTable, 0, XML_PROT, nullptr));
        // A 4-byte big-endian length of the packed header comes first, then the header itself.
        const uint32_t len = htonl(static_cast<uint32_t>(packed->len));
        p.write_raw(&len, 4);
        p.write_raw(packed->buf, static_cast<size_t>(packed->len));
        // Only 7 of the 100 announced bytes are written. The peer's end closes when the script
        // returns, so the body read hits end of stream.
        p.write_raw("partial", 7);
        freeBBuf(packed);
    });
    miscSvrInfo_t* out = nullptr;
    EXPECT_LT(procApiRequest(peer.conn(), 700, nullptr, nullptr, reinterpret_cast<void**>(&out), nullptr), 0);
    EXPECT_EQ(nullptr, out);
    // Nobody knows where the next message starts: the connection refuses
    // every further request without sending it, and says why.
    EXPECT_EQ(SYS_CONNECTION_BROKEN,
              procApiRequest(peer.conn(), 700, nullptr, nullptr, reinterpret_cast<void**>(&out), nullptr));
    EXPECT_EQ(SYS_CONNECTION_BROKEN, branchReadAndProcApiReply(peer.conn(), 700, reinterpret_cast<void**>(&out), nullptr));
    ASSERT_NE(nullptr, peer.conn()->rError);
    EXPECT_EQ(SYS_CONNECTION_BROKEN, peer.conn()->rError->errMsg[0]->status);
    peer.stop();
    // One request in total: neither refused call wrote anything.
    EXPECT_EQ(1u, peer.requests().size());
}

// A reply that comes after the time-out must never be read as the reply to
// the next request (it used to be: the second call got the first's status).
TEST_F(RequestEngineFailures, LateReplyAfterATimeOutIsNeverTakenForTheNextOne)
{
    // Setting the time-out before the first call makes that call give up while the peer is still
    // blocked on first_call_over.
    setenv("TEVRA_CONNECTION_TIMEOUT", "1", 1);
    std::promise<void> first_call_over;
    std::promise<void> second_call_over;
    // -2 is a value recv never returns, so the final check can tell whether recv ran at all (-1
    // when nothing is waiting, 1 when a byte arrived).
    std::atomic<ssize_t> sent_after_timeout{-2};
    scripted_peer peer;
    peer.play([&](scripted_peer& p) {
        p.read_request();
        // The reply is held back until the first call has already returned with its time-out.
        first_call_over.get_future().wait();
        p.reply(-808000); // the late reply of the first request
        second_call_over.get_future().wait();
        char byte = 0;
        // MSG_DONTWAIT makes recv return -1 at once when the client wrote nothing after the first
        // request. A refused second request leaves the socket empty, which gives the expected -1.
        sent_after_timeout = ::recv(p.peer_fd(), &byte, 1, MSG_DONTWAIT);
    });
    int value = 0;
    const int first = procApiRequest(peer.conn(), 626, &value, nullptr, nullptr, nullptr);
    first_call_over.set_value();
    // Unset straight after the first call so the short time-out affects no later request or test.
    unsetenv("TEVRA_CONNECTION_TIMEOUT");
    // getTevraErrno takes the base code out of first, which may carry more than
    // SYS_SOCK_READ_TIMEDOUT. The connection's broken field must hold the full status the call
    // returned.
    EXPECT_EQ(SYS_SOCK_READ_TIMEDOUT, getTevraErrno(first)) << first;
    EXPECT_EQ(first, peer.conn()->broken);
    // Give the late reply time to arrive: it must stay unread.
    pollfd ready{peer.conn()->sock, POLLIN, 0};
    ASSERT_EQ(1, poll(&ready, 1, 10000));
    EXPECT_EQ(SYS_CONNECTION_BROKEN, procApiRequest(peer.conn(), 626, &value, nullptr, nullptr, nullptr));
    // Lets the peer go on to check that the refused call sent no bytes.
    second_call_over.set_value();
    peer.stop();
    EXPECT_EQ(1u, peer.requests().size());
    EXPECT_EQ(-1, sent_after_timeout.load()) << "the refused request went out";
}

// The connection switch is tried once, under the connection's lock, when the
// server's version record offers reconnection, and never without. Failed
// sends and failed header reads both take that path.
TEST_F(RequestEngineFailures, ConnectionSwitchRunsOnlyWithAReconnectionPort)
{
    // Each case chooses where the failure happens and whether the server's version record offers a
    // reconnection port.
    struct switch_case {
        const char* what;
        bool peer_reads_first; // false: the send fails; true: the reply read does
        int reconn_port;
        // How many times "svrSwitchConnect" must appear in the debug log: 1 with a port, 0
        // without.
        int switch_lines;
    };
    const switch_case cases[] = {
        {"send, no port", false, 0, 0},
        {"send, port", false, 1247, 1},
        {"read, no port", true, 0, 0},
        {"read, port", true, 1247, 1},
    };
    // The log level is raised to LOG_DEBUG for each case and restored from this value afterwards.
    const int saved_level = getGrixLogLevel();
    for (const switch_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_peer peer;
        // The connection is pointed at this context so the test can hold context.lock while the
        // request runs.
        thread_context context;
        peer.conn()->thread_ctx = &context;
        // 0 means no reconnection is offered; any nonzero value such as 1247 offers it.
        peer.conn()->svrVersion->reconnPort = c.reconn_port;
        peer.play([&c](scripted_peer& p) {
            if (c.peer_reads_first) {
                p.read_request();
            }
        });
        // For the send case the peer is joined and closed before the call, so the request's write
        // fails. SIGPIPE was ignored in SetUpTestSuite, so this gives an error instead of killing
        // the test run.
        if (!c.peer_reads_first) {
            peer.stop(); // the send meets a closed peer
        }
        // Taking the lock before the call starts means a switch attempt must block until the test
        // releases it.
        std::unique_lock<std::mutex> held(context.lock);
        setGrixLogLevel(LOG_DEBUG);
        testing::internal::CaptureStderr();
        int value = 0;
        // Running the call on another thread lets this thread observe whether it is stuck on the
        // lock.
        auto call = std::async(std::launch::async,
                               [&] { return procApiRequest(peer.conn(), 626, &value, nullptr, nullptr, nullptr); });
        // In the read case the peer has read the request and closed without a reply, so the reply
        // read fails.
        peer.stop();
        // With a port, the call must still be pending after 300 ms because the switch waits on
        // context.lock. Without one, it must finish within 20 seconds while the lock is still
        // held.
        if (c.switch_lines > 0) {
            // The switch waits for the lock this test holds.
            EXPECT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(300)));
        }
        else {
            // Without a switch nothing takes the lock.
            EXPECT_EQ(std::future_status::ready, call.wait_for(std::chrono::seconds(20)));
        }
        // Releasing the lock lets a waiting switch proceed so call.get() can return.
        held.unlock();
        const int status = call.get();
        const std::string log = testing::internal::GetCapturedStderr();
        setGrixLogLevel(saved_level);
        EXPECT_LT(status, 0);
        // Counts each occurrence of the name in the captured log. Searching again from at + 1
        // moves past the match just found, so no occurrence is counted twice.
        size_t lines = 0;
        for (size_t at = log.find("svrSwitchConnect"); at != std::string::npos;
             at = log.find("svrSwitchConnect", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(static_cast<size_t>(c.switch_lines), lines) << log;
        // Cleared before context is destroyed at the end of the iteration, so the connection never
        // points at a dead context.
        peer.conn()->thread_ctx = nullptr;
    }
}

// The replies of one request (a progress exchange, a client-side action)
// add their error stacks to the connection's; none replaces another's.
TEST_F(RequestEngineFailures, ErrorStacksOfSuccessiveRepliesAccumulate)
{
    // The peer sends two replies with error stacks to one request. procApiRequest reads the first,
    // and branchReadAndProcApiReply reads the second without sending anything. The connection's
    // stack ends with both messages, in arrival order.
    scripted_peer peer;
    peer.play([](scripted_peer& p) {
        p.read_request();
        for (const char* message : {"first reply", "second reply"}) {
            rError_t errors{};
            addRErrorMsg(&errors, -3, message);
            p.reply(-3, nullptr, nullptr, &errors);
            freeRErrorContent(&errors);
        }
    });
    int value = 0;
    EXPECT_EQ(-3, procApiRequest(peer.conn(), 626, &value, nullptr, nullptr, nullptr));
    EXPECT_EQ(-3, branchReadAndProcApiReply(peer.conn(), 626, nullptr, nullptr));
    const rError_t* stack = peer.conn()->rError;
    ASSERT_NE(nullptr, stack);
    ASSERT_EQ(2, stack->len);
    EXPECT_STREQ("first reply", stack->errMsg[0]->msg);
    EXPECT_STREQ("second reply", stack->errMsg[1]->msg);
}

// API 700 returns a structure, and a call with no place for it is refused with USER_API_INPUT_ERR.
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

// procApiReply is called directly on a hand-built header and empty buffers, so no bytes cross the
// socket. For API 700 a negative server status is returned even though no output place is given.
// For 675 with status 0, the missing stream buffer gives USER_API_INPUT_ERR.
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

// Two bytes that do not unpack as the API's output structure. With status 0 the call fails with
// the unpack result and leaves out null. When the header carries -3, that server status is
// returned instead.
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
