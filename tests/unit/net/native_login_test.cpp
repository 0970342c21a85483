// The native login against a scripted server that asks for a key derivation
// of its own choosing: the client answers only a challenge whose iteration
// count tevrad itself could have stored.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/limits.h>
#include <tevra/misc_structs.h>
#include <tevra/obf.h>

#include "scripted_server.hpp"

namespace {

namespace fs = std::filesystem;
using tevra::test::received_message;
using tevra::test::scripted_server;

// A password in a private HOME, the default (native) scheme and plain TCP.
class native_login : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Without TEVRA_PLUGINS_HOME the login plugins are unavailable, so the test is skipped
        // rather than failed.
        if (!std::getenv("TEVRA_PLUGINS_HOME")) {
            GTEST_SKIP() << "TEVRA_PLUGINS_HOME is not set";
        }
        // mkdtemp replaces the X's in place, so pattern then names the new directory.
        char pattern[] = "/tmp/tevra-native-login-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home_ = pattern;
        if (const char* h = std::getenv("HOME")) {
            saved_home_ = h;
        }
        // HOME and the environment file are redirected to the private directory and a missing
        // file, so no user configuration affects the login; the refuse policy keeps the connection
        // on plain TCP.
        setenv("HOME", home_.c_str(), 1);
        setenv("TEVRA_ENVIRONMENT_FILE", (home_ / "no_such_environment.json").c_str(), 1);
        setenv("TEVRA_CLIENT_SERVER_POLICY", CS_NEG_REFUSE, 1);
        setenv("TEVRA_CONNECTION_TIMEOUT", "5", 1);
        unsetenv("TEVRA_AUTHENTICATION_FILE");
        unsetenv("TEVRA_AUTHENTICATION_SCHEME");
        // The .tevra directory must exist before obfSavePw stores the password under it.
        fs::create_directory(home_ / ".tevra");
        ASSERT_EQ(obfSavePw(1, 0, 0, "a password"), 0);
        // Must run before rcConnect and clientLogin.
        init_client_api_table();
    }
    void TearDown() override
    {
        for (const char* name : {"TEVRA_ENVIRONMENT_FILE", "TEVRA_CLIENT_SERVER_POLICY", "TEVRA_CONNECTION_TIMEOUT"}) {
            unsetenv(name);
        }
        // HOME is restored only if it had a value at SetUp.
        if (!saved_home_.empty()) {
            setenv("HOME", saved_home_.c_str(), 1);
        }
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    fs::path home_;
    std::string saved_home_;
};

TEST_F(native_login, answers_only_iteration_counts_the_server_could_have_stored)
{
    struct iteration_case {
        uint32_t iterations;
        bool answered;
    };
    const iteration_case cases[] = {
        {0, false},
        {1, false}, // a password behind one round falls to an offline search at once
        {MIN_PASSWORD_KEY_ITERATIONS - 1, false},
        {MIN_PASSWORD_KEY_ITERATIONS, true},
        {MAX_PASSWORD_KEY_ITERATIONS + 1, false},
    };
    for (const iteration_case& c : cases) {
        SCOPED_TRACE(c.iterations);
        int first_api = 0;
        std::string next_type;
        int next_api = 0;
        scripted_server server([&](scripted_server& s) {
            if (!s.read_startup() || s.negotiate(CS_NEG_REFUSE).empty() || s.send_version() < 0) {
                return;
            }
            received_message request;
            s.read(request, s.protocol);
            first_api = request.header.intInfo;
            char challenge[CHALLENGE_LEN] = {};
            // The script writes the iteration count in network byte order at offset 48 of the
            // challenge.
            const uint32_t wire = htonl(c.iterations);
            std::memcpy(challenge + 48, &wire, sizeof wire);
            authRequestOut_t out{challenge};
            s.send(GRIX_API_REPLY_T, &out, "authRequestOut_PI", s.protocol);
            received_message next;
            s.read(next, s.protocol);
            // A negative status means the client sent no further message before ending the stream.
            next_type = next.status < 0 ? "end of stream" : next.header.type;
            next_api = next.header.intInfo;
            // A reply is sent only when the client answered, and it is always a refusal.
            if (next_api == 704) {
                s.send(GRIX_API_REPLY_T, nullptr, nullptr, s.protocol, CAT_INVALID_AUTHENTICATION);
            }
        });
        rErrMsg_t err{};
        rcComm_t* conn = rcConnect("127.0.0.1", server.port(), "alice", "tempZone", 0, &err);
        ASSERT_NE(conn, nullptr) << err.msg;
        const int status = clientLogin(conn, nullptr, nullptr);
        rcDisconnect(conn);
        server.join();

        EXPECT_EQ(first_api, 703);
        if (c.answered) {
            // The scripted server refuses every response.
            EXPECT_EQ(status, CAT_INVALID_AUTHENTICATION);
            EXPECT_EQ(next_type, GRIX_API_REQ_T);
            EXPECT_EQ(next_api, 704);
        }
        else {
            // A rejected count fails the login with SYS_API_PROTOCOL_ERR, and the next message the
            // server sees is a disconnect, not a response.
            EXPECT_EQ(status, SYS_API_PROTOCOL_ERR);
            EXPECT_EQ(next_type, GRIX_DISCONNECT_T) << "a response went out";
        }
    }
}

} // namespace
