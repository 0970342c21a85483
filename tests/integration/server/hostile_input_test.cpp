// tevrad against broken and hostile peers: it drops the connection and keeps
// serving everyone else.
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tevra/api_structs.h>
#include <tevra/error_codes.h>
#include <tevra/msg_header.h>
#include <tevra/pack.h>

#include "server_fixture.hpp"
#include "wire_client.hpp"

namespace {

using tevra_test::peer_closed;
using tevra_test::wire_client;
using tevra_test::wire_reply;

// Every case below ends with expect_server_serves, so a case passes only if the broken peer is
// dealt with and a new client on a fresh connection still completes start-up and a call to API 700
// with a MiscSvrInfo_PI reply.
class tevrad_hostile_input : public tevra_test::server_fixture {
  protected:
    // A fresh client still gets the start-up and 700 answered.
    void expect_server_serves() {
        // The check opens its own connection, so it does not depend on what the hostile case left
        // on its socket; a server stuck on the previous peer shows up here as a failed start-up or
        // call.
        const int fd = connect_to_server();
        ASSERT_GE(fd, 0);
        wire_client client(fd);
        ASSERT_EQ(client.start_up(XML_PROT, "admin", zone()), 0);
        wire_reply reply;
        EXPECT_EQ(client.call(700, nullptr, nullptr, "MiscSvrInfo_PI", reply), 0);
    }
};

// Loops because send may take fewer bytes than asked. MSG_NOSIGNAL keeps a write to a connection
// the server already closed from raising SIGPIPE and ending the test process. Any error or zero
// return stops sending and leaves the rest unsent.
void send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return; // the server may close first; that is what is tested
        }
        done += static_cast<size_t>(n);
    }
}

// Builds the 4-byte length in network byte order that goes before each header on the wire; for
// example 16 becomes the bytes 00 00 00 10 whatever the host order.
std::string length_prefix(uint32_t len) {
    const uint32_t net = htonl(len);
    return std::string(reinterpret_cast<const char*>(&net), sizeof(net));
}

// A well-formed header announcing the given part lengths, with no body.
std::string framed_header(const char* type, int msg_len, int error_len, int bs_len, int info) {
    // The lengths go into the header exactly as given, negative or huge, so only the server's
    // checks can reject them. The header is packed with XML_PROT, and the length prefix counts the
    // packed header bytes only, never a body.
    msgHeader_t header{};
    std::snprintf(header.type, sizeof(header.type), "%s", type);
    header.msgLen = msg_len;
    header.errorLen = error_len;
    header.bsLen = bs_len;
    header.intInfo = info;
    bytesBuf_t* packed = nullptr;
    EXPECT_EQ(pack_struct(&header, &packed, "MsgHeader_PI", GrixPackTable, 0, XML_PROT, nullptr), 0);
    // A packing failure is already reported by the EXPECT above; returning an empty string lets
    // the case go on, with nothing sent for the header.
    if (packed == nullptr) {
        return {};
    }
    // The prefix and the header are joined into a string before freeBBuf, because the string holds
    // its own copy of the packed bytes.
    std::string out = length_prefix(static_cast<uint32_t>(packed->len)) +
                      std::string(static_cast<const char*>(packed->buf), static_cast<size_t>(packed->len));
    freeBBuf(packed);
    return out;
}

