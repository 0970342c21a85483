// Connections to tevrad over SSL: the negotiated start, the switch of an open
// connection, the certificate checks, and encrypted portal streams.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sstream>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include <tevra/condition_keywords.h>
#include <tevra/cs_negotiation.h>
#include <tevra/error_codes.h>
#include <tevra/client_api.h>
#include <tevra/misc_structs.h>
#include <tevra/log.h>
#include <tevra/msg_header.h>
#include <tevra/ssl.h>
#include <tevra/transfer.h>

#include "client_fixture.hpp"
#include "tcp_relay.hpp"
#include "test_certificates.hpp"

namespace {

using tevra_test::MiB;

const char* const client_settings[] = {"TEVRA_CLIENT_SERVER_POLICY", "TEVRA_SSL_VERIFY_SERVER",
                                       "TEVRA_SSL_CA_CERTIFICATE_FILE", "TEVRA_LOG_LEVEL", "TEVRA_PACK_PROTOCOL"};

// Each test runs against a server restarted with the CA-signed server chain and key, with a client
// that requires SSL, trusts the test CA and checks the host name; a test overrides these settings
// before it opens a connection.
class ssl_connection : public tevra_test::client_fixture {
  protected:
    // The certificates are built once per suite and shared by every test; SetUp checks their error
    // text before any test uses them.
    static void SetUpTestSuite() { certs_ = new tevra_test::test_certificates; }
    static void TearDownTestSuite()
    {
        delete certs_;
        certs_ = nullptr;
    }

    // The server is restarted before the client settings are written, and each test may change
    // them before it connects.
    void SetUp() override
    {
        client_fixture::SetUp();
        // A failed assertion here stops the test before its body runs, so no test runs against
        // certificates that were not built.
        ASSERT_TRUE(certs_->error.empty()) << certs_->error;
        ASSERT_TRUE(restart_with_certificate(certs_->server_chain, certs_->server_key));
        ::setenv("TEVRA_SSL_CA_CERTIFICATE_FILE", certs_->ca.c_str(), 1);
        ::setenv("TEVRA_SSL_VERIFY_SERVER", "hostname", 1);
        ::setenv("TEVRA_CLIENT_SERVER_POLICY", CS_NEG_REQUIRE, 1);
    }

    // Every client variable is cleared, including the two that only some tests set, so no setting
    // leaks into the next test.
    void TearDown() override
    {
        for (const char* name : client_settings) {
            ::unsetenv(name);
        }
        client_fixture::TearDown();
    }

    // Stops the running server and starts a fresh one with the given chain and key; extra
    // arguments in more go after them. For example, more = {"--cs-policy", CS_NEG_REQUIRE} gives
    // "--ssl-chain chain --ssl-key key --cs-policy ...". The result is whether the start
    // succeeded.
    bool restart_with_certificate(const std::string& chain, const std::string& key,
                                  std::vector<std::string> more = {})
    {
        stop_server();
        tevra_test::server_options options;
        options.extra_args = {"--ssl-chain", chain, "--ssl-key", key};
        options.extra_args.insert(options.extra_args.end(), more.begin(), more.end());
        return start_server(options);
    }

    // Connects as admin to host (the server's port) and logs in; null on
    // failure with the status in err.
    rcComm_t* open(const char* host, rErrMsg_t& err)
    {
        rcComm_t* conn = rcConnect(host, port(), "admin", zone().c_str(), 0, &err);
        // Login is attempted only on a connection that opened; a login failure closes the
        // connection and reports CAT_INVALID_AUTHENTICATION, so every caller sees null on any
        // failure.
        if (conn && clientLogin(conn, nullptr, nullptr) != 0) {
            rcDisconnect(conn);
            err.status = CAT_INVALID_AUTHENTICATION;
            return nullptr;
        }
        return conn;
    }

    // One full request and reply with the server, used to prove that a connection still carries
    // traffic; the result is negative on failure. info starts as null, so the free is harmless
    // when the call fills nothing.
    static int ask_server(rcComm_t* conn)
    {
        miscSvrInfo_t* info = nullptr;
        const int status = rcGetMiscSvrInfo(conn, &info);
        std::free(info);
        return status;
    }

