/*
 * Tests network_factory choosing a tcp_object or an ssl_object from a connection's negotiation
 * result, and how ssl_object copies state from a connection record and back to client and server
 * records, with bounded copies. It also checks refusal of null records and unknown plugin
 * interfaces, rule-engine variables, equality after copies, and the policy table of
 * negotiation_result. ssl_connection builds the filled-in SSL record used by several tests.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>
#include <tevra/network_factory.hpp>
#include <tevra/network_object.hpp>

#include "core/src/net/cs_policy.hpp"

namespace {

rcComm_t ssl_connection()
{
    rcComm_t conn{};
    conn.sock = 7;
    std::snprintf(conn.host, sizeof(conn.host), "grid.example.org");
    std::snprintf(conn.negotiation_results, sizeof(conn.negotiation_results), "%s", CS_NEG_USE_SSL);
    // These pointers are only compared for identity in these tests.
    conn.ssl_ctx = reinterpret_cast<ssl_ctx_st*>(0x10);
    conn.ssl = reinterpret_cast<ssl_st*>(0x20);
    conn.key_size = 32;
    conn.salt_size = 8;
    conn.num_hash_rounds = 16;
    std::snprintf(conn.encryption_algorithm, sizeof(conn.encryption_algorithm), "AES-256-CBC");
    return conn;
}

TEST(network_factory, null_connection_is_refused)
{
    tevra::network_object_ptr out;
    rcComm_t* client = nullptr;
    rsComm_t* server = nullptr;
    // Both overloads must refuse a null record with the same code and message, leaving out empty.
    for (tevra::error ret : {tevra::network_factory(client, out), tevra::network_factory(server, out)}) {
        EXPECT_FALSE(ret.ok());
        EXPECT_EQ(ret.code(), SYS_INVALID_INPUT_PARAM);
        EXPECT_EQ(ret.message(), "null comm ptr");
    }
    EXPECT_FALSE(out);
}

TEST(network_factory, negotiation_result_picks_the_object)
{
    struct {
        const char* result;
        bool ssl;
    } const cases[] = {{"", false}, {CS_NEG_USE_TCP, false}, {CS_NEG_FAILURE, false}, {CS_NEG_USE_SSL, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        rcComm_t conn{};
        conn.sock = 5;
        std::snprintf(conn.negotiation_results, sizeof(conn.negotiation_results), "%s", c.result);
        tevra::network_object_ptr out;
        ASSERT_TRUE(tevra::network_factory(&conn, out).ok());
        EXPECT_EQ(dynamic_cast<tevra::ssl_object*>(out.get()) != nullptr, c.ssl);
        EXPECT_EQ(dynamic_cast<tevra::tcp_object*>(out.get()) != nullptr, !c.ssl);
        EXPECT_EQ(out->socket_handle(), 5);
    }
}

TEST(ssl_object, takes_the_connection_state_but_no_secret)
{
    rcComm_t conn = ssl_connection();
    tevra::ssl_object object(conn);
    EXPECT_EQ(object.socket_handle(), 7);
    EXPECT_EQ(object.host(), "grid.example.org");
    EXPECT_EQ(object.ssl_ctx(), conn.ssl_ctx);
    EXPECT_EQ(object.ssl(), conn.ssl);
    // The shared secret is not taken from the record, even though key size and algorithm are.
    EXPECT_TRUE(object.shared_secret().empty());
    EXPECT_EQ(object.key_size(), 32);
    EXPECT_EQ(object.encryption_algorithm(), "AES-256-CBC");
}

TEST(ssl_object, to_client_writes_state_back_bounded)
{
    tevra::ssl_object object;
    object.socket_handle(9);
    object.shared_secret(std::vector<unsigned char>(100, 0xAB)); // longer than the record's 64 bytes
    object.key_size(16);
    object.salt_size(4);
    object.num_hash_rounds(3);
    object.encryption_algorithm(std::string(200, 'A'));
    object.host("not written back");

    rcComm_t conn{};
    ASSERT_TRUE(object.to_client(&conn).ok());
    EXPECT_EQ(conn.sock, 9);
    // Only SHARED_SECRET_LEN bytes of the 100-byte secret fit, and the last of them is filled.
    EXPECT_EQ(conn.shared_secret[SHARED_SECRET_LEN - 1], 0xAB);
    EXPECT_EQ(conn.key_size, 16);
    EXPECT_EQ(conn.salt_size, 4);
    EXPECT_EQ(conn.num_hash_rounds, 3);
    // The 200-character algorithm is cut to NAME_LEN - 1 characters plus the terminator.
    EXPECT_EQ(std::strlen(conn.encryption_algorithm), static_cast<size_t>(NAME_LEN - 1));
    // The host is not written back, so the record's zeroed host stays empty.
    EXPECT_STREQ(conn.host, "");

    rsComm_t server{};
    ASSERT_TRUE(object.to_server(&server).ok());
    EXPECT_EQ(server.sock, 9);
    EXPECT_EQ(server.key_size, 16);
}

TEST(network_object, to_client_and_to_server_refuse_null)
{
    tevra::tcp_object tcp;
    tevra::ssl_object ssl;
    for (tevra::network_object* object : {static_cast<tevra::network_object*>(&tcp),
                                          static_cast<tevra::network_object*>(&ssl)}) {
        for (tevra::error ret : {object->to_client(nullptr), object->to_server(nullptr)}) {
            EXPECT_EQ(ret.code(), SYS_INVALID_INPUT_PARAM);
            EXPECT_EQ(ret.message(), "null comm ptr");
        }
    }
}

TEST(network_object, rule_engine_variables)
{
    tevra::tcp_object tcp;
    tcp.socket_handle(12);
    tevra::rule_engine_vars_t vars{{"kept", "yes"}};
    ASSERT_TRUE(tcp.get_re_vars(vars).ok());
    // get_re_vars adds to the map and keeps entries already in it.
    EXPECT_EQ(vars, (tevra::rule_engine_vars_t{{"kept", "yes"}, {"tcp_socket_handle", "12"}}));

    rcComm_t conn = ssl_connection();
    tevra::ssl_object ssl(conn);
    ssl.shared_secret({1, 2, 3});
    tevra::rule_engine_vars_t ssl_vars;
    ASSERT_TRUE(ssl.get_re_vars(ssl_vars).ok());
    // The shared secret set just above does not appear among the variables.
    EXPECT_EQ(ssl_vars, (tevra::rule_engine_vars_t{{"tcp_socket_handle", "7"},
                                                   {"ssl_host", "grid.example.org"},
                                                   {"ssl_key_size", "32"},
                                                   {"ssl_salt_size", "8"},
                                                   {"ssl_num_hash_rounds", "16"},
                                                   {"ssl_algorithm", "AES-256-CBC"}}));
}

TEST(network_object, resolve_refuses_other_interfaces_naming_them)
{
    tevra::tcp_object tcp;
    tevra::ssl_object ssl;
    tevra::plugin_ptr plugin;
    tevra::error ret = tcp.resolve("tevra_auth_interface", plugin);
    EXPECT_EQ(ret.code(), SYS_INVALID_INPUT_PARAM);
    EXPECT_EQ(ret.message(), "tcp_object does not support a [tevra_auth_interface] plugin interface");
    // Even an empty interface name is refused and named in the message.
    ret = ssl.resolve("", plugin);
    EXPECT_EQ(ret.code(), SYS_INVALID_INPUT_PARAM);
    EXPECT_EQ(ret.message(), "ssl_object does not support a [] plugin interface");
    EXPECT_FALSE(plugin);
}

TEST(network_object, equality_and_copies)
{
    rcComm_t conn = ssl_connection();
    tevra::ssl_object a(conn);
    tevra::ssl_object b(a);
    EXPECT_TRUE(a == b);
    // num_hash_rounds takes part in equality, and assignment restores it.
    b.num_hash_rounds(17);
    EXPECT_FALSE(a == b);
    b = a;
    EXPECT_TRUE(a == b);

    tevra::tcp_object t1;
    tevra::tcp_object t2;
    t1.socket_handle(3);
    EXPECT_FALSE(t1 == t2);
    t2 = t1;
    EXPECT_TRUE(t1 == t2);
}

TEST(negotiation, table_of_policies)
{
    // REQUIRE against REFUSE fails, DONT_CARE on both sides yields SSL, and an unknown or empty
    // policy on either side yields CS_NEG_FAILURE.
    struct {
        const char* client;
        const char* server;
        const char* result;
    } const cases[] = {
        {CS_NEG_REQUIRE, CS_NEG_REQUIRE, CS_NEG_USE_SSL},   {CS_NEG_REQUIRE, CS_NEG_DONT_CARE, CS_NEG_USE_SSL},
        {CS_NEG_REQUIRE, CS_NEG_REFUSE, CS_NEG_FAILURE},    {CS_NEG_DONT_CARE, CS_NEG_REQUIRE, CS_NEG_USE_SSL},
        {CS_NEG_DONT_CARE, CS_NEG_DONT_CARE, CS_NEG_USE_SSL}, {CS_NEG_DONT_CARE, CS_NEG_REFUSE, CS_NEG_USE_TCP},
        {CS_NEG_REFUSE, CS_NEG_REQUIRE, CS_NEG_FAILURE},    {CS_NEG_REFUSE, CS_NEG_DONT_CARE, CS_NEG_USE_TCP},
        {CS_NEG_REFUSE, CS_NEG_REFUSE, CS_NEG_USE_TCP},     {"CS_NEG_SOMETIMES", CS_NEG_REFUSE, CS_NEG_FAILURE},
        {CS_NEG_REFUSE, "", CS_NEG_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.client) + " / " + c.server);
        EXPECT_EQ(tevra::negotiation_result(c.client, c.server), c.result);
    }
}

} // namespace
