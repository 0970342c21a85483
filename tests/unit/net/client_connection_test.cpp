/*
 * Checks that tevra::experimental::client_connection holds at most one rcComm_t and releases it
 * exactly once. A deferred object holds nothing, converts to false and a null pointer, and throws
 * when converted to a reference. An object built from a record owns it and sends one disconnect on
 * disconnect(), on destruction or when a later connect fails. Each release is seen by counting the
 * disconnect messages that reach the far end of a socket pair. Tests that release a connection
 * skip unless TEVRA_PLUGINS_HOME is set.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include <tevra/client_connection.hpp>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/thread_context.hpp>

#include "core/src/net/framing.hpp"
#include "loopback.hpp"
#include "socket_pair.hpp"

namespace {

using tevra::experimental::client_connection;
using tevra::experimental::defer_connection;

// A connection record over one end of a socket pair, as rcConnect would
// leave it, so that its release can be watched from the other end.
rcComm_t* connection_on(int sock)
{
    // calloc zeroes every field, so only the socket and the thread context are set when the record
    // is released.
    auto* conn = static_cast<rcComm_t*>(std::calloc(1, sizeof(rcComm_t)));
    conn->sock = sock;
    conn->thread_ctx = new thread_context;
    return conn;
}

// Counts the disconnect messages that arrive before the end of the stream.
int disconnects_received(int fd)
{
    // Each header read waits at most 2 seconds, so the count ends when the stream closes or
    // nothing more arrives.
    int count = 0;
    for (;;) {
        msgHeader_t header{};
        timeval tv{2, 0};
        if (tevra::framing::read_header(fd, &header, &tv) < 0) {
            return count;
        }
        if (std::strcmp(header.type, GRIX_DISCONNECT_T) == 0) {
            ++count;
        }
    }
}

void expect_invalid_object(const client_connection& conn)
{
    try {
        // Converting an empty object to a reference must throw instead of giving a null reference.
        rcComm_t& ref = conn;
        (void)ref;
        ADD_FAILURE() << "no exception";
    }
    catch (const tevra::exception& e) {
        EXPECT_EQ(e.code(), USER_CLIENT_CONNECTION_ERR);
        ASSERT_FALSE(e.messages().empty());
        EXPECT_EQ(e.messages().front(), "invalid client_connection object");
    }
}

TEST(client_connection, deferred_object_is_empty)
{
    // defer_connection builds the object without connecting, so it holds no record.
    client_connection conn{defer_connection{}};
    EXPECT_FALSE(conn);
    EXPECT_EQ(static_cast<rcComm_t*>(conn), nullptr);
    expect_invalid_object(conn);
    conn.disconnect(); // nothing held: nothing to do
    EXPECT_FALSE(conn);
}

class owned_connection : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!std::getenv("TEVRA_PLUGINS_HOME")) {
            GTEST_SKIP() << "TEVRA_PLUGINS_HOME is not set";
        }
    }
};

TEST_F(owned_connection, disconnect_twice_releases_once)
{
    tevra::test::socket_pair pair;
    // The record uses the near end of the socket pair, so its disconnect message arrives at
    // far_end.
    rcComm_t* raw = connection_on(pair.near_end);
    pair.near_end = -1; // the connection owns it now
    client_connection conn{*raw};
    EXPECT_TRUE(conn);
    EXPECT_EQ(static_cast<rcComm_t*>(conn), raw);
    EXPECT_EQ(&static_cast<rcComm_t&>(conn), raw);
    // The second disconnect finds nothing held, so exactly one message reaches the far end.
    conn.disconnect();
    conn.disconnect();
    EXPECT_FALSE(conn);
    EXPECT_EQ(disconnects_received(pair.far_end), 1);
}

TEST_F(owned_connection, destruction_releases_the_connection)
{
    tevra::test::socket_pair pair;
    {
        // Leaving this block destroys conn, which must release the record it was given.
        client_connection conn{*connection_on(pair.near_end)};
        pair.near_end = -1;
    }
    EXPECT_EQ(disconnects_received(pair.far_end), 1);
}

TEST_F(owned_connection, failed_connect_releases_the_connection_held_before)
{
    tevra::test::socket_pair pair;
    client_connection conn{*connection_on(pair.near_end)};
    pair.near_end = -1;
    try {
        // Nothing listens on the port, so connect throws. The record held before must still have
        // been released, leaving the object empty.
        conn.connect("127.0.0.1", tevra::test::closed_loopback_port(), "alice", "tempZone");
        ADD_FAILURE() << "no exception";
    }
    catch (const tevra::exception& e) {
        EXPECT_EQ(e.code(), USER_CLIENT_CONNECTION_ERR);
        EXPECT_EQ(e.messages().front(), "connect error");
    }
    EXPECT_FALSE(conn);
    EXPECT_EQ(disconnects_received(pair.far_end), 1);
}

// A constructor that connects reports failure by throwing, with the same code and first message as
// connect.
TEST(client_connection, constructor_throws_connect_error_when_nothing_listens)
{
    try {
        client_connection conn("127.0.0.1", tevra::test::closed_loopback_port(), "alice", "tempZone");
        ADD_FAILURE() << "no exception";
    }
    catch (const tevra::exception& e) {
        EXPECT_EQ(e.code(), USER_CLIENT_CONNECTION_ERR);
        EXPECT_EQ(e.messages().front(), "connect error");
    }
}

} // namespace