TEST_F(tevrad_hostile_input, broken_first_messages_close_the_connection) {
    struct bytes_case {
        const char* what;
        std::string bytes;
    };
    // The size comes from the array, since the text holds a NUL byte.
    static constexpr char garbage[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n\x00\xff\xfe";
    // Each case is a first message on a new connection: text that is no framing at all; header
    // lengths of 0, of 1089 with 1089 filler bytes, and of 2^32-1 with nothing after it; 16 bytes
    // that do not unpack as a header; and packed headers whose parts are too large or negative, a
    // request sent before any start-up, or a start-up whose 12 announced body bytes are just the
    // unclosed text <StartupPack.
    const bytes_case cases[] = {
        {"garbage", std::string(garbage, sizeof garbage - 1)},
        {"header length 0", length_prefix(0)},
        {"header length 1089", length_prefix(1089) + std::string(1089, '<')},
        {"header length 2^32-1", length_prefix(0xffffffffu)},
        {"header that is not a header", length_prefix(16) + std::string(16, '\x07')},
        {"start-up part beyond the limit", framed_header(GRIX_CONNECT_T, 64 * 1024 * 1024, 0, 0, 0)},
        {"negative part length", framed_header(GRIX_CONNECT_T, -1, 0, 0, 0)},
        {"request before start-up", framed_header(GRIX_API_REQ_T, 0, 0, 0, 700)},
        {"start-up with a garbage body", framed_header(GRIX_CONNECT_T, 12, 0, 0, 0) + "<StartupPack"},
    };
    // After each case the server must both close that connection and go on serving a fresh client,
    // so a bad peer that leaves the server stuck shows at once.
    for (const bytes_case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connect_to_server();
        ASSERT_GE(fd, 0);
        // send_all may stop early if the server closes during the write; the close is what the
        // next line waits for.
        send_all(fd, c.bytes);
        EXPECT_TRUE(peer_closed(fd));
        ::close(fd);
        expect_server_serves();
    }
}

// Here every connection first completes a valid start-up, and in two cases a login, so the bad
// header arrives where a request is expected. Large parts before login and negative parts after it
// must end the connection rather than get a reply.
TEST_F(tevrad_hostile_input, oversized_parts_before_login_close_the_connection) {
    struct part_case {
        const char* what;
        bool log_in;
        int msg_len;
        int error_len;
        int bs_len;
    };
    // 64 * 1024 + 1 is one byte past 64 KiB, and 1024 * 1024 is 1 MiB of byte stream. No body
    // follows any of these headers, so the connection can only close quickly if the server judges
    // the header alone.
    const part_case cases[] = {
        {"structure beyond the limit before login", false, 64 * 1024 + 1, 0, 0},
        {"byte stream before login", false, 0, 0, 1024 * 1024},
        {"negative byte stream", true, 0, 0, -5},
        {"negative structure", true, -1, 0, 0},
    };
    for (const part_case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connect_to_server();
        ASSERT_GE(fd, 0);
        wire_client client(fd);
        ASSERT_EQ(client.start_up(XML_PROT, "admin", zone()), 0);
        if (c.log_in) {
            ASSERT_EQ(client.login("admin", admin_password()), 0);
        }
        // API number 700 goes into intInfo; only the announced part lengths are out of bounds.
        send_all(fd, framed_header(GRIX_API_REQ_T, c.msg_len, c.error_len, c.bs_len, 700));
        // Closed at once, well before the server's read time-out.
        EXPECT_TRUE(peer_closed(fd, 10));
        expect_server_serves();
    }
}

// A logged-in client whose request is larger than the server takes gets an
// error reply once its bytes are read, and its session goes on.
TEST_F(tevrad_hostile_input, oversized_requests_get_an_error_reply) {
    constexpr int MiB = 1024 * 1024;
    struct part_case {
        const char* what;
        int api;
        int msg_len;
        int error_len;
        int bs_len;
    };
    // Each size is one byte past the bound its description names. For example, 64 * 1024 + 1 =
    // 65537 for APIs 606, 681 and 723, and 256 * 1024 + 1 = 262145 for 702. The last case sends 10
    // bytes of byte stream to API 700, which is called elsewhere with no input at all.
    const part_case cases[] = {
        {"object request beyond a few kilobytes", 606, 64 * 1024 + 1, 0, 0},
        {"collection request beyond a few kilobytes", 681, 64 * 1024 + 1, 0, 0},
        {"ticket request beyond a few kilobytes", 723, 64 * 1024 + 1, 0, 0},
        {"generic query beyond a quarter megabyte", 702, 256 * 1024 + 1, 0, 0},
        {"bulk upload table beyond a megabyte", 689, MiB + 1, 0, 0},
        {"bulk upload stream above the single-buffer limit", 689, 0, 0, 33 * MiB + 1},
        {"structure beyond the maximum message", 606, 64 * MiB + 4097, 0, 0},
        {"error stack in a request", 700, 0, 64 * 1024 + 1, 0},
        {"byte stream above the single-buffer limit", 606, 0, 0, 33 * MiB + 1},
        {"byte stream to an API that takes none", 700, 0, 0, 10},
    };
    // All cases share one NATIVE_PROT session that logs in once. Each case must leave that session
    // usable for the next, and the call to 700 at the end of each iteration checks this.
    const int fd = connect_to_server();
    ASSERT_GE(fd, 0);
    wire_client client(fd);
    ASSERT_EQ(client.start_up(NATIVE_PROT, "admin", zone()), 0);
    ASSERT_EQ(client.login("admin", admin_password()), 0);
    for (const part_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole announced body follows as 0x01 filler. For the 33 MiB + 1 stream that is
        // 34603009 bytes, and for 64 MiB + 4097 it is 67112961 bytes. The error reply is read only
        // after all of them have been sent, so the next request starts on a message boundary.
        send_all(fd, framed_header(GRIX_API_REQ_T, c.msg_len, c.error_len, c.bs_len, c.api) +
                         std::string(static_cast<size_t>(c.msg_len) + c.error_len + c.bs_len, '\x01'));
        wire_reply reply;
        // The reply is read with no output structure. Its status must be
        // SYS_READ_MSG_BODY_LEN_ERR, and its error text must give the reason.
        ASSERT_EQ(client.read_reply(nullptr, reply), SYS_READ_MSG_BODY_LEN_ERR);
        EXPECT_TRUE(reply.error_mentions("exceed the limits")) << "the reply says why";
        EXPECT_EQ(client.call(700, nullptr, nullptr, "MiscSvrInfo_PI", reply), 0) << "the session goes on";
    }
}

TEST_F(tevrad_hostile_input, disconnects_mid_message_leave_the_server_serving) {
    struct cut_case {
        const char* what;
        bool start_up_first;
        std::string bytes;
    };
    // Announces a 1000-byte body for API 704 that is never sent in full, so the server is in the
    // middle of a read when the client goes away.
    const std::string request = framed_header(GRIX_API_REQ_T, 1000, 0, 0, 704);
    // The cuts fall at each stage of a message: 2 of the 4 prefix bytes, the first 30 bytes of a
    // packed start-up header, a request header with 10 of its 1000 body bytes, and a request
    // header with no body at all.
    const cut_case cases[] = {
        {"inside the length prefix", false, length_prefix(200).substr(0, 2)},
        {"inside the header", false, framed_header(GRIX_CONNECT_T, 10, 0, 0, 0).substr(0, 30)},
        {"inside a request body", true, request + std::string(10, 'x')},
        {"right after a request header", true, request},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connect_to_server();
        ASSERT_GE(fd, 0);
        {
            // The client works on a dup of fd inside its own block, so fd stays open for the raw
            // send and the close below whatever the client does with its own descriptor when it
            // goes away.
            wire_client client(::dup(fd));
            if (c.start_up_first) {
                ASSERT_EQ(client.start_up(XML_PROT, "admin", zone()), 0);
            }
        }
        send_all(fd, c.bytes);
        ::close(fd);
        expect_server_serves();
    }
}

TEST_F(tevrad_hostile_input, serves_a_hundred_clients_at_once) {
    constexpr int clients = 100;
    // All from one address and none logged in when they ask: the bounds on
    // such sessions are raised for this test.
    tevra_test::server_options options;
    // Both bounds are raised to the client count, so all 100 unauthenticated sessions from the one
    // loopback address are let in at once.
    options.env = {"TEVRAD_MAX_UNAUTHENTICATED=" + std::to_string(clients),
                   "TEVRAD_MAX_UNAUTHENTICATED_PER_ADDRESS=" + std::to_string(clients)};
    ASSERT_TRUE(restart_server(options));
    std::latch all_started(clients);
    // Each entry starts at -1, so a thread whose connect or start-up failed leaves a non-zero
    // value that the check after the joins reports.
    std::vector<int> results(clients, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        // Each thread captures i by value and the latch and results by reference. It writes only
        // its own slot, so no lock is needed, and the joins order those writes before the reads.
        threads.emplace_back([this, i, &all_started, &results] {
            const int fd = connect_to_server();
            wire_client client(fd);
            // Even-numbered clients use XML_PROT and odd ones NATIVE_PROT, so both protocols are
            // served at once. A thread still arrives at the latch when its start-up failed; if it
            // did not, the other 99 would wait forever.
            const bool started = fd >= 0 && client.start_up(i % 2 == 0 ? XML_PROT : NATIVE_PROT, "admin", zone()) == 0;
            // Every session is open before any of them asks.
            all_started.arrive_and_wait();
            wire_reply reply;
            if (started) {
                results[static_cast<size_t>(i)] = client.call(700, nullptr, nullptr, "MiscSvrInfo_PI", reply);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < clients; ++i) {
        EXPECT_EQ(results[static_cast<size_t>(i)], 0) << "client " << i;
    }
    expect_server_serves();
}

} // namespace