    static tevra_test::test_certificates* certs_;
};

tevra_test::test_certificates* ssl_connection::certs_ = nullptr;

// The restarted server holds a certificate, so under either client policy the two ends agree on
// SSL. A key size of 32 bytes is the 256 bits that AES-256 needs.
TEST_F(ssl_connection, negotiated_connection_runs_over_ssl_and_agrees_the_transfer_settings)
{
    for (const char* policy : {CS_NEG_REQUIRE, CS_NEG_DONT_CARE}) {
        SCOPED_TRACE(policy);
        ::setenv("TEVRA_CLIENT_SERVER_POLICY", policy, 1);
        rErrMsg_t err{};
        rcComm_t* conn = open("localhost", err);
        ASSERT_NE(conn, nullptr) << err.status << " " << err.msg;
        EXPECT_STREQ(conn->negotiation_results, CS_NEG_USE_SSL);
        EXPECT_EQ(conn->ssl_on, 1);
        EXPECT_EQ(conn->key_size, 32);
        EXPECT_STREQ(conn->encryption_algorithm, "AES-256-CBC");
        // The handshake alone proves nothing about the channel; a real request must also cross it.
        EXPECT_GE(ask_server(conn), 0);
        rcDisconnect(conn);
    }
}

// The first case pairs a client that requires SSL with a server that has no certificate. The
// second pairs a client that refuses SSL with a server that requires it. In each case the server
// is restarted to match.
TEST_F(ssl_connection, policies_that_cannot_agree_fail_the_connection)
{
    struct policy_case {
        const char* client;
        bool server_has_certificate;
        const char* server_policy;
    };
    const policy_case cases[] = {
        {CS_NEG_REQUIRE, false, nullptr},
        {CS_NEG_REFUSE, true, CS_NEG_REQUIRE},
    };
    for (const policy_case& c : cases) {
        SCOPED_TRACE(c.client);
        stop_server();
        tevra_test::server_options options;
        // Without a certificate the server gets default options, so server_policy is read only in
        // the case that has a certificate.
        if (c.server_has_certificate) {
            options.extra_args = {"--ssl-chain", certs_->server_chain, "--ssl-key", certs_->server_key,
                                  "--cs-policy", c.server_policy};
        }
        ASSERT_TRUE(start_server(options));
        ::setenv("TEVRA_CLIENT_SERVER_POLICY", c.client, 1);
        rErrMsg_t err{};
        // rcConnect is called directly, with no login, so that the failure can only come from the
        // negotiation itself.
        rcComm_t* conn = rcConnect("localhost", port(), "admin", zone().c_str(), 0, &err);
        EXPECT_EQ(conn, nullptr);
        EXPECT_LT(err.status, 0);
        EXPECT_NE(std::string(err.msg).find("negotiation"), std::string::npos) << err.msg;
        rcDisconnect(conn);
    }
}

// Each row sets the host, the verification word and whether the CA is known. It also says whether
// the server holds the self-signed certificate. expected is the error status, or 0 when the
// connection must open.
TEST_F(ssl_connection, certificate_checks_refuse_unknown_authorities_and_other_names)
{
    struct check_case {
        const char* name;
        const char* host;
        const char* verify; // null: unset
        bool ca_known;
        bool self_signed_server;
        int expected; // 0: connects
    };
    const check_case cases[] = {
        {"matching name", "localhost", "hostname", true, false, 0},
        {"default verification checks the name", "localhost", nullptr, true, false, 0},
        {"unknown authority under the default", "localhost", nullptr, false, false, SSL_HANDSHAKE_ERROR},
        {"unknown authority under cert", "localhost", "cert", false, false, SSL_HANDSHAKE_ERROR},
        {"name the certificate does not hold", "127.0.0.1", "hostname", true, false, SSL_CERT_ERROR},
        {"cert checks the chain only", "127.0.0.1", "cert", true, false, 0},
        {"none accepts a self-signed server", "127.0.0.1", "none", false, true, 0},
        {"the default refuses a self-signed server", "localhost", nullptr, false, true, SSL_HANDSHAKE_ERROR},
        {"the words are taken in any case", "127.0.0.1", "HOSTNAME", true, false, SSL_CERT_ERROR},
        {"an unknown word is no chain-only check", "127.0.0.1", "hostnme", true, false, SSL_INIT_ERROR},
        {"nor is it when the name matches", "localhost", "Certificate", true, false, SSL_INIT_ERROR},
    };
    // This tracks which certificate the running server holds, and the server restarts only when
    // that changes. It starts false because SetUp started the CA-signed chain. Rows one to six
    // need no restart, row seven switches to self-signed, row eight keeps it and row nine switches
    // back.
    bool self_signed = false;
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.self_signed_server != self_signed) {
            self_signed = c.self_signed_server;
            ASSERT_TRUE(self_signed ? restart_with_certificate(certs_->self_chain, certs_->self_key)
                                    : restart_with_certificate(certs_->server_chain, certs_->server_key));
        }
        // Both variables are set or cleared on every row, so nothing from the previous row carries
        // over.
        if (c.verify) {
            ::setenv("TEVRA_SSL_VERIFY_SERVER", c.verify, 1);
        }
        else {
            ::unsetenv("TEVRA_SSL_VERIFY_SERVER");
        }
        if (c.ca_known) {
            ::setenv("TEVRA_SSL_CA_CERTIFICATE_FILE", certs_->ca.c_str(), 1);
        }
        else {
            ::unsetenv("TEVRA_SSL_CA_CERTIFICATE_FILE");
        }
        rErrMsg_t err{};
        rcComm_t* conn = open(c.host, err);
        if (c.expected == 0) {
            ASSERT_NE(conn, nullptr) << err.status << " " << err.msg;
            EXPECT_STREQ(conn->negotiation_results, CS_NEG_USE_SSL);
            EXPECT_GE(ask_server(conn), 0);
        }
        else {
            // Refused outright: no connection falls back to plain TCP.
            EXPECT_EQ(conn, nullptr);
            EXPECT_EQ(err.status, c.expected) << err.msg;
        }
        rcDisconnect(conn);
    }
}

