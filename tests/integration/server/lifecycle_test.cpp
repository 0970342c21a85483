// tevrad's life: first start, stop on a signal, restart on the same root, and
// its `user add` command.
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <tevra/error_codes.h>

#include "server_fixture.hpp"
#include "wire_client.hpp"

namespace {

using tevra_test::run_program;
using tevra_test::run_result;
using tevra_test::wire_client;
using tevra_test::wire_reply;

// Adds login_as, which opens a new connection for each attempt so that one login's result never
// depends on an earlier session.
class tevrad_lifecycle : public tevra_test::server_fixture {
  protected:
    // Returns -1 when the connection itself fails and a negative start-up status as it is;
    // otherwise it returns the login status, which callers compare with 0 or
    // CAT_INVALID_AUTHENTICATION.
    int login_as(const std::string& user, const std::string& password) {
        const int fd = connect_to_server();
        if (fd < 0) {
            return -1;
        }
        wire_client client(fd);
        const int status = client.start_up(XML_PROT, user, zone());
        return status < 0 ? status : client.login(user, password);
    }
};

// Keeps the permission bits together with setuid, setgid and sticky (07777), so a private
// directory compares equal to 0700u. lstat does not follow a symlink. A path that cannot be
// stat'ed gives 0, which matches none of the expected modes.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(tevrad_lifecycle, sigterm_stops_cleanly_and_a_restart_keeps_users) {
    ASSERT_EQ(add_user("bob", "bob-password").exit_code, 0);
    // An idle logged-in client must not hold the stop up.
    const int fd = connect_to_server();
    ASSERT_GE(fd, 0);
    wire_client idle(fd);
    ASSERT_EQ(idle.start_up(XML_PROT, "admin", zone()), 0);
    ASSERT_EQ(idle.login("admin", admin_password()), 0);

    // The stop must succeed while the idle logged-in session is still open, and the server's end
    // of that session must then be closed.
    EXPECT_EQ(stop_server(), 0);
    EXPECT_TRUE(tevra_test::peer_closed(idle.fd(), 1));

    // The restart reuses the same root, so bob's account and the admin password are still there.
    // The wrong password for bob shows that the kept entry still tells passwords apart.
    ASSERT_TRUE(start_server());
    EXPECT_EQ(login_as("bob", "bob-password"), 0);
    EXPECT_EQ(login_as("admin", admin_password()), 0);
    EXPECT_EQ(login_as("bob", "not-bob-password"), CAT_INVALID_AUTHENTICATION);
}

TEST_F(tevrad_lifecycle, a_new_root_is_private_and_generates_the_admin_password) {
    EXPECT_EQ(stop_server(), 0);
    // Deleting the root makes the next start a first start, which has to create the root, its
    // vaults and both secret files.
    std::filesystem::remove_all(root());
    ASSERT_TRUE(start_server(tevra_test::server_options{false, {}}));

    EXPECT_EQ(mode_of(root()), 0700u);
    EXPECT_EQ(mode_of(root() + "/vaults"), 0700u);
    EXPECT_EQ(mode_of(root() + "/admin-password"), 0600u);
    EXPECT_EQ(mode_of(root() + "/server-secret"), 0600u);
    EXPECT_TRUE(std::filesystem::is_directory(root() + "/vaults/demoResc"));
    EXPECT_TRUE(std::filesystem::is_directory(root() + "/vaults/secondResc"));
    ASSERT_FALSE(admin_password().empty());
    EXPECT_EQ(login_as("admin", admin_password()), 0);
    // The generated password must not appear in the server log.
    EXPECT_EQ(server_log().find(admin_password()), std::string::npos);
    // The catalog holds the keys that log users in: it and its journals are
    // the server user's alone, whatever the umask tevrad was started with.
    for (const char* file : {"/catalog.db", "/catalog.db-wal", "/catalog.db-shm"}) {
        EXPECT_EQ(mode_of(root() + file), 0600u) << file;
    }
}

