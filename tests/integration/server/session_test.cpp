// Start-up, login and the APIs tevrad serves, spoken over a raw socket.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include <api_hello/hello_api.h>
#include <tevra/api_structs.h>
#include <tevra/error_codes.h>
#include <tevra/rc_comm.h>

#include "server_fixture.hpp"
#include "wire_client.hpp"

namespace {

using tevra_test::wire_client;
using tevra_test::wire_reply;

class tevrad_session : public tevra_test::server_fixture {
  protected:
    // Uses EXPECT rather than ASSERT, since gtest's ASSERT needs a void function. A failed connect
    // or start-up is reported, and the client is still returned.
    std::unique_ptr<wire_client> open_session(TevraProtocol protocol = XML_PROT, const std::string& user = "admin") {
        const int fd = connect_to_server();
        EXPECT_GE(fd, 0);
        auto client = std::make_unique<wire_client>(fd);
        EXPECT_EQ(client->start_up(protocol, user, zone()), 0);
        return client;
    }

    // Calls an API that takes no input and replies with a BytesBuf_PI holding JSON text. parse
    // runs with exceptions off, so malformed text gives a discarded JSON value, which then fails
    // the callers' checks instead of throwing.
    nlohmann::json json_report(wire_client& client, int api) {
        wire_reply reply;
        EXPECT_EQ(client.call(api, nullptr, nullptr, "BytesBuf_PI", reply), 0) << "API " << api;
        const auto* text = reply.as<bytesBuf_t>();
        if (text == nullptr || text->buf == nullptr) {
            ADD_FAILURE() << "API " << api << " gave no document";
            return {};
        }
        return nlohmann::json::parse(std::string(static_cast<const char*>(text->buf), static_cast<size_t>(text->len)),
                                     nullptr, false);
    }
};

// Pack table for the hello API's input and output structures, ended by PACK_TABLE_END_PI. It is
// passed to call so the client can pack helloInp_t and unpack helloOut_t.
const packInstruct_t hello_table[] = {
    {HELLO_INP_PI, HELLO_INP_PI_TEXT, nullptr},
    {HELLO_OUT_PI, HELLO_OUT_PI_TEXT, nullptr},
    {PACK_TABLE_END_PI, nullptr, nullptr},
};

TEST_F(tevrad_session, serves_its_apis_in_both_protocols) {
    for (const TevraProtocol protocol : {XML_PROT, NATIVE_PROT}) {
        SCOPED_TRACE(protocol == XML_PROT ? "XML" : "native");
        auto client = open_session(protocol);

        wire_reply info;
        // API 700 is answered before any login.
        ASSERT_EQ(client->call(700, nullptr, nullptr, "MiscSvrInfo_PI", info), 0);
        ASSERT_NE(info.as<miscSvrInfo_t>(), nullptr);
        EXPECT_STREQ(info.as<miscSvrInfo_t>()->grixZone, "demoZone");
        EXPECT_GT(info.as<miscSvrInfo_t>()->serverBootTime, 0u);

        ASSERT_EQ(client->login("admin", admin_password()), 0);

        const auto zone_report = json_report(*client, 10205);
        ASSERT_TRUE(zone_report.is_object());
        EXPECT_EQ(zone_report["zones"][0]["zone_name"], "demoZone");
        EXPECT_EQ(zone_report["zones"][0]["icat_server"]["port"], port());
        EXPECT_GE(zone_report["zones"][0]["icat_server"]["resources"].size(), 2u);
        // The catalog holds one user here, the admin.
        EXPECT_EQ(zone_report["zones"][0]["icat_server"]["catalog"]["users"], 1);

        EXPECT_EQ(json_report(*client, 10204)["zone_name"], "demoZone");
        const auto hints = json_report(*client, 10215);
        ASSERT_TRUE(hints.is_object());
        EXPECT_NE(std::find(hints["hash_schemes"].begin(), hints["hash_schemes"].end(), "sha256"),
                  hints["hash_schemes"].end());
        EXPECT_EQ(json_report(*client, 10216)["hash_scheme"], "sha256");

        // The reply must carry back 42 and the text in _this and _that, with _other set to 10.5.
        helloInp_t in{};
        in._this = 42;
        std::snprintf(in._that, sizeof(in._that), "hello, world.");
        wire_reply hello;
        ASSERT_EQ(client->call(HELLO_API_NUMBER, &in, HELLO_INP_PI, HELLO_OUT_PI, hello, hello_table), 0);
        ASSERT_NE(hello.as<helloOut_t>(), nullptr);
        EXPECT_EQ(hello.as<helloOut_t>()->_this, 42);
        EXPECT_STREQ(hello.as<helloOut_t>()->_that, "hello, world.");
        EXPECT_DOUBLE_EQ(hello.as<helloOut_t>()->_other, 10.5);
    }
}

// All four refusals must return CAT_INVALID_AUTHENTICATION with a single error whose text equals
// the first case's. A client then cannot tell a wrong password from an unknown user or from a
// response that names someone else.
TEST_F(tevrad_session, refused_logins_all_look_alike) {
    struct login_case {
        const char* what;
        std::string user;
        std::string password;
        std::string name_in_response;
    };
    const login_case cases[] = {
        {"wrong password", "admin", "not-the-password", ""},
        {"unknown user", "nobody", admin_password(), ""},
        {"response names another user", "admin", admin_password(), "nobody"},
        {"empty password", "admin", "", ""},
    };
    std::string first_message;
    for (const login_case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = open_session(XML_PROT, c.user);
        wire_reply reply;
        EXPECT_EQ(client->login(c.user, c.password, c.name_in_response, &reply), CAT_INVALID_AUTHENTICATION);
        ASSERT_EQ(reply.errors.size(), 1u);
        if (first_message.empty()) {
            first_message = reply.errors[0].second;
        }
        EXPECT_EQ(reply.errors[0].second, first_message);
        // Still not logged in.
        wire_reply hints;
        // API 10215, which a logged-in non-admin may call, must still be refused after the failed
        // login.
        EXPECT_LT(client->call(10215, nullptr, nullptr, "BytesBuf_PI", hints), 0);
    }
    EXPECT_EQ(server_log().find(admin_password()), std::string::npos);
}

TEST_F(tevrad_session, a_response_needs_a_fresh_challenge) {
    auto client = open_session();
    // A response without a challenge, and the replay of a used challenge.
    char response[RESPONSE_LEN] = {};
    char name[] = "admin";
    // The first call comes before any challenge has been used. The second repeats the same input
    // after a login has used the session's challenge. Both must be refused.
    authResponseInp_t in{response, name};
    wire_reply reply;
    EXPECT_EQ(client->call(704, &in, "authResponseInp_PI", nullptr, reply), CAT_INVALID_AUTHENTICATION);
    ASSERT_EQ(client->login("admin", admin_password()), 0);
    EXPECT_EQ(client->call(704, &in, "authResponseInp_PI", nullptr, reply), CAT_INVALID_AUTHENTICATION);
}

TEST_F(tevrad_session, unknown_users_get_a_stable_salt_that_tells_nothing) {
    auto salt_of = [this](const std::string& user) {
        auto client = open_session(XML_PROT, user);
        const std::string challenge = client->challenge();
        EXPECT_EQ(challenge.size(), static_cast<size_t>(CHALLENGE_LEN));
        // Bytes 32 to 51 of the challenge are taken as the salt. A challenge of the wrong size
        // gives an empty string, so the comparisons below fail instead of substr throwing.
        return challenge.size() == CHALLENGE_LEN ? challenge.substr(32, 20) : std::string();
    };
    // The same unknown name must get the same salt twice and a different name a different one. The
    // last 4 of the 20 bytes, challenge bytes 48 to 51, must equal admin's.
    const std::string nobody = salt_of("nobody");
    EXPECT_EQ(salt_of("nobody"), nobody);
    EXPECT_NE(salt_of("somebody"), nobody);
    // Same iteration count as a real user.
    EXPECT_EQ(salt_of("admin").substr(16), nobody.substr(16));
}

TEST_F(tevrad_session, apis_check_login_and_privilege) {
    ASSERT_EQ(add_user("alice", "alice-password").exit_code, 0);
    struct access_case {
        const char* user;   // null: no login
        int api;
        int expected;
    };
    // Without a login every API here is refused. alice may call 10215 and 10216 but not 10205 or
    // 10204. Only admin reaches 10205.
    const access_case cases[] = {
        {nullptr, 10205, SYS_NO_API_PRIV}, {nullptr, 10215, SYS_NO_API_PRIV}, {nullptr, 10204, SYS_NO_API_PRIV},
        {"alice", 10205, SYS_NO_API_PRIV}, {"alice", 10204, SYS_NO_API_PRIV}, {"alice", 10215, 0},
        {"alice", 10216, 0},               {"admin", 10205, 0},
    };
    for (const access_case& c : cases) {
        SCOPED_TRACE(std::string(c.user != nullptr ? c.user : "no login") + " API " + std::to_string(c.api));
        // A case with no user still starts up as admin but never logs in.
        auto client = open_session(XML_PROT, c.user != nullptr ? c.user : "admin");
        if (c.user != nullptr) {
            ASSERT_EQ(client->login(c.user, std::string(c.user) == "admin" ? admin_password() : "alice-password"), 0);
        }
        wire_reply reply;
        EXPECT_EQ(client->call(c.api, nullptr, nullptr, "BytesBuf_PI", reply), c.expected);
        // Each refusal's error text must name the API number.
        if (c.expected < 0) {
            EXPECT_TRUE(reply.error_mentions(std::to_string(c.api)));
        }
    }
}

TEST_F(tevrad_session, unserved_apis_get_an_error_naming_them) {
    auto client = open_session();
    ASSERT_EQ(client->login("admin", admin_password()), 0);
    // 713 (read collection) is a known API this server does not serve; 4242
    // and -1 are no API at all.
    for (const int api : {713, 4242, -1}) {
        SCOPED_TRACE(api);
        wire_reply reply;
        // Each call must fail with a negative status, and its error must contain "API " and the
        // number. The call to 700 afterwards shows that the session goes on.
        EXPECT_LT(client->call(api, nullptr, nullptr, nullptr, reply), 0);
        EXPECT_TRUE(reply.error_mentions("API " + std::to_string(api)));
    }
    // The session goes on.
    wire_reply info;
    EXPECT_EQ(client->call(700, nullptr, nullptr, "MiscSvrInfo_PI", info), 0);
}

TEST_F(tevrad_session, client_requiring_ssl_is_turned_away) {
    const int fd = connect_to_server();
    ASSERT_GE(fd, 0);
    wire_client client(fd);
    // The start-up options ask for SSL, so start_up must return a negative status.
    EXPECT_LT(client.start_up(XML_PROT, "admin", zone(), {}, "cs_neg_result_kw=CS_NEG_USE_SSL;"), 0);
}

TEST_F(tevrad_session, acting_for_another_user_is_refused) {
    ASSERT_EQ(add_user("alice", "alice-password").exit_code, 0);
    const int fd = connect_to_server();
    ASSERT_GE(fd, 0);
    wire_client proxy(fd);
    // The start-up names alice as the user to act for while authenticating as admin. Even admin's
    // correct password is then refused.
    ASSERT_EQ(proxy.start_up(XML_PROT, "admin", zone(), "alice"), 0);
    EXPECT_EQ(proxy.login("admin", admin_password()), CAT_INVALID_AUTHENTICATION);
}

} // namespace
