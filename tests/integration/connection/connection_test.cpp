/*
 * Drives client sessions against a server that the fixture starts for each test: connecting and
 * logging in under both pack protocols, failed logins, the client_connection wrapper,
 * reconnecting, and a server that stops before or during a session. SetUp starts the server and
 * fills the client API table before any test makes a call. TearDown drops TEVRA_PACK_PROTOCOL so
 * that a protocol picked by one test does not reach the next. connect_as_admin only connects, so
 * each test logs in itself where it needs to.
 */
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/client_connection.hpp>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/obf.h>

#include "server_fixture.hpp"

namespace {

class connection : public tevra_test::server_fixture {
  protected:
    void SetUp() override
    {
        server_fixture::SetUp(); // starts tevrad
        init_client_api_table();
    }
    void TearDown() override
    {
        unsetenv("TEVRA_PACK_PROTOCOL");
        server_fixture::TearDown();
    }

    // Returns null on failure, with err filled in; the session is not logged in yet.
    rcComm_t* connect_as_admin(rErrMsg_t& err)
    {
        return rcConnect(host().c_str(), port(), "admin", zone().c_str(), 0, &err);
    }
};

TEST_F(connection, connects_logs_in_and_calls_in_both_protocols)
{
    for (const char* protocol : {"native", "xml"}) {
        SCOPED_TRACE(protocol);
        // The variable is overwritten before each rcConnect, and the connection's protocol must
        // follow it: XML_PROT for xml, NATIVE_PROT otherwise.
        setenv("TEVRA_PACK_PROTOCOL", protocol, 1);
        rErrMsg_t err{};
        rcComm_t* conn = connect_as_admin(err);
        ASSERT_NE(conn, nullptr) << err.msg;
        EXPECT_EQ(conn->protocol, std::string(protocol) == "xml" ? XML_PROT : NATIVE_PROT);
        ASSERT_NE(conn->svrVersion, nullptr);
        EXPECT_EQ(clientLogin(conn, nullptr, nullptr), 0);
        EXPECT_EQ(conn->loggedIn, 1);

        miscSvrInfo_t* info = nullptr;
        EXPECT_GE(rcGetMiscSvrInfo(conn, &info), 0);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->grixZone, zone().c_str());
        // The server information comes back allocated and is released with free.
        std::free(info);
        EXPECT_EQ(rcDisconnect(conn), 0);
    }
}

TEST_F(connection, wrong_password_and_unknown_scheme_fail_the_login)
{
    // Saves a wrong password for the login to read; the last line saves the right one again so
    // that later logins succeed.
    ASSERT_EQ(obfSavePw(1, 0, 0, "not the password"), 0);
    rErrMsg_t err{};
    rcComm_t* conn = connect_as_admin(err);
    ASSERT_NE(conn, nullptr) << err.msg;
    EXPECT_EQ(clientLogin(conn, nullptr, nullptr), CAT_INVALID_AUTHENTICATION);
    EXPECT_EQ(conn->loggedIn, 0);
    // The same connection, asked for a scheme that has no plugin, gives SYS_PLUGIN_NOT_FOUND.
    EXPECT_EQ(clientLogin(conn, nullptr, "no_such_scheme"), SYS_PLUGIN_NOT_FOUND);
    rcDisconnect(conn);
    ASSERT_EQ(obfSavePw(1, 0, 0, admin_password().c_str()), 0);
}

TEST_F(connection, client_connection_object_connects_from_the_environment)
{
    // Default construction connects and logs in from the client environment.
    tevra::experimental::client_connection conn;
    ASSERT_TRUE(conn);
    EXPECT_EQ(static_cast<rcComm_t*>(conn)->loggedIn, 1);
    // A second connect replaces (and releases) the first connection.
    conn.connect(host(), port(), "admin", zone());
    ASSERT_TRUE(conn);
    miscSvrInfo_t* info = nullptr;
    EXPECT_GE(rcGetMiscSvrInfo(conn, &info), 0);
    std::free(info);
}

TEST_F(connection, reconnect_replaces_the_connection_with_a_logged_in_one)
{
    rErrMsg_t err{};
    rcComm_t* conn = connect_as_admin(err);
    ASSERT_NE(conn, nullptr) << err.msg;
    grixEnv env{};
    ASSERT_GE(getGrixEnv(&env), 0);
    std::string host_text = host();
    // conn is passed by address and is replaced by a logged-in connection.
    ASSERT_EQ(rcReconnect(&conn, host_text.data(), &env, 0), 0);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->loggedIn, 1);
    rcDisconnect(conn);
}

TEST_F(connection, unreachable_server_gives_null_with_a_message)
{
    // The port is read while the server still runs, so the connection attempt aims at where the
    // server was.
    const int dead_port = port();
    ASSERT_EQ(stop_server(), 0);
    rErrMsg_t err{};
    EXPECT_EQ(rcConnect(host().c_str(), dead_port, "admin", zone().c_str(), 0, &err), nullptr);
    EXPECT_LT(err.status, 0);
    EXPECT_NE(std::string(err.msg).find("_rcConnect"), std::string::npos);
}

TEST_F(connection, server_gone_mid_session_gives_a_negative_code_without_hanging)
{
    rErrMsg_t err{};
    rcComm_t* conn = connect_as_admin(err);
    ASSERT_NE(conn, nullptr) << err.msg;
    ASSERT_EQ(clientLogin(conn, nullptr, nullptr), 0);
    stop_server();
    const auto started = std::chrono::steady_clock::now();
    miscSvrInfo_t* info = nullptr;
    EXPECT_LT(rcGetMiscSvrInfo(conn, &info), 0);
    EXPECT_EQ(info, nullptr);
    // The failed call must come back within 30 seconds instead of waiting on the gone server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    rcDisconnect(conn);
}

} // namespace
