// OS-authentication logins against tevrad --osauth-key: the installed
// makeosauth helper answers for the user that runs the client.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "server_fixture.hpp"

namespace {

// Each test gets the OS user that runs it added as a server user and an owner-only key file at
// key_. A test that wants the server to take the key calls restart_with_key.
class osauth_login : public tevra_test::server_fixture {
  protected:
    void SetUp() override
    {
        server_fixture::SetUp();
        // The login name comes from the real uid of the test process, the user that the helper
        // answers for.
        const passwd* pw = ::getpwuid(::getuid());
        ASSERT_NE(pw, nullptr);
        os_user_ = pw->pw_name;
        // The "the osauth key " prefix plus 32 random characters keeps the key above the 32-byte
        // floor tested below.
        key_ = write_key("right.key", "the osauth key " + tevra_test::random_text(32));
        // The password is random because these logins go through osauth, not a password.
        ASSERT_EQ(add_user(os_user_, tevra_test::random_text(16)).exit_code, 0);
    }
    void TearDown() override
    {
        // Key files sit at paths beside root(), so both names the tests write are removed here.
        std::filesystem::remove(key_);
        std::filesystem::remove(root() + "-wrong.key");
        server_fixture::TearDown();
    }
    std::string write_key(const std::string& name, const std::string& content, mode_t mode = 0600)
    {
        const std::string path = root() + "-" + name;
        // A leftover file with mode 0400 could not be reopened for writing, so it is removed
        // first.
        std::filesystem::remove(path);
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before chmod sets the mode.
        std::ofstream(path, std::ios::binary) << content;
        ::chmod(path.c_str(), mode);
        return path;
    }
    bool restart_with_key(const std::string& key)
    {
        stop_server();
        tevra_test::server_options options;
        options.extra_args = {"--osauth-key", key};
        return start_server(options);
    }
    // vpwd after an osauth login of the OS user, with the client's key file.
    tevra_test::run_result login(const std::string& client_key)
    {
        const std::string home = "/" + zone() + "/home/" + os_user_;
        // The env settings choose osauth and the client's key file for vls. Success is read from
        // its exit code.
        return tevra_test::run_program({"/usr/bin/env", "TEVRA_AUTHENTICATION_SCHEME=osauth",
                                        "TEVRA_USER_NAME=" + os_user_, "tevraOsAuthKeyfile=" + client_key,
                                        tevra_test::build_dir() + "/bin/vls", "-v", home});
    }
    std::string os_user_;
    std::string key_;
};

TEST_F(osauth_login, the_os_user_logs_in_with_the_key_and_not_without)
{
    ASSERT_TRUE(restart_with_key(key_));
    const tevra_test::run_result good = login(key_);
    EXPECT_EQ(good.exit_code, 0) << good.out << good.err;

    const std::string wrong = write_key("wrong.key", "another key " + tevra_test::random_text(32));
    const tevra_test::run_result refused = login(wrong);
    // A wrong client key fails the login with exit code 7 and the server's error code in the
    // output.
    EXPECT_EQ(refused.exit_code, 7) << refused.out << refused.err;
    EXPECT_NE((refused.out + refused.err).find("-826000"), std::string::npos) << refused.out << refused.err;
}

TEST_F(osauth_login, a_server_without_a_key_refuses_osauth)
{
    // The fixture's server was started without --osauth-key and refuses the same login that works
    // with one.
    const tevra_test::run_result refused = login(key_);
    EXPECT_EQ(refused.exit_code, 7) << refused.out << refused.err;
}

// A key others may read, or one short enough to guess, lets anyone log in
// as any OS-authenticated user: neither tevrad nor makeosauth takes one.
TEST_F(osauth_login, tevrad_and_makeosauth_refuse_a_key_that_protects_nobody)
{
    struct key_case {
        const char* name;
        std::string content;
        mode_t mode;
        const char* reason;
    };
    // good is exactly 32 characters. The empty and 31-byte cases fall under that floor, and the
    // two mode cases are readable by group or others.
    const std::string good = tevra_test::random_text(32);
    const key_case cases[] = {
        {"empty", "", 0400, "fewer than 32 bytes"},
        {"short", good.substr(0, 31), 0400, "fewer than 32 bytes"},
        {"group may read", good, 0640, "group or others"},
        {"others may read", good, 0604, "group or others"},
    };
    const std::string helper = tevra_test::build_dir() + "/var/lib/tevra/clients/bin/makeosauth";
    const std::string challenge = std::string("\x40\0\0\0", 4) + std::string(64, 'c');
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = write_key("unfit.key", c.content, c.mode);
        // A separate tevrad on another root and port 0 must exit with 1 before it listens. It
        // names the key path and the reason on stderr.
        const tevra_test::run_result server = tevra_test::run_program(
            {tevrad_path(), "--root", root() + "-other", "--port", "0", "--osauth-key", key}, "", 20);
        EXPECT_EQ(server.exit_code, 1) << server.out << server.err;
        EXPECT_EQ(server.out.find("listening"), std::string::npos);
        EXPECT_NE(server.err.find("tevrad: the osauth key file " + key + " "), std::string::npos) << server.err;
        EXPECT_NE(server.err.find(c.reason), std::string::npos) << server.err;

        // makeosauth gets the same challenge on stdin and must refuse the same key, its output
        // starting with the key-file message.
        const tevra_test::run_result answer = tevra_test::run_program(
            {"/usr/bin/env", "OSAUTH_USERNAME=" + os_user_, "tevraOsAuthKeyfile=" + key, helper}, challenge);
        EXPECT_EQ(answer.exit_code, 1);
        EXPECT_EQ(answer.out.rfind("makeosauth: the key file ", 0), 0u) << answer.out;
        EXPECT_NE(answer.out.find(c.reason), std::string::npos) << answer.out;
        std::filesystem::remove(key);
    }
    // The same key as the owner's alone is taken by both.
    const std::string key = write_key("fit.key", good, 0400);
    // With mode 0400 and the full 32 bytes, the same content is taken by the server and the login
    // succeeds.
    ASSERT_TRUE(restart_with_key(key));
    const tevra_test::run_result good_login = login(key);
    EXPECT_EQ(good_login.exit_code, 0) << good_login.out << good_login.err;
    std::filesystem::remove(key);
}

TEST_F(osauth_login, makeosauth_answers_only_for_the_user_that_runs_it)
{
    const std::string helper = tevra_test::build_dir() + "/var/lib/tevra/clients/bin/makeosauth";
    const std::string challenge = std::string("\x40\0\0\0", 4) + std::string(64, 'c');
    // Asking for another name, the user's name plus "x", is refused with exit code 1.
    const tevra_test::run_result other = tevra_test::run_program(
        {"/usr/bin/env", "OSAUTH_USERNAME=" + os_user_ + "x", "tevraOsAuthKeyfile=" + key_, helper}, challenge);
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_NE(other.out.find("answers only for the user that runs it"), std::string::npos) << other.out;

    const tevra_test::run_result own = tevra_test::run_program(
        {"/usr/bin/env", "OSAUTH_USERNAME=" + os_user_, "tevraOsAuthKeyfile=" + key_, helper}, challenge);
    EXPECT_EQ(own.exit_code, 0);
    // For its own user the helper succeeds and writes exactly 16 bytes.
    EXPECT_EQ(own.out.size(), 16u);
}

} // namespace