TEST_F(tevrad_lifecycle, a_root_others_may_enter_is_refused_and_old_files_are_made_private) {
    ASSERT_EQ(stop_server(), 0);
    // A catalog left readable by an earlier version is made private.
    ASSERT_EQ(::chmod((root() + "/catalog.db").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    // With the root at 0755, the server must exit with 1, name the reason on standard error and
    // never print listening.
    const run_result refused = run_program({tevrad_path(), "--root", root(), "--port", "0"}, {}, 20);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("open to group or others"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out.find("listening"), std::string::npos);
    const run_result add = run_program({tevrad_path(), "user", "add", "--root", root(), "dave"}, "dave-pw\n");
    EXPECT_EQ(add.exit_code, 1) << "user add refuses it too";

    // Once the root is private again, the same root starts normally.
    ASSERT_EQ(::chmod(root().c_str(), 0700), 0);
    ASSERT_TRUE(start_server());
    EXPECT_EQ(mode_of(root() + "/catalog.db"), 0600u);
    EXPECT_EQ(login_as("admin", admin_password()), 0);
}

TEST_F(tevrad_lifecycle, user_add_refuses_bad_requests) {
    ASSERT_EQ(add_user("carol", "carol-password").exit_code, 0);
    struct add_case {
        const char* what;
        std::vector<std::string> args; // after "user add"
        std::string input;
    };
    // Every case must exit with a positive code and write to standard error. The cases are a name
    // that exists, holds a slash or a space, or is 64 characters long; a password that is empty,
    // absent with no line at all, or 60 characters long; a root that was never started; and no
    // --root at all.
    const add_case cases[] = {
        {"existing user", {"--root", root(), "carol"}, "other\n"},
        {"name with a slash", {"--root", root(), "../carol"}, "pw\n"},
        {"name with a space", {"--root", root(), "a b"}, "pw\n"},
        {"name too long", {"--root", root(), std::string(64, 'a')}, "pw\n"},
        {"empty password", {"--root", root(), "dave"}, "\n"},
        {"no password at all", {"--root", root(), "dave"}, ""},
        {"password too long", {"--root", root(), "dave"}, std::string(60, 'p') + "\n"},
        {"root never started", {"--root", root() + "-missing", "dave"}, "pw\n"},
        {"no root", {"dave"}, "pw\n"},
    };
    for (const add_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {tevrad_path(), "user", "add"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = run_program(argv, c.input);
        EXPECT_GT(result.exit_code, 0);
        EXPECT_FALSE(result.err.empty());
    }
    // None of the refused adds touched carol's password, and dave was never created.
    EXPECT_EQ(login_as("carol", "carol-password"), 0);
    EXPECT_EQ(login_as("dave", "pw"), CAT_INVALID_AUTHENTICATION);
}

TEST_F(tevrad_lifecycle, bad_command_lines_are_refused) {
    // Each line must exit with a positive code: no arguments, --root with no value, port 70000
    // (above 65535), a port with trailing text, an unknown option, and a zone other than the one
    // the existing root belongs to.
    const std::vector<std::string> bad[] = {
        {tevrad_path()},
        {tevrad_path(), "--root"},
        {tevrad_path(), "--root", root() + "-other", "--port", "70000"},
        {tevrad_path(), "--root", root() + "-other", "--port", "12x"},
        {tevrad_path(), "--root", root() + "-other", "--bogus", "1"},
        // The root belongs to demoZone.
        {tevrad_path(), "--root", root(), "--port", "0", "--zone", "otherZone"},
    };
    for (const auto& argv : bad) {
        SCOPED_TRACE(argv.size() > 1 ? argv.back() : "no arguments");
        EXPECT_GT(run_program(argv, {}, 20).exit_code, 0);
    }
    // None of the refused command lines may create the -other root.
    EXPECT_FALSE(std::filesystem::exists(root() + "-other"));
}

} // namespace
