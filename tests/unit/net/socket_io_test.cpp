#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <tevra/connection.h>
#include <tevra/error_codes.h>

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
    EXPECT_EQ(count, 0);
}

TEST(my_read, returns_the_partial_count_when_time_runs_out_midway)
{
    socket_pair pair;
    pair.write_far("abc");
    char buf[8];
    int count = -1;
    timeval tv{0, 100000};
    EXPECT_EQ(myRead(pair.near_end, buf, sizeof(buf), &count, &tv), 3);
    EXPECT_EQ(count, 3);
}

TEST(my_read, stops_at_end_of_stream)
{
    socket_pair pair;
    pair.write_far("ab");
    pair.close_far();
    char buf[8];
    EXPECT_EQ(myRead(pair.near_end, buf, sizeof(buf), nullptr, nullptr), 2);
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
    int sock = connectToRhostPortal("127.0.0.1", listener.port, 0x01020304, 65536);
    ASSERT_GE(sock, 0);
    int peer = listener.accept_one();
    ASSERT_GE(peer, 0);
    uint32_t cookie = 0;
    timeval tv{5, 0};
    ASSERT_EQ(myRead(peer, &cookie, sizeof(cookie), nullptr, &tv), 4);
    EXPECT_EQ(ntohl(cookie), 0x01020304u);

    sockaddr_in local{};
    EXPECT_EQ(setLocalAddr(sock, &local), 0);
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
    EXPECT_EQ(connectToRhostPortal(nullptr, 1247, 1, 0), SYS_INTERNAL_NULL_INPUT_ERR);
}

} // namespace
