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

class osauth_login : public tevra_test::server_fixture {
  protected:
    void SetUp() override
    {
        server_fixture::SetUp();
        const passwd* pw = ::getpwuid(::getuid());
        ASSERT_NE(pw, nullptr);
        os_user_ = pw->pw_name;
        key_ = write_key("right.key", "the osauth key " + tevra_test::random_text(32));
        ASSERT_EQ(add_user(os_user_, tevra_test::random_text(16)).exit_code, 0);
    }
    void TearDown() override
    {
        std::filesystem::remove(key_);
        std::filesystem::remove(root() + "-wrong.key");
        server_fixture::TearDown();
    }
    std::string write_key(const std::string& name, const std::string& content)
    {
        const std::string path = root() + "-" + name;
        std::ofstream(path, std::ios::binary) << content;
        ::chmod(path.c_str(), 0600);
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

    const std::string wrong = write_key("wrong.key", "another key");
    const tevra_test::run_result refused = login(wrong);
    EXPECT_EQ(refused.exit_code, 7) << refused.out << refused.err;
    EXPECT_NE((refused.out + refused.err).find("-826000"), std::string::npos) << refused.out << refused.err;
}

TEST_F(osauth_login, a_server_without_a_key_refuses_osauth)
{
    const tevra_test::run_result refused = login(key_);
    EXPECT_EQ(refused.exit_code, 7) << refused.out << refused.err;
}

TEST_F(osauth_login, makeosauth_answers_only_for_the_user_that_runs_it)
{
    const std::string helper = tevra_test::build_dir() + "/var/lib/tevra/clients/bin/makeosauth";
    const std::string challenge = std::string("\x40\0\0\0", 4) + std::string(64, 'c');
    const tevra_test::run_result other = tevra_test::run_program(
        {"/usr/bin/env", "OSAUTH_USERNAME=" + os_user_ + "x", "tevraOsAuthKeyfile=" + key_, helper}, challenge);
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_NE(other.out.find("answers only for the user that runs it"), std::string::npos) << other.out;

    const tevra_test::run_result own = tevra_test::run_program(
        {"/usr/bin/env", "OSAUTH_USERNAME=" + os_user_, "tevraOsAuthKeyfile=" + key_, helper}, challenge);
    EXPECT_EQ(own.exit_code, 0);
    EXPECT_EQ(own.out.size(), 16u);
}

} // namespace