// Refusing SSL first yields a plain TCP connection, which sslStart then switches over. A second
// start keeps the session, and sslEnd returns the connection to TCP with requests still working.
// Ending twice also returns 0.
TEST_F(ssl_connection, ssl_start_and_end_switch_an_open_connection)
{
    ::setenv("TEVRA_CLIENT_SERVER_POLICY", CS_NEG_REFUSE, 1);
    rErrMsg_t err{};
    rcComm_t* conn = open("localhost", err);
    ASSERT_NE(conn, nullptr) << err.msg;
    EXPECT_STREQ(conn->negotiation_results, CS_NEG_USE_TCP);

    ASSERT_EQ(sslStart(conn), 0);
    EXPECT_EQ(conn->ssl_on, 1);
    EXPECT_STREQ(conn->negotiation_results, CS_NEG_USE_SSL);
    EXPECT_EQ(conn->key_size, 32);
    EXPECT_GE(ask_server(conn), 0);

    // A second start asks nothing of the server and keeps the session.
    struct ssl_st* session = conn->ssl;
    EXPECT_EQ(sslStart(conn), 0);
    EXPECT_EQ(conn->ssl, session);
    EXPECT_GE(ask_server(conn), 0);

    ASSERT_EQ(sslEnd(conn), 0);
    EXPECT_EQ(conn->ssl_on, 0);
    EXPECT_EQ(conn->ssl, nullptr);
    EXPECT_STREQ(conn->negotiation_results, CS_NEG_USE_TCP);
    EXPECT_GE(ask_server(conn), 0);
    EXPECT_EQ(sslEnd(conn), 0);
    rcDisconnect(conn);
}

// The connection opens in clear, but the switch fails the name check because the host is
// 127.0.0.1.
TEST_F(ssl_connection, failed_start_leaves_the_connection_unusable_not_clear)
{
    ::setenv("TEVRA_CLIENT_SERVER_POLICY", CS_NEG_REFUSE, 1);
    rErrMsg_t err{};
    rcComm_t* conn = open("127.0.0.1", err); // the certificate names localhost
    ASSERT_NE(conn, nullptr) << err.msg;
    EXPECT_EQ(sslStart(conn), SSL_CERT_ERROR);
    EXPECT_EQ(conn->ssl_on, 0);
    EXPECT_EQ(conn->ssl, nullptr);
    // After a failed switch the connection is marked broken, so each later request or retry fails
    // rather than being sent.
    EXPECT_NE(conn->broken, 0);
    // Nothing more goes out in clear onto a socket the server reads as TLS.
    EXPECT_LT(ask_server(conn), 0);
    EXPECT_LT(sslStart(conn), 0);
    rcDisconnect(conn);

    // The server goes on serving others.
    conn = open("localhost", err);
    ASSERT_NE(conn, nullptr) << err.msg;
    EXPECT_GE(ask_server(conn), 0);
    rcDisconnect(conn);
}

