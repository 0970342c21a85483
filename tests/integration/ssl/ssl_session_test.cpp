// TLS sessions between two ends of a socket pair in one process: the
// certificate checks, the framing over TLS and its failures.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>
#include <tevra/ssl.h>

#include "test_certificates.hpp"

namespace {

// Both ends of one TLS session; the server end runs in a thread until the
// handshake is over.
struct tls_pair {
    // fds[0] is the server end and fds[1] is the client end.
    int fds[2] = {-1, -1};
    SSL_CTX* server_ctx = nullptr;
    SSL* server = nullptr;
    SSL_CTX* client_ctx = nullptr;
    SSL* client = nullptr;
    // This is true only when the client's handshake returned 1.
    bool connected = false;

    // Any failing step returns early and leaves connected false. The destructor then frees
    // whatever was created, because the SSL free calls accept null.
    tls_pair(const std::string& chain, const std::string& key)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            return;
        }
        server_ctx = sslInit(chain.c_str(), key.c_str());
        if (!server_ctx || sslLoadDHParams(server_ctx, nullptr) != 0) {
            return;
        }
        server = sslInitSocket(server_ctx, fds[0]);
        // The handshake needs both ends working at once over blocking sockets, so the server side
        // accepts in its own thread.
        std::thread accept_side([this] { SSL_accept(server); });
        client_ctx = sslInit(nullptr, nullptr);
        client = sslInitSocket(client_ctx, fds[1]);
        connected = client && SSL_connect(client) == 1;
        if (!connected) {
            ::shutdown(fds[1], SHUT_RDWR); // ends the server's handshake too
        }
        // The thread is joined before the constructor returns, so no other thread touches server
        // afterwards.
        accept_side.join();
    }
    ~tls_pair()
    {
        SSL_free(server);
        SSL_free(client);
        SSL_CTX_free(server_ctx);
        SSL_CTX_free(client_ctx);
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

class ssl_session : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        ::signal(SIGPIPE, SIG_IGN);
        certs_ = new tevra_test::test_certificates;
    }
    static void TearDownTestSuite()
    {
        delete certs_;
        certs_ = nullptr;
    }
    void SetUp() override
    {
        // The client trusts the test CA, and the unset verification word leaves the default in
        // force.
        ASSERT_TRUE(certs_->error.empty()) << certs_->error;
        ::setenv("TEVRA_SSL_CA_CERTIFICATE_FILE", certs_->ca.c_str(), 1);
        ::unsetenv("TEVRA_SSL_VERIFY_SERVER");
    }
    void TearDown() override
    {
        ::unsetenv("TEVRA_SSL_CA_CERTIFICATE_FILE");
        ::unsetenv("TEVRA_SSL_VERIFY_SERVER");
    }
    static tevra_test::test_certificates* certs_;
};

tevra_test::test_certificates* ssl_session::certs_ = nullptr;

// One handshake is made per certificate, and every host in the table is then checked against that
// session. The variable changes between checks, so the result follows its value at each call: 1 is
// a match and 0 is a refusal.
TEST_F(ssl_session, host_name_check_follows_the_verification_setting)
{
    struct check_case {
        const char* verify; // null: unset
        bool wildcard_certificate;
        const char* host;
        int expected;
    };
    const check_case cases[] = {
        {"hostname", false, "localhost", 1},
        {"hostname", false, "LocalHost", 1},
        {"hostname", false, "127.0.0.1", 0},
        {"hostname", false, "otherhost", 0},
        {"hostname", false, "", 0},
        {nullptr, false, "otherhost", 0}, // unset means hostname
        {"hostname", true, "a.example.test", 1},
        {"hostname", true, "A.Example.Test", 1},
        {"hostname", true, "example.test", 0},
        {"hostname", true, "a.b.example.test", 0},
        {"hostname", true, "aexample.test", 0},
        {"cert", true, "somewhere.else", 1},
        {"none", false, "otherhost", 1},
        // The words in any case; anything else checks nothing as passed.
        {"HostName", false, "localhost", 1},
        {"HOSTNAME", false, "otherhost", 0},
        {"Cert", false, "otherhost", 1},
        {"NONE", false, "otherhost", 1},
        {"hostnme", false, "localhost", 0},
        {"certificate", false, "otherhost", 0},
    };
    // Rows for the plain server certificate run first, on one pair, and wildcard rows run on a
    // second pair.
    for (const bool wildcard : {false, true}) {
        tls_pair pair(wildcard ? certs_->wildcard_chain : certs_->server_chain,
                      wildcard ? certs_->wildcard_key : certs_->server_key);
        ASSERT_TRUE(pair.connected);
        for (const check_case& c : cases) {
            if (c.wildcard_certificate != wildcard) {
                continue;
            }
            SCOPED_TRACE(std::string(c.verify ? c.verify : "(unset)") + " " + c.host);
            if (c.verify) {
                ::setenv("TEVRA_SSL_VERIFY_SERVER", c.verify, 1);
            }
            else {
                ::unsetenv("TEVRA_SSL_VERIFY_SERVER");
            }
            EXPECT_EQ(sslPostConnectionCheck(pair.client, c.host), c.expected);
        }
    }
}

