// The integration-test fixture: starts tevrad on a free loopback port with a
// temporary root, points the client's environment at it and stops it again.
//
// The client reads its settings once per process, so every fixture of a
// process shares one temporary HOME; host, port, user and zone are also set
// as environment variables, which the client reads on every call.
#ifndef TEVRA_TEST_SERVER_FIXTURE_HPP
#define TEVRA_TEST_SERVER_FIXTURE_HPP

#include <string>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

namespace tevra_test {

struct run_result {
    int exit_code = -1; // -1: did not exit normally (signal or time-out)
    std::string out;
    std::string err;
};

// Runs argv[0] with arguments, feeding input on standard input; kills it
// after timeout_s seconds. A sanitizer report on its standard error fails the
// calling test.
run_result run_program(const std::vector<std::string>& argv, const std::string& input = {}, int timeout_s = 60);

// True when text holds the summary line of an address, leak, undefined-
// behaviour or thread sanitizer report. In a sanitized build the programs and
// tevrad report through standard error, which the tests read or log but do not
// otherwise check for such reports.
bool has_sanitizer_report(const std::string& text);

// The build tree (TEVRA_BUILD_DIR); tests fail when it is unset.
std::string build_dir();

// A fresh random text of hexadecimal digits.
std::string random_text(size_t length);

struct server_options {
    // false: leave TEVRAD_ADMIN_PASSWORD unset so the server generates one
    // into root/admin-password (the fixture reads it back).
    bool set_admin_password = true;
    std::vector<std::string> extra_args;
    // NAME=VALUE settings for this start only (short limits of a test).
    std::vector<std::string> env;
    // Above 0: the server's descriptor limit (soft and hard).
    long descriptor_limit = 0;
    // Above 0: the largest file the server may write, in bytes (a full
    // disk for its vaults); a write past it fails with EFBIG.
    long file_size_limit = 0;
};

class server_fixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts tevrad on the fixture's root (made in SetUp); false on failure
    // with a message recorded through ADD_FAILURE.
    bool start_server(const server_options& options = {});
    // SIGTERM, then waits up to timeout_s before SIGKILL. Returns the exit
    // status (-1 when it had to be killed or was not running).
    int stop_server(int timeout_s = 20);
    // Stops tevrad and starts it again on the same root.
    bool restart_server(const server_options& options = {});
    // The running server's process id (-1: none).
    pid_t server_pid() const { return pid_; }
    bool server_running() const { return pid_ > 0; }

    // `tevrad user add --root ROOT NAME` with password on standard input.
    run_result add_user(const std::string& name, const std::string& password);

    // A TCP connection to the server; -1 on failure.
    int connect_to_server() const;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& admin_password() const { return admin_password_; }
    const std::string& root() const { return root_; }
    const std::string& home() const;
    const std::string& zone() const { return zone_; }
    std::string server_log() const; // tevrad's standard error so far
    std::string tevrad_path() const { return build_dir() + "/bin/tevrad"; }

  private:
    void write_client_environment();

    std::string work_dir_; // holds root and the server log
    std::string root_;
    std::string log_path_;
    std::string host_ = "127.0.0.1";
    std::string zone_ = "demoZone";
    int port_ = 0;
    std::string admin_password_;
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
};

} // namespace tevra_test

#endif
