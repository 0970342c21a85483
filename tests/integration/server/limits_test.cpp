// What strangers cannot take from tevrad: session slots by connecting and
// never logging in, and passwords by guessing; and what its log never shows.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <tevra/api_structs.h>
#include <tevra/error_codes.h>

#include "server_fixture.hpp"
#include "wire_client.hpp"

namespace {

using tevra_test::peer_closed;
using tevra_test::server_options;
using tevra_test::wire_client;
using tevra_test::wire_reply;

class tevrad_limits : public tevra_test::server_fixture {
  protected:
    // A connection to the server from the given loopback address; -1 on
    // failure.
    int connect_from(const char* address) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port()));
        ::inet_pton(AF_INET, host().c_str(), &server.sin_addr);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            return -1;
        }
        return fd;
    }

    // A logged-in session from address, or null.
    std::unique_ptr<wire_client> logged_in_from(const char* address) {
        const int fd = connect_from(address);
        if (fd < 0) {
            return nullptr;
        }
        auto client = std::make_unique<wire_client>(fd);
        if (client->start_up(XML_PROT, "admin", zone()) != 0 || client->login("admin", admin_password()) != 0) {
            return nullptr;
        }
        return client;
    }

    size_t log_count(const std::string& text) const {
        const std::string log = server_log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    }
};