// Each row starts tevrad directly with arguments it cannot use. It must exit 1 with exactly one
// line on standard error starting with "tevrad: ", and it must never report that it is listening.
TEST_F(ssl_connection, a_certificate_or_key_that_cannot_be_used_stops_the_start)
{
    struct start_case {
        const char* name;
        std::vector<std::string> args;
    };
    const start_case cases[] = {
        {"missing chain", {"--ssl-chain", root() + "-absent.pem", "--ssl-key", certs_->server_key}},
        {"missing key", {"--ssl-chain", certs_->server_chain, "--ssl-key", root() + "-absent.key"}},
        {"key of another certificate", {"--ssl-chain", certs_->server_chain, "--ssl-key", certs_->self_key}},
        {"chain without key", {"--ssl-chain", certs_->server_chain}},
        {"policy without certificate", {"--cs-policy", CS_NEG_REQUIRE}},
        {"unknown policy", {"--ssl-chain", certs_->server_chain, "--ssl-key", certs_->server_key, "--cs-policy", "x"}},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate root keeps these runs apart from the fixture's running server.
        std::vector<std::string> argv = {tevrad_path(), "--root", root() + "-other", "--port", "0"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const tevra_test::run_result result = tevra_test::run_program(argv, "", 20);
        EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
        // rfind with a start position of 0 matches only at the beginning, so this is a starts-with
        // check.
        EXPECT_EQ(result.err.rfind("tevrad: ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out.find("listening"), std::string::npos);
    }
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, because the
// iterator range is then empty.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// True when some 64-byte run of plain appears in seen: every such run holds
// a whole 32-byte block of plain at a multiple of 32.
bool holds_plaintext_run(const std::string& plain, const std::string& seen)
{
    // The aligned 32-byte blocks of plain go into a set, and a window slides over seen at every
    // offset. For example, a 100-byte plain gives blocks at 0, 32 and 64, and its last 4 bytes are
    // ignored. A 40-byte seen is tested at offsets 0 through 8.
    constexpr size_t block = 32;
    std::unordered_set<std::string_view> blocks;
    for (size_t at = 0; at + block <= plain.size(); at += block) {
        // Each view points into plain, so the set is valid only while plain lives, which it does
        // for the whole call.
        blocks.insert(std::string_view(plain).substr(at, block));
    }
    for (size_t at = 0; at + block <= seen.size(); ++at) {
        if (blocks.count(std::string_view(seen).substr(at, block)) != 0) {
            return true;
        }
    }
    return false;
}

// A file is put and then got back through a relay placed in the portal connection, and the two
// copies are compared by hash. The client-to-server bytes of the put must carry no aligned block
// of the file.
TEST_F(ssl_connection, portal_put_and_get_over_ssl_are_byte_exact_and_encrypted)
{
    rErrMsg_t err{};
    conn_ = open("localhost", err);
    ASSERT_NE(conn_, nullptr) << err.msg;
    ASSERT_STREQ(conn_->negotiation_results, CS_NEG_USE_SSL);

    // 35 MiB and 17 bytes, so the last piece is not a whole MiB; the test also expects the portal
    // to use more than one thread.
    const int64_t size = 32 * MiB + 3 * MiB + 17;
    const std::string src = local("ssl-src");
    const std::string back = local("ssl-back");
    tevra_test::write_random_file(src, size, 21);
    const std::string obj = object("ssl-object");
    std::string captured;

    // Opens a put or get portal operation, runs the transfer through a relay and closes the
    // operation. A put keeps the client's bytes in captured.
    const auto through_relay = [&](bool put) {
        tevra_test::object_request r(obj, 4);
        r.with(FORCE_FLAG_KW).with(DATA_SIZE_KW, std::to_string(size).c_str());
        r.inp.dataSize = size;
        r.inp.oprType = put ? PUT_OPR : GET_OPR;
        portalOprOut_t* portal = nullptr;
        bytesBuf_t none{};
        // The data goes through the portal rather than the message, so the buffer is empty and is
        // cleared at once.
        int status = put ? _rcDataObjPut(conn_, &r.inp, &none, &portal) : _rcDataObjGet(conn_, &r.inp, &portal, &none);
        clearBBuf(&none);
        ASSERT_GE(status, 0);
        ASSERT_NE(portal, nullptr);
        EXPECT_GT(portal->numThreads, 1);
        {
            // The relay listens in front of the port the server gave, and that port is replaced
            // with the relay's, so every portal stream passes through it. The inner block ends the
            // relay before the operation is closed.
            tevra_test::tcp_relay middle(portal->portList.portNum);
            portal->portList.portNum = middle.port();
            char* file = const_cast<char*>((put ? src : back).c_str());
            char* path = const_cast<char*>(obj.c_str());
            status = put ? putFileToPortal(conn_, portal, file, path, size)
                         : getFileFromPortal(conn_, portal, file, path, size);
            const std::string sent = middle.finish().from_client;
            if (put) {
                captured = sent;
            }
        }
        EXPECT_EQ(0, status);
        // The transfer's error is passed on if it failed; otherwise the descriptor is passed, so
        // the server closes the operation either way.
        EXPECT_GE(rcOprComplete(conn_, status < 0 ? status : portal->l1descInx), 0);
        std::free(portal);
    };
    through_relay(true);
    through_relay(false);
    EXPECT_EQ(tevra_test::sha256_of(src), tevra_test::sha256_of(back));

    std::ifstream in(src, std::ios::binary);
    const std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The wire carries at least the whole file, so an empty or short capture cannot pass the
    // plaintext check.
    EXPECT_GT(captured.size(), static_cast<size_t>(size));
    EXPECT_FALSE(holds_plaintext_run(plain, captured));
}

// A collection of more objects than fit between two progress replies, a rule
// that makes the client upload and download, and the removal of the
// collection: every byte of those sessions, the server's requests to the
// client and its progress replies included, travels inside TLS.
TEST_F(ssl_connection, rule_requests_and_collection_progress_travel_inside_tls)
{
    // Text that appears in the names, the rule and the files: never on the
    // wire in clear.
    const std::string marker = "clearcheck" + tevra_test::random_text(12);
    // Each file's name and contents carry the marker, so any part of the transfer sent in clear
    // would expose it.
    const std::string tree = local(marker);
    std::filesystem::create_directories(tree);
    constexpr int objects = 300; // more than one progress reply's worth
    for (int i = 0; i < objects; ++i) {
        std::ofstream(tree + "/" + marker + "-" + std::to_string(i)) << marker << " object " << i << "\n";
    }
    std::ofstream(local(marker + "-up.txt")) << marker << " uploaded by a rule\n";
    const std::string collection = object(marker);

    // env -C runs the program in the local directory, so the rule's relative file names resolve
    // there. TEVRA_HOST and TEVRA_PORT point the client at the given port, either the server
    // itself or the relay.
    const auto run = [&](int to_port, const std::string& program, std::vector<std::string> args) {
        std::vector<std::string> argv = {"/usr/bin/env", "-C", local(""), "TEVRA_HOST=localhost",
                                         "TEVRA_PORT=" + std::to_string(to_port),
                                         tevra_test::build_dir() + "/bin/" + program};
        argv.insert(argv.end(), args.begin(), args.end());
        return tevra_test::run_program(argv, {}, 300);
    };
    // The upload goes straight to the server port, so it stays out of the capture; only the rule
    // and the removal pass the relay.
    const tevra_test::run_result upload = run(port(), "vput", {"-b", "-r", tree, object("")});
    ASSERT_EQ(upload.exit_code, 0) << upload.err;

    tevra_test::tcp_relay middle(port());
    ASSERT_NE(middle.port(), 0);
    const std::string rule = "*obj = \"" + collection + "-rule\"\n"
                             "put(*obj, \"" + marker + "-up.txt\", \"forceFlag\")\n"
                             "get(*obj, \"" + marker + "-down.txt\")\n"
                             "writeLine(\"" + marker + " moved *obj\")";
    const tevra_test::run_result ruled = run(middle.port(), "vrule", {rule});
    EXPECT_EQ(ruled.exit_code, 0) << ruled.out << ruled.err;
    EXPECT_EQ(ruled.out, marker + " moved " + collection + "-rule\n");
    EXPECT_EQ(read_file(local(marker + "-down.txt")), marker + " uploaded by a rule\n");

    const tevra_test::run_result removed = run(middle.port(), "vrm", {"-rf", collection});
    EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
    // The listing goes straight to the server and must fail, which shows that the removal went
    // through.
    const tevra_test::run_result listed = run(port(), "vls", {collection});
    EXPECT_NE(listed.exit_code, 0) << listed.out;

    const tevra_test::relay_capture wire = middle.finish();
    // More than 1000 bytes each way shows the sessions really crossed the relay.
    EXPECT_GT(wire.from_client.size(), 1000u);
    EXPECT_GT(wire.from_server.size(), 1000u);
    for (const std::string* direction : {&wire.from_client, &wire.from_server}) {
        EXPECT_EQ(direction->find(marker), std::string::npos);
    }
    // Only the start-up (the server's offer) goes out in clear: no reply.
    EXPECT_EQ(wire.from_server.find(GRIX_API_REPLY_T), std::string::npos);
    EXPECT_EQ(wire.from_client.find(GRIX_API_REQ_T), std::string::npos);
}

// Standard error of this process, kept in a file while the object lives.
class captured_stderr {
  public:
    // stderr is flushed first so earlier output stays in the old target. Descriptor 2 is then
    // saved, the file is placed over it, and the extra descriptor is closed.
    explicit captured_stderr(const std::string& path)
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // The flush sends what was buffered into the file before descriptor 2 is restored from the
    // saved copy.
    ~captured_stderr()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

  private:
    int saved_ = -1;
};

// Writes two characters per byte, high nibble first, and digits picks the case; the byte 0xAB
// gives "ab" with lowercase digits.
std::string hex_of(const unsigned char* bytes, size_t len, const char* digits)
{
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

TEST_F(ssl_connection, no_secret_password_or_key_reaches_a_log_at_the_highest_level)
{
    ::setenv("TEVRA_LOG_LEVEL", "10", 1);
    ::setenv("TEVRA_PACK_PROTOCOL", "xml", 1); // message bodies are shown in XML only
    // The server is restarted only after the log level and protocol are set.
    ASSERT_TRUE(restart_with_certificate(certs_->server_chain, certs_->server_key));
    const std::string log_path = local("client.log");
    std::vector<std::string> secrets;
    // The client's own log runs at level 10 while stderr is captured, and is set back to
    // LOG_NOTICE afterwards.
    setGrixLogLevel(10);
    {
        captured_stderr capture(log_path);
        rErrMsg_t err{};
        rcComm_t* conn = open("localhost", err);
        if (conn) {
            // The shared secret is copied as key_size raw bytes, so it can be searched for in the
            // logs later.
            secrets.emplace_back(reinterpret_cast<char*>(conn->shared_secret), static_cast<size_t>(conn->key_size));
            const std::string src = local("small");
            tevra_test::write_random_file(src, 100000, 5);
            tevra_test::object_request put(object("small"));
            put.with(FORCE_FLAG_KW);
            EXPECT_EQ(rcDataObjPut(conn, &put.inp, const_cast<char*>(src.c_str())), 0);
            // A switch back and forth agrees a second secret.
            EXPECT_EQ(sslEnd(conn), 0);
            EXPECT_EQ(sslStart(conn), 0);
            secrets.emplace_back(reinterpret_cast<char*>(conn->shared_secret), static_cast<size_t>(conn->key_size));
            tevra_test::object_request get(object("small"));
            get.with(FORCE_FLAG_KW);
            EXPECT_EQ(rcDataObjGet(conn, &get.inp, const_cast<char*>(local("small-back").c_str())), 0);
        }
        rcDisconnect(conn);
    }
    setGrixLogLevel(LOG_NOTICE);
    // Both secrets are recorded only when the connection opened, so two entries show that the
    // whole session ran.
    ASSERT_EQ(secrets.size(), 2u);
    // The client's captured stderr and the server's log are searched together.
    const std::string logs = read_file(log_path) + server_log();
    EXPECT_NE(logs.find("DEBUG"), std::string::npos); // the logs did run at the highest level

    // Each secret is checked as raw bytes and as lowercase and uppercase hex.
    for (const std::string& secret : secrets) {
        ASSERT_EQ(secret.size(), 32u);
        const auto* bytes = reinterpret_cast<const unsigned char*>(secret.data());
        EXPECT_EQ(logs.find(secret), std::string::npos);
        EXPECT_EQ(logs.find(hex_of(bytes, secret.size(), "0123456789abcdef")), std::string::npos);
        EXPECT_EQ(logs.find(hex_of(bytes, secret.size(), "0123456789ABCDEF")), std::string::npos);
    }
    EXPECT_EQ(logs.find(admin_password()), std::string::npos);
    // Every line of the server's private key.
    std::istringstream key(read_file(certs_->server_key));
    for (std::string line; std::getline(key, line);) {
        // Only body lines longer than 16 characters are checked; the BEGIN and END marker lines
        // are skipped.
        if (line.size() > 16 && line.find("PRIVATE KEY") == std::string::npos) {
            EXPECT_EQ(logs.find(line), std::string::npos) << line;
        }
    }
}

} // namespace