// Which names a certificate holds, and the hosts it stands for or not.
struct named_certificate {
    const char* what;
    std::string cn; // empty: none
    std::vector<std::string> dns;
    std::vector<std::string> ips;
    std::vector<std::pair<const char*, int>> hosts; // host, expected check result
};

// The variable is set to hostname for every row.
TEST_F(ssl_session, host_names_follow_the_standard_matching_rules)
{
    const named_certificate certificates[] = {
        {"common name only", "host.example.test", {}, {},
         {{"host.example.test", 1}, {"HOST.example.test", 1}, {"other.example.test", 0}, {"host.example.test.", 0},
          {"", 0}}},
        {"wildcard common name", "*.example.test", {}, {},
         {{"a.example.test", 1}, {"A.Example.Test", 1}, {"example.test", 0}, {"a.b.example.test", 0},
          {"aexample.test", 0}, {".example.test", 0}}},
        {"common name set aside by DNS names", "localhost", {"other.test"}, {},
         {{"localhost", 0}, {"other.test", 1}}},
        {"common name kept beside IP names only", "localhost", {}, {"127.0.0.1"}, {{"localhost", 1}}},
        {"wildcard over an address", "*.0.0.1", {}, {}, {{"127.0.0.1", 0}, {"a.0.0.1", 1}}},
        {"wildcard over a one-label suffix", "*.local", {"*.test"}, {}, {{"test.local", 0}, {"a.test", 0}}},
        {"bare wildcard", "*", {"*"}, {}, {{"anything", 0}, {"a.b", 0}}},
        {"wildcard DNS name", "", {"*.example.test"}, {},
         {{"a.example.test", 1}, {"example.test", 0}, {"a.b.example.test", 0}}},
        {"partial wildcard", "", {"f*.example.test", "*x.example.test"}, {},
         {{"foo.example.test", 0}, {"box.example.test", 0}}},
        {"address common name", "127.0.0.1", {"127.0.0.1"}, {}, {{"127.0.0.1", 0}}},
        {"IPv4 address name", "", {}, {"127.0.0.1"},
         {{"127.0.0.1", 1}, {"127.1", 1}, {"127.0.0.2", 0}, {"localhost", 0}}},
        {"IPv6 address name", "", {}, {"::1"}, {{"::1", 1}, {"0:0:0:0:0:0:0:1", 1}, {"127.0.0.1", 0}}},
        {"name with a NUL", std::string("localhost\0.evil.test", 20), {std::string("localhost\0.evil.test", 20)},
         {}, {{"localhost", 0}}},
    };
    ::setenv("TEVRA_SSL_VERIFY_SERVER", "hostname", 1);
    // The counter gives each issued certificate its own name: named1, named2 and so on.
    int issued = 0;
    for (const named_certificate& c : certificates) {
        SCOPED_TRACE(c.what);
        std::string chain;
        std::string key;
        // The string for the NUL row is built with an explicit length of 20: 9 for localhost, 1
        // for the NUL and 10 for the rest. The NUL is therefore kept inside the name.
        ASSERT_TRUE(certs_->issue("named" + std::to_string(++issued), c.cn, c.dns, c.ips, chain, key));
        tls_pair pair(chain, key);
        ASSERT_TRUE(pair.connected);
        for (const auto& [host, expected] : c.hosts) {
            SCOPED_TRACE(host);
            EXPECT_EQ(sslPostConnectionCheck(pair.client, host), expected);
        }
    }
}

