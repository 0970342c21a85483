/*
 * Tests the low-level socket helpers. These are myRead's time-out, partial and end-of-stream
 * results, myWrite, the vector read and write in tevra::net, and connectToRhostPortal with
 * setLocalAddr and mySockClose. The tests run over a local socket pair, a pipe or a loopback
 * listener, so nothing leaves the machine. The cases pin down myRead's result: a time-out code
 * when no byte came, otherwise the count read so far, which it also stores through the optional
 * count pointer.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <tevra/connection.h>
#include <tevra/error_codes.h>

#include "core/src/net/socket_io.hpp"
#include "loopback.hpp"
#include "socket_pair.hpp"

namespace {

using tevra::test::socket_pair;

TEST(my_read, times_out_before_any_byte)
{
    socket_pair pair;
    char buf[8];
    int count = -1;
    timeval tv{0, 100000};
    EXPECT_EQ(myRead(pair.near_end, buf, sizeof(buf), &count, &tv), SYS_SOCK_READ_TIMEDOUT);
    // Even on a time-out the count pointer is written, here with zero.
    EXPECT_EQ(count, 0);
}

TEST(my_read, returns_the_partial_count_when_time_runs_out_midway)
{
    socket_pair pair;
    pair.write_far("abc");
    char buf[8];
    int count = -1;
    timeval tv{0, 100000};
    // Only 3 of the 8 requested bytes arrive. When the 100 ms run out, myRead returns those 3
    // instead of the time-out code.
    EXPECT_EQ(myRead(pair.near_end, buf, sizeof(buf), &count, &tv), 3);
    EXPECT_EQ(count, 3);
}

TEST(my_read, stops_at_end_of_stream)
{
    socket_pair pair;
    pair.write_far("ab");
    pair.close_far();
    char buf[8];
    // The peer closes after two bytes, so the read ends at 2 without waiting. Null count and
    // timeval pointers are accepted.
    EXPECT_EQ(myRead(pair.near_end, buf, sizeof(buf), nullptr, nullptr), 2);
}

TEST(my_read, waits_for_bytes_that_come_in_pieces)
{
    socket_pair pair;
    const std::string sent = "abcdef";
    // The writer sends one byte every 5 ms, so myRead must keep waiting across several short
    // arrivals until all 6 are in, well inside its 5 seconds.
    std::thread writer([&] {
        for (char c : sent) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(write(pair.far_end, &c, 1), 1);
        }
    });
    char buf[6];
    int count = -1;
    timeval tv{5, 0};
    EXPECT_EQ(myRead(pair.near_end, buf, sizeof(buf), &count, &tv), 6);
    writer.join();
    EXPECT_EQ(count, 6);
    EXPECT_EQ(std::string(buf, sizeof(buf)), sent);
}

// Descriptors that are not sockets go through plain reads and writes; the
// time-out must hold for them as well.
TEST(socket_io, a_pipe_is_read_and_written_with_the_time_out_kept)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char buf[8];
    timeval tv{0, 100000};
    // An empty pipe times out just as a socket does.
    EXPECT_EQ(myRead(fds[0], buf, sizeof(buf), nullptr, &tv), SYS_SOCK_READ_TIMEDOUT);
    int written = 0;
    EXPECT_EQ(myWrite(fds[1], "abc", 3, &written), 3);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(myRead(fds[0], buf, 3, nullptr, &tv), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    close(fds[0]);
    close(fds[1]);
}

TEST(socket_io, vectors_are_filled_and_sent_in_order_across_empty_parts)
{
    socket_pair pair;
    std::string first = "head", second = "body-bytes";
    // Empty parts sit before and between the filled ones; 4 + 10 = 14 bytes are expected in total.
    iovec out[] = {{nullptr, 0}, {first.data(), first.size()}, {nullptr, 0}, {second.data(), second.size()}};
    // Starting at -1 shows whether the call wrote progress at all.
    ssize_t progress = -1;
    EXPECT_EQ(tevra::net::write_vector(pair.near_end, out, 4, &progress), 14);
    EXPECT_EQ(progress, 14);

    char a[3], b[11];
    // The read side splits the same 14 bytes as 3 and then 11, so the parts need not line up with
    // the writer's.
    iovec in[] = {{a, sizeof(a)}, {nullptr, 0}, {b, sizeof(b)}};
    timeval tv{5, 0};
    EXPECT_EQ(tevra::net::read_vector(pair.far_end, in, 3, &tv, &progress), 14);
    EXPECT_EQ(progress, 14);
    EXPECT_EQ(std::string(a, sizeof(a)) + std::string(b, sizeof(b)), "headbody-bytes");
}

TEST(my_write, writes_everything_and_counts_it)
{
    socket_pair pair;
    int count = 0;
    EXPECT_EQ(myWrite(pair.near_end, "hello", 5, &count), 5);
    EXPECT_EQ(count, 5);
    char buf[5];
    EXPECT_EQ(myRead(pair.far_end, buf, 5, nullptr, nullptr), 5);
}

TEST(connect_to_rhost_portal, presents_the_cookie_in_network_order)
{
    tevra::test::loopback_listener listener;
    ASSERT_GT(listener.port, 0);
    // The cookie's four bytes all differ, so any byte-order slip shows after ntohl.
    int sock = connectToRhostPortal("127.0.0.1", listener.port, 0x01020304, 65536);
    ASSERT_GE(sock, 0);
    int peer = listener.accept_one();
    ASSERT_GE(peer, 0);
    uint32_t cookie = 0;
    timeval tv{5, 0};
    ASSERT_EQ(myRead(peer, &cookie, sizeof(cookie), nullptr, &tv), 4);
    EXPECT_EQ(ntohl(cookie), 0x01020304u);

    sockaddr_in local{};
    // setLocalAddr returns the bound local port and fills local. The returned port must match
    // local.sin_port once that is converted from network order.
    const int local_port = setLocalAddr(sock, &local);
    EXPECT_GT(local_port, 0);
    EXPECT_EQ(local_port, ntohs(local.sin_port));
    EXPECT_EQ(local.sin_family, AF_INET);
    EXPECT_EQ(mySockClose(sock), 0);
    close(peer);
}

TEST(connect_to_rhost_portal, refuses_what_cannot_be_reached)
{
    struct {
        const char* name;
        const char* host;
        int port;
        int expected; // 0: any negative code
    } const cases[] = {
        {"port 0", "127.0.0.1", 0, SYS_INVALID_INPUT_PARAM},
        {"port above 65535", "127.0.0.1", 70000, SYS_INVALID_INPUT_PARAM},
        {"unknown host", "no-such-host.invalid", 1247, SYS_INVALID_SERVER_HOST},
        {"nothing listening", "127.0.0.1", tevra::test::closed_loopback_port(), SYS_SOCK_CONNECT_ERR - ECONNREFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(connectToRhostPortal(c.host, c.port, 1, 0), c.expected);
    }
    // A null host has its own code, separate from an unknown host.
    EXPECT_EQ(connectToRhostPortal(nullptr, 1247, 1, 0), SYS_INTERNAL_NULL_INPUT_ERR);
}

} // namespace