// Peers that connect and never log in get a share of the slots and a few
// per address; logged-in users get the rest.
TEST_F(tevrad_limits, sessions_that_never_log_in_cannot_keep_users_out) {
    server_options options;
    options.env = {"TEVRAD_MAX_SESSIONS=10", "TEVRAD_MAX_UNAUTHENTICATED=5", "TEVRAD_MAX_UNAUTHENTICATED_PER_ADDRESS=3",
                   "TEVRAD_LOGIN_TIMEOUT=300"};
    ASSERT_TRUE(restart_server(options));

    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(connect_from("127.0.0.1"));
        ASSERT_GE(silent.back(), 0);
    }
    const int fourth = connect_from("127.0.0.1");
    EXPECT_TRUE(peer_closed(fourth, 20)) << "the address has its three";
    ::close(fourth);

    // Logged-in sessions from another address are not held to that share.
    std::vector<std::unique_ptr<wire_client>> users;
    for (int i = 0; i < 4; ++i) {
        users.push_back(logged_in_from("127.0.0.2"));
        ASSERT_NE(users.back(), nullptr) << "user " << i;
    }
    // Two more silent ones from a third address fill the five slots of
    // sessions not logged in: the next one is turned away whatever its
    // address, and so is anyone once all ten slots are in use.
    for (int i = 0; i < 2; ++i) {
        silent.push_back(connect_from("127.0.0.3"));
    }
    const int sixth = connect_from("127.0.0.4");
    EXPECT_TRUE(peer_closed(sixth, 20)) << "five sessions not logged in are the most";
    ::close(sixth);
    for (const int fd : silent) {
        ::close(fd);
    }
    silent.clear();
    users.push_back(nullptr);
    // The silent ones are gone once the server has seen them close.
    for (int attempt = 0; attempt < 100 && users.back() == nullptr; ++attempt) {
        users.back() = logged_in_from("127.0.0.1");
        if (users.back() == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_NE(users.back(), nullptr);
    // Ten logged-in sessions, twice the share of those not logged in.
    for (int i = 0; i < 5; ++i) {
        users.push_back(logged_in_from("127.0.0.5"));
        ASSERT_NE(users.back(), nullptr);
    }
    const int eleventh = connect_from("127.0.0.6");
    EXPECT_TRUE(peer_closed(eleventh, 20)) << "ten sessions in all";
    ::close(eleventh);
    wire_reply reply;
    for (auto& user : users) {
        EXPECT_EQ(user->call(700, nullptr, nullptr, "MiscSvrInfo_PI", reply), 0);
    }
}

// Start-up and login must be over within the login time; a logged-in
// session may then idle.
TEST_F(tevrad_limits, start_up_and_login_have_a_time_limit) {
    server_options options;
    options.env = {"TEVRAD_LOGIN_TIMEOUT=2"};
    ASSERT_TRUE(restart_server(options));
    const int silent = connect_from("127.0.0.1");
    ASSERT_GE(silent, 0);
    wire_client started(connect_from("127.0.0.1"));
    ASSERT_EQ(started.start_up(XML_PROT, "admin", zone()), 0);
    auto user = logged_in_from("127.0.0.1");
    ASSERT_NE(user, nullptr);

    EXPECT_TRUE(peer_closed(silent, 30));
    EXPECT_TRUE(peer_closed(started.fd(), 30));
    ::close(silent);
    wire_reply reply;
    EXPECT_EQ(user->call(700, nullptr, nullptr, "MiscSvrInfo_PI", reply), 0) << "logged in, it stays";
    EXPECT_GE(log_count("no login in time"), 1u);
}

// Failed logins slow further attempts for the user and the address down;
// the right password still gets in, and the log holds one line for many
// failures.
TEST_F(tevrad_limits, failed_logins_back_off_and_are_logged_together) {
    wire_client client(connect_from("127.0.0.1"));
    ASSERT_EQ(client.start_up(XML_PROT, "admin", zone()), 0);
    constexpr int free_failures = 5;
    for (int i = 0; i < free_failures; ++i) {
        EXPECT_EQ(client.login("admin", "wrong-" + std::to_string(i)), CAT_INVALID_AUTHENTICATION);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(client.login("admin", "still-wrong"), CAT_INVALID_AUTHENTICATION);
    }
    // The second and third of these wait half a second and a second at
    // least for their turns.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
    EXPECT_EQ(client.login("admin", admin_password()), 0);
    EXPECT_LE(log_count("failed login"), 2u) << server_log();
    EXPECT_GE(log_count("failed login"), 1u);
    EXPECT_EQ(log_count("login refused"), 0u);
}

// The debug log level shows packed structures, but never a challenge, a
// response or a portal cookie.
TEST_F(tevrad_limits, debug_log_holds_no_secrets) {
    server_options options;
    options.env = {"TEVRA_LOG_LEVEL=8"};
    ASSERT_TRUE(restart_server(options));
    wire_client client(connect_from("127.0.0.1"));
    ASSERT_EQ(client.start_up(XML_PROT, "admin", zone()), 0);
    const std::string challenge = client.challenge();
    ASSERT_EQ(challenge.size(), static_cast<size_t>(CHALLENGE_LEN));
    ASSERT_EQ(client.login("admin", admin_password()), 0);
    dataObjInp_t put{};
    std::snprintf(put.objPath, sizeof(put.objPath), "/%s/home/admin/logged", zone().c_str());
    put.dataSize = 64 * 1024 * 1024;
    put.numThreads = 2;
    wire_reply reply;
    ASSERT_GE(client.call(606, &put, "DataObjInp_PI", "PortalOprOut_PI", reply), 3);
    ASSERT_NE(reply.as<portalOprOut_t>(), nullptr);
    const int cookie = reply.as<portalOprOut_t>()->portList.cookie;
    int refused = SYS_INVALID_PORTAL_OPR;
    EXPECT_EQ(client.call(626, &refused, "INT_PI", nullptr, reply), SYS_INVALID_PORTAL_OPR);

    const std::string log = server_log();
    EXPECT_NE(log.find("<challenge>(redacted)"), std::string::npos) << "the level shows structures";
    EXPECT_NE(log.find("<response>(redacted)"), std::string::npos);
    EXPECT_NE(log.find("<cookie>(redacted)"), std::string::npos);
    EXPECT_EQ(log.find("<cookie>" + std::to_string(cookie)), std::string::npos);
    unsigned char encoded[2 * CHALLENGE_LEN] = {};
    EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(challenge.data()), CHALLENGE_LEN);
    EXPECT_EQ(log.find(reinterpret_cast<const char*>(encoded)), std::string::npos);
    EXPECT_EQ(log.find(admin_password()), std::string::npos);
}

} // namespace