TEST_F(ssl_session, default_verification_refuses_an_unknown_authority_and_none_accepts_it)
{
    {
        // The inner scope destroys the refused pair before the verification word changes.
        tls_pair pair(certs_->self_chain, certs_->self_key);
        EXPECT_FALSE(pair.connected);
    }
    ::setenv("TEVRA_SSL_VERIFY_SERVER", "none", 1);
    tls_pair pair(certs_->self_chain, certs_->self_key);
    EXPECT_TRUE(pair.connected);
    // Under none the name check passes for any host.
    EXPECT_EQ(sslPostConnectionCheck(pair.client, "elsewhere"), 1);
}

// For both a client context and a server context, SSLv3 and TLSv1 are disabled. No offered cipher
// may be without authentication.
TEST_F(ssl_session, contexts_refuse_old_protocols_and_anonymous_suites)
{
    for (const bool server : {false, true}) {
        SCOPED_TRACE(server ? "server" : "client");
        SSL_CTX* ctx = server ? sslInit(certs_->server_chain.c_str(), certs_->server_key.c_str())
                              : sslInit(nullptr, nullptr);
        ASSERT_NE(ctx, nullptr);
        const uint64_t options = SSL_CTX_get_options(ctx);
        EXPECT_NE(options & SSL_OP_NO_SSLv3, 0u);
        EXPECT_NE(options & SSL_OP_NO_TLSv1, 0u);
        STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
        ASSERT_NE(ciphers, nullptr);
        for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
            const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
            EXPECT_NE(SSL_CIPHER_get_auth_nid(cipher), NID_auth_null) << SSL_CIPHER_get_name(cipher);
        }
        SSL_CTX_free(ctx);
    }
}

// The sender runs in a thread because a 300 KiB stream may not fit in the socket buffers before
// the reader starts.
TEST_F(ssl_session, messages_cross_tls_byte_exact)
{
    tls_pair pair(certs_->server_chain, certs_->server_key);
    ASSERT_TRUE(pair.connected);
    std::string structure = "<x>structure</x>";
    std::string stream(300 * 1024, '\0');
    for (size_t i = 0; i < stream.size(); ++i) {
        // The pattern i*7 + i/251, cut to a char, avoids a short repeat; at i = 251 it gives 1758,
        // which is 222 modulo 256.
        stream[i] = static_cast<char>(i * 7 + i / 251);
    }
    bytesBuf_t s{static_cast<int>(structure.size()), structure.data()};
    bytesBuf_t b{static_cast<int>(stream.size()), stream.data()};
    // The value 703 travels in the header's intInfo and is checked on arrival.
    std::thread sender([&] { EXPECT_EQ(sslSendGrixMsg(GRIX_API_REQ_T, &s, &b, nullptr, 703, XML_PROT, pair.client), 0); });
    msgHeader_t header{};
    timeval tv{10, 0};
    ASSERT_EQ(sslReadMsgHeader(pair.fds[0], &header, &tv, pair.server), 0);
    EXPECT_STREQ(header.type, GRIX_API_REQ_T);
    EXPECT_EQ(header.intInfo, 703);
    bytesBuf_t got_structure{};
    bytesBuf_t got_stream{};
    bytesBuf_t got_errors{};
    ASSERT_EQ(sslReadMsgBody(pair.fds[0], &header, &got_structure, &got_stream, &got_errors, XML_PROT, &tv, pair.server),
              0);
    sender.join();
    EXPECT_EQ(std::string(static_cast<char*>(got_structure.buf), got_structure.len), structure);
    EXPECT_EQ(std::string(static_cast<char*>(got_stream.buf), got_stream.len), stream);
    EXPECT_EQ(got_errors.len, 0);
    // The read allocated both buffers, so they are freed here; the error buffer stayed empty.
    clearBBuf(&got_structure);
    clearBBuf(&got_stream);
}

