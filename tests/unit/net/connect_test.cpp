/*
 * Runs rcConnect against a scripted_server, which plays the server side of start-up from a script
 * on its own thread. In each test the client connects or fails, and the test joins the server
 * before reading what the script recorded, since the script writes those variables on its own
 * thread. The tests cover both pack protocols, client-server negotiation under each policy,
 * servers that break off or answer wrongly, bad arguments, and the parsing of
 * TEVRA_CONNECTION_TIMEOUT. The last test checks that the reconnection hooks and helpers do
 * nothing, or refuse null input, when there is no connection.
 */
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/transport.hpp>

#include "scripted_server.hpp"

namespace {

using tevra::test::received_message;
using tevra::test::scripted_server;

// Start-up tests run with the default client policy and a short connection
// time-out; each restores what it changed.
class start_up : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!std::getenv("TEVRA_PLUGINS_HOME")) {
            GTEST_SKIP() << "TEVRA_PLUGINS_HOME is not set";
        }
        // The 2-second limit makes the broken-server cases fail quickly instead of waiting for
        // keepalive.
        setenv("TEVRA_CONNECTION_TIMEOUT", "2", 1);
        // Refusal is the client policy unless a test sets another, and TearDown removes it.
        setenv("TEVRA_CLIENT_SERVER_POLICY", CS_NEG_REFUSE, 1);
    }
    void TearDown() override
    {
        unsetenv("TEVRA_CONNECTION_TIMEOUT");
        unsetenv("TEVRA_CLIENT_SERVER_POLICY");
        // The protocol is set only by the first test, but unsetting it here keeps it from reaching
        // later tests.
        unsetenv("TEVRA_PACK_PROTOCOL");
    }
};

TEST_F(start_up, completes_in_both_protocols_and_disconnects)
{
    for (const char* protocol : {"native", "xml"}) {
        SCOPED_TRACE(protocol);
        setenv("TEVRA_PACK_PROTOCOL", protocol, 1);
        std::string verdict;
        std::string after_disconnect;
        // Starts at 1, so 0 can only come from myRead seeing the client close the socket.
        int end_of_stream = 1;
        scripted_server server([&](scripted_server& s) {
            if (!s.read_startup()) {
                return;
            }
            // The server offers "don't care" against the client's refusal, and the agreed result
            // is plain TCP.
            verdict = s.negotiate(CS_NEG_DONT_CARE);
            s.send_version();
            received_message bye;
            // The script reads with the protocol it detected from the start-up record.
            s.read(bye, s.protocol);
            after_disconnect = bye.header.type;
            char byte;
            timeval tv{5, 0};
            // Waits up to 5 seconds. A return of 0 means the client closed its end after the
            // disconnect message.
            end_of_stream = myRead(s.fd(), &byte, 1, nullptr, &tv);
        });

        rErrMsg_t err{};
        rcComm_t* conn = rcConnect("127.0.0.1", server.port(), "alice", "tempZone", 0, &err);
        ASSERT_NE(conn, nullptr) << err.msg;
        // The client's protocol must follow TEVRA_PACK_PROTOCOL.
        EXPECT_EQ(conn->protocol, std::string(protocol) == "xml" ? XML_PROT : NATIVE_PROT);
        EXPECT_STREQ(conn->negotiation_results, CS_NEG_USE_TCP);
        ASSERT_NE(conn->svrVersion, nullptr);
        EXPECT_STREQ(conn->svrVersion->relVersion, "tevrad-test");
        EXPECT_NE(conn->thread_ctx, nullptr);
        // Replies are awaited without a time-out: keepalive notices a dead
        // server within minutes.
        int keepalive = 0;
        int idle = 0;
        socklen_t len = sizeof keepalive;
        EXPECT_EQ(0, getsockopt(conn->sock, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &len));
        len = sizeof idle;
        EXPECT_EQ(0, getsockopt(conn->sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len));
        // Keepalive must be on, and TCP_KEEPIDLE must be 60, so the first probe is sent after 60
        // idle seconds.
        EXPECT_EQ(1, keepalive);
        EXPECT_EQ(60, idle);
        EXPECT_EQ(rcDisconnect(conn), 0);
        // Joining first makes the script's writes to verdict and the other captured variables
        // visible here.
        server.join();

        EXPECT_EQ(verdict, "cs_neg_result_kw=CS_NEG_USE_TCP;");
        EXPECT_STREQ(server.startup.proxyUser, "alice");
        EXPECT_STREQ(server.startup.clientRcatZone, "tempZone");
        // The start-up record asks the server to negotiate.
        EXPECT_STREQ(server.startup.option, REQ_SVR_NEG);
        EXPECT_EQ(after_disconnect, GRIX_DISCONNECT_T);
        EXPECT_EQ(end_of_stream, 0);
    }
}