// A 1000-byte stream cannot fit the caller's 10-byte buffer, so the read is refused. buf must
// still point at the caller's array afterwards, and a read with no header is refused too.
TEST_F(ssl_session, a_stream_buffer_too_small_is_refused_and_stays_the_callers)
{
    tls_pair pair(certs_->server_chain, certs_->server_key);
    ASSERT_TRUE(pair.connected);
    std::string stream(1000, 'x');
    bytesBuf_t b{static_cast<int>(stream.size()), stream.data()};
    ASSERT_EQ(sslSendGrixMsg(GRIX_API_REPLY_T, nullptr, &b, nullptr, 0, NATIVE_PROT, pair.client), 0);
    msgHeader_t header{};
    timeval tv{10, 0};
    ASSERT_EQ(sslReadMsgHeader(pair.fds[0], &header, &tv, pair.server), 0);
    char mine[10];
    bytesBuf_t small{sizeof mine, mine};
    EXPECT_EQ(sslReadMsgBody(pair.fds[0], &header, nullptr, &small, nullptr, NATIVE_PROT, &tv, pair.server),
              SYS_READ_MSG_BODY_INPUT_ERR);
    EXPECT_EQ(small.buf, static_cast<void*>(mine));
    EXPECT_EQ(sslReadMsgBody(pair.fds[0], nullptr, nullptr, &small, nullptr, NATIVE_PROT, &tv, pair.server),
              SYS_READ_MSG_BODY_INPUT_ERR);
}

TEST_F(ssl_session, header_lengths_out_of_range_and_silence_are_refused)
{
    // A new pair is made for each length, because after a bad prefix the stream cannot be read
    // further. The prefix is written big-endian.
    for (const uint32_t len : {0u, 1089u}) {
        SCOPED_TRACE(len);
        tls_pair pair(certs_->server_chain, certs_->server_key);
        ASSERT_TRUE(pair.connected);
        const uint32_t prefix = htonl(len);
        ASSERT_EQ(sslWrite(&prefix, sizeof prefix, nullptr, pair.client), 4);
        msgHeader_t header{};
        timeval tv{10, 0};
        EXPECT_EQ(sslReadMsgHeader(pair.fds[0], &header, &tv, pair.server), SYS_SOCK_READ_ERR);
    }
    tls_pair pair(certs_->server_chain, certs_->server_key);
    ASSERT_TRUE(pair.connected);
    char byte = 0;
    int count = -1;
    // Nothing is sent, so a one-byte read with a 50 ms limit times out and counts no bytes.
    timeval tv{0, 50 * 1000};
    EXPECT_EQ(sslRead(pair.fds[0], &byte, 1, &count, &tv, pair.server), SYS_SOCK_READ_TIMEDOUT);
    EXPECT_EQ(count, 0);
}

TEST_F(ssl_session, a_message_that_cannot_go_out_whole_is_reported)
{
    tls_pair pair(certs_->server_chain, certs_->server_key);
    ASSERT_TRUE(pair.connected);
    ::shutdown(pair.fds[0], SHUT_RDWR);
    std::string stream(4 * 1024 * 1024, 'y');
    bytesBuf_t b{static_cast<int>(stream.size()), stream.data()};
    const int status = sslSendGrixMsg(GRIX_API_REQ_T, nullptr, &b, nullptr, 0, NATIVE_PROT, pair.client);
    // Any status from SYS_HEADER_WRITE_LEN_ERR down to 999 below it is accepted.
    EXPECT_LE(status, SYS_HEADER_WRITE_LEN_ERR);
    EXPECT_GT(status, SYS_HEADER_WRITE_LEN_ERR - 1000);
}

} // namespace