TEST_F(start_up, policies_that_cannot_agree_end_the_connection)
{
    int verdict_status = -1;
    std::string verdict;
    scripted_server server([&](scripted_server& s) {
        if (s.read_startup()) {
            // The server requires SSL and the client refuses it, so no agreement is possible and
            // the script records the failure verdict.
            verdict = s.negotiate(CS_NEG_REQUIRE, &verdict_status);
        }
    });
    rErrMsg_t err{};
    EXPECT_EQ(rcConnect("127.0.0.1", server.port(), "alice", "tempZone", 0, &err), nullptr);
    server.join();
    EXPECT_EQ(verdict, "cs_neg_result_kw=CS_NEG_FAILURE;");
    // verdict_status starts at -1, so this shows that negotiate filled it.
    EXPECT_EQ(verdict_status, 0);
    EXPECT_LT(err.status, 0);
    EXPECT_NE(std::string(err.msg).find("negotiation"), std::string::npos);
}

// A server that never offers the negotiation (or a man in the middle that
// removed the offer) speaks plain TCP: a client that requires SSL sends
// nothing more, neither a login nor a disconnect.
TEST_F(start_up, a_start_up_without_negotiation_is_plain_tcp_only_where_the_policy_allows_it)
{
    struct policy_case {
        const char* policy;
        bool connects;
    };
    const policy_case cases[] = {
        {CS_NEG_REQUIRE, false},
        {"CS_NEG_REQUIRED", false}, // unknown: no more than a refusal
        {CS_NEG_DONT_CARE, true},
        {CS_NEG_REFUSE, true},
    };
    for (const policy_case& c : cases) {
        SCOPED_TRACE(c.policy);
        setenv("TEVRA_CLIENT_SERVER_POLICY", c.policy, 1);
        std::string after_version;
        scripted_server server([&](scripted_server& s) {
            // The script skips the negotiation and sends its version straight after the start-up
            // record.
            if (s.read_startup() && s.send_version() == 0) {
                received_message next;
                s.read(next, s.protocol);
                // A negative read status means the client sent nothing more and closed the socket.
                after_version = next.status < 0 ? "end of stream" : next.header.type;
            }
        });
        rErrMsg_t err{};
        rcComm_t* conn = rcConnect("127.0.0.1", server.port(), "alice", "tempZone", 0, &err);
        if (c.connects) {
            ASSERT_NE(conn, nullptr) << err.msg;
            EXPECT_STREQ(conn->negotiation_results, CS_NEG_USE_TCP);
        }
        else {
            EXPECT_EQ(conn, nullptr);
            EXPECT_EQ(err.status, SYS_CONNECT_ERR);
            EXPECT_NE(std::string(err.msg).find("negotiation"), std::string::npos) << err.msg;
        }
        // rcDisconnect accepts a null connection, so it is called in both branches.
        rcDisconnect(conn);
        server.join();
        // A connected client later sends a disconnect, while a refusing client sends nothing after
        // the version.
        EXPECT_EQ(after_version, c.connects ? GRIX_DISCONNECT_T : "end of stream");
    }
}

struct broken_server_case {
    const char* name;
    scripted_server::script play;
    int expected; // 0: any negative status
};

TEST_F(start_up, broken_servers_give_null_and_a_status_without_hanging)
{
    // In "never answers", the script waits 6 seconds while the client gives up after 2, which is
    // why the timeout status is reported. A negative version status from the server is passed
    // through unchanged. An unexpected message type gives a protocol error, and a 1 MiB body gives
    // a length error.
    const broken_server_case cases[] = {
        {"closes at once", [](scripted_server&) {}, 0},
        {"closes after the start-up record", [](scripted_server& s) { s.read_startup(); }, 0},
        {"never answers",
         [](scripted_server& s) {
             s.read_startup();
             char byte;
             timeval tv{6, 0};
             myRead(s.fd(), &byte, 1, nullptr, &tv); // until the client gives up
         },
         SYS_SOCK_READ_TIMEDOUT},
        {"refuses with a negative version status",
         [](scripted_server& s) {
             if (s.read_startup()) {
                 s.negotiate(CS_NEG_REFUSE);
                 s.send_version(CAT_INVALID_USER);
             }
         },
         CAT_INVALID_USER},
        {"answers with a message of another type",
         [](scripted_server& s) {
             if (s.read_startup()) {
                 s.send(GRIX_API_REPLY_T, nullptr, nullptr, s.protocol);
             }
         },
         SYS_API_PROTOCOL_ERR},
        {"announces an oversized start-up answer",
         [](scripted_server& s) {
             if (s.read_startup()) {
                 // The 1 << 20 = 1048576-byte zeroed body is freed by clearBBuf after sending.
                 bytesBuf_t big{1 << 20, std::calloc(1, 1 << 20)};
                 tevra::framing::send_message(s.fd(), GRIX_VERSION_T, &big, nullptr, nullptr, 0, s.protocol);
                 clearBBuf(&big);
             }
         },
         SYS_READ_MSG_BODY_LEN_ERR},
    };
    for (const broken_server_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_server server(c.play);
        rErrMsg_t err{};
        const auto started = std::chrono::steady_clock::now();
        rcComm_t* conn = rcConnect("127.0.0.1", server.port(), "alice", "tempZone", 0, &err);
        EXPECT_EQ(conn, nullptr);
        rcDisconnect(conn);
        // Ten seconds bounds the 2-second client limit plus setup, so a hang shows up as a
        // failure.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        if (c.expected == 0) {
            EXPECT_LT(err.status, 0);
        }
        else {
            EXPECT_EQ(err.status, c.expected);
        }
        // Every failure must leave a non-empty message.
        EXPECT_NE(err.msg[0], '\0');
    }
}

TEST(rc_connect, refuses_bad_arguments_and_unreachable_servers)
{
    // NAME_LEN characters leave no room for the terminating NUL in a NAME_LEN buffer, so the name
    // counts as too long.
    const std::string long_name(NAME_LEN, 'u');
    struct {
        const char* name;
        const char* host;
        int port;
        const char* user;
        int expected; // 0: any negative status
    } const cases[] = {
        {"nothing listening", "127.0.0.1", tevra::test::closed_loopback_port(), "alice", 0},
        {"no host", nullptr, 1247, "alice", SYS_INVALID_SERVER_HOST},
        {"unknown host", "no-such-host.invalid", 1247, "alice", SYS_INVALID_SERVER_HOST},
        {"user name too long", "127.0.0.1", 1247, long_name.c_str(), USER_STRLEN_TOOLONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rErrMsg_t err{};
        // These cases use TEST, not the fixture, so they run without TEVRA_PLUGINS_HOME and with
        // whatever policy and timeout are already set.
        EXPECT_EQ(rcConnect(c.host, c.port, c.user, "tempZone", 0, &err), nullptr);
        if (c.expected == 0) {
            EXPECT_LT(err.status, 0);
        }
        else {
            EXPECT_EQ(err.status, c.expected);
        }
        EXPECT_NE(err.msg[0], '\0');
    }
    // Without an error record the failure is still only a null result.
    EXPECT_EQ(rcConnect("127.0.0.1", tevra::test::closed_loopback_port(), "alice", "z", 0, nullptr), nullptr);
}

// A reply is awaited as long as it takes unless TEVRA_CONNECTION_TIMEOUT
// asks for a limit.
TEST(connection_timeout, is_none_unless_asked_for)
{
    struct timeout_case {
        const char* value; // null: unset
        int seconds;
    };
    // Only a plain positive number of seconds up to some limit is accepted. "5" gives 5, while
    // empty, "0", "-3", "5s" and a large value such as 604801 all give 0, meaning no limit.
    const timeout_case cases[] = {{nullptr, 0}, {"", 0}, {"5", 5}, {"0", 0}, {"-3", 0}, {"5s", 0}, {"604801", 0}};
    for (const timeout_case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            setenv("TEVRA_CONNECTION_TIMEOUT", c.value, 1);
        }
        else {
            unsetenv("TEVRA_CONNECTION_TIMEOUT");
        }
        // The value is read from the environment on each call, so changing the variable between
        // calls takes effect.
        EXPECT_EQ(c.seconds, tevra::connection_timeout_seconds());
    }
    unsetenv("TEVRA_CONNECTION_TIMEOUT");
}

// With a null connection, every hook returns 0 and does nothing.
TEST(connection_hooks, do_nothing_while_the_server_offers_no_reconnection)
{
    rcComm_t* conn = nullptr;
    EXPECT_EQ(cliChkReconnAtSendStart(conn), 0);
    EXPECT_EQ(cliChkReconnAtSendEnd(conn), 0);
    EXPECT_EQ(cliChkReconnAtReadStart(conn), 0);
    EXPECT_EQ(cliChkReconnAtReadEnd(conn), 0);
    EXPECT_EQ(cliSwitchConnect(conn), 0);
    // Without a connection and an object there is nothing to redirect.
    EXPECT_EQ(redirectConnToRescSvr(&conn, nullptr, nullptr, 0), USER__NULL_INPUT_ERR);
    // The failed redirect leaves the connection pointer null.
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(rcReconnect(nullptr, nullptr, nullptr, 0), USER__NULL_INPUT_ERR);
    EXPECT_EQ(clientLogin(nullptr, nullptr, nullptr), USER__NULL_INPUT_ERR);
    // rcDisconnect returns 0 for a null connection, which is why tests above call it without
    // checking the pointer first.
    EXPECT_EQ(rcDisconnect(nullptr), 0);
}

} // namespace
