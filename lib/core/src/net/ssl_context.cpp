// TLS contexts and sessions for both sides, and the checks of a server's
// certificate.
#include <tevra/ssl.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <tevra/error_codes.h>
#include <tevra/grix_env.h>
#include <tevra/log.h>

#include "core/src/net/ssl_internal.hpp"

namespace {

// Passed to SSL_CTX_set_cipher_list; a list that selects nothing makes sslInit fail.
constexpr const char* cipher_list = "ALL:!ADH:!aNULL:!LOW:!EXP:!MD5:@STRENGTH";
// Limit handed to SSL_CTX_set_verify_depth for every context.
constexpr int verify_depth = 9;

} // namespace

namespace tevra::ssl_detail {

verify_mode verify_setting(const grixEnv& env)
{
    struct word {
        const char* text;
        verify_mode mode;
    };
    // Unset means a named peer is checked against its name.
    static constexpr word words[] = {
        {"", verify_mode::hostname},
        {"hostname", verify_mode::hostname},
        {"cert", verify_mode::cert},
        {"none", verify_mode::none},
    };
    // The field may lack a terminator, so its length is bounded by the array.
    const size_t len = strnlen(env.grixSSLVerifyServer, sizeof(env.grixSSLVerifyServer));
    for (const word& w : words) {
        // Matching is whole-word and ignores case: "HostName" gives hostname, while "hostnames" (9
        // chars against 8) matches nothing and gives unknown.
        if (std::strlen(w.text) == len && strncasecmp(w.text, env.grixSSLVerifyServer, len) == 0) {
            return w.mode;
        }
    }
    return verify_mode::unknown;
}

bool certificate_names_host(X509* cert, const char* host)
{
    // A leading dot would ask the library for any name below the rest.
    if (!cert || !host || !*host || *host == '.') {
        return false;
    }
    // Whatever the resolver reads as an address ("127.1" too) is one: it is
    // compared with the IP alternative names, never matched as a name, where
    // "*.0.0.1" would stand for it.
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    // AI_NUMERICHOST stops getaddrinfo from doing any DNS lookup, so only literal addresses
    // succeed here.
    if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
        int match = 0;
        if (found->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
            match = X509_check_ip(cert, reinterpret_cast<const unsigned char*>(&in->sin_addr), sizeof(in->sin_addr), 0);
        }
        else if (found->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
            match =
                X509_check_ip(cert, reinterpret_cast<const unsigned char*>(&in6->sin6_addr), sizeof(in6->sin6_addr), 0);
        }
        freeaddrinfo(found);
        // X509_check_ip gives 1 only on a match; an address family other than IPv4 or IPv6 leaves
        // 0 and fails.
        return match == 1;
    }
    // The common name counts only without DNS alternative names; a wildcard
    // is a whole left-most label ("*.example.test", never "*.test" or
    // "f*.example.test") and stands for exactly one label.
    return X509_check_host(cert, host, std::strlen(host), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

void drop_session(struct ssl_st*& ssl, struct ssl_ctx_st*& ctx)
{
    // Takes the pointers by reference and nulls them, so a repeat call, or one with either already
    // null, frees nothing twice.
    if (ssl) {
        SSL_free(ssl);
        ssl = nullptr;
    }
    if (ctx) {
        SSL_CTX_free(ctx);
        ctx = nullptr;
    }
}

} // namespace tevra::ssl_detail

extern "C" {

void sslLogError(const char* text)
{
    unsigned long code = 0;
    // Drains the thread's OpenSSL error queue, one log line per queued error, so nothing stale is
    // left for the next caller.
    while ((code = ERR_get_error()) != 0) {
        char description[512];
        // ERR_error_string_n truncates to the buffer and always terminates it.
        ERR_error_string_n(code, description, sizeof(description));
        grixLog(LOG_ERROR, "%s. SSL error: %s", text ? text : "", description);
    }
}

int sslVerifyCallback(int ok, X509_STORE_CTX* store)
{
    // Logs only failures and returns ok unchanged, so the library's own verdict decides.
    if (!ok && store) {
        char name[256];
        X509* cert = X509_STORE_CTX_get_current_cert(store);
        const int depth = X509_STORE_CTX_get_error_depth(store);
        const int err = X509_STORE_CTX_get_error(store);
        grixLog(LOG_NOTICE, "sslVerifyCallback: problem with certificate at depth: %i", depth);
        // Reset before each name, so a missing certificate logs an empty string.
        name[0] = '\0';
        if (cert) {
            X509_NAME_oneline(X509_get_issuer_name(cert), name, sizeof(name));
        }
        grixLog(LOG_NOTICE, "sslVerifyCallback:   issuer = %s", name);
        name[0] = '\0';
        if (cert) {
            X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof(name));
        }
        grixLog(LOG_NOTICE, "sslVerifyCallback:   subject = %s", name);
        grixLog(LOG_NOTICE, "sslVerifyCallback:   err %i:%s", err, X509_verify_cert_error_string(err));
    }
    return ok;
}

SSL_CTX* sslInit(const char* certificateChainFile, const char* keyFile)
{
    grixEnv env{};
    const int status = getGrixEnv(&env);
    if (status < 0) {
        grixLog(LOG_ERROR, "sslInit - failed in getGrixEnv : %d", status);
        return nullptr;
    }
    static std::once_flag library_ready;
    // call_once loads the library's strings exactly once, even when contexts are made from several
    // threads.
    std::call_once(library_ready, [] { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr); });

    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx) {
        sslLogError("sslInit: couldn't create a context");
        return nullptr;
    }
    // What the options mean by name: every compatibility workaround, no
    // protocol older than TLS 1.1, and a fresh DH key for every session.
    SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_SINGLE_DH_USE);
    // A non-empty chain file marks a server context; a client passes null for both files.
    const bool server = certificateChainFile && *certificateChainFile;
    if (server) {
        if (SSL_CTX_use_certificate_chain_file(ctx, certificateChainFile) != 1) {
            sslLogError("sslInit: couldn't read certificate chain file");
            SSL_CTX_free(ctx);
            return nullptr;
        }
        // A server must also have a key matching its certificate; a null key file fails the same
        // way as an unreadable one.
        if (!keyFile || SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            sslLogError("sslInit: couldn't read key file");
            SSL_CTX_free(ctx);
            return nullptr;
        }
    }
    const char* ca_file = env.grixSSLCACertificateFile[0] ? env.grixSSLCACertificateFile : nullptr;
    const char* ca_path = env.grixSSLCACertificatePath[0] ? env.grixSSLCACertificatePath : nullptr;
    // Failing to load the configured CA locations is only logged; the default locations are still
    // added below.
    if ((ca_file || ca_path) && SSL_CTX_load_verify_locations(ctx, ca_file, ca_path) != 1) {
        sslLogError("sslInit: error loading CA certificate locations");
    }
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        sslLogError("sslInit: error loading default CA certificate locations");
    }
    // Empties the error queue so these tolerated failures are not reported by a later sslLogError.
    ERR_clear_error();
    // A server asks nothing of its clients' certificates; a client checks
    // the server unless told not to.
    const bool verify = !server && tevra::ssl_detail::verify_setting(env) != tevra::ssl_detail::verify_mode::none;
    // Any setting but none turns peer checking on for a client; client_handshake has already
    // refused an unknown word.
    SSL_CTX_set_verify(ctx, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, sslVerifyCallback);
    SSL_CTX_set_verify_depth(ctx, verify_depth);
    if (SSL_CTX_set_cipher_list(ctx, cipher_list) != 1) {
        grixLog(LOG_ERROR, "sslInit: couldn't set the cipher list (no valid ciphers)");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

SSL* sslInitSocket(SSL_CTX* context, int sock)
{
    if (!context) {
        return nullptr;
    }
    // BIO_NOCLOSE leaves the socket open when the SSL object is freed, so the connection can go on
    // as plain TCP.
    BIO* bio = BIO_new_socket(sock, BIO_NOCLOSE);
    if (!bio) {
        sslLogError("sslInitSocket: BIO allocation error");
        return nullptr;
    }
    SSL* ssl = SSL_new(context);
    if (!ssl) {
        sslLogError("sslInitSocket: couldn't create a new SSL socket");
        // Freed here only because SSL_set_bio, which would hand the BIO to the SSL object, was not
        // reached.
        BIO_free(bio);
        return nullptr;
    }
    SSL_set_bio(ssl, bio, bio);
    return ssl;
}

// Returns 1 when the server passes, 0 when it doesn't, or a negative code when the environment
// can't be read.
int sslPostConnectionCheck(SSL* ssl, const char* host)
{
    grixEnv env{};
    const int status = getGrixEnv(&env);
    if (status < 0) {
        grixLog(LOG_ERROR, "sslPostConnectionCheck - failed in getGrixEnv : %d", status);
        return status;
    }
    using tevra::ssl_detail::verify_mode;
    const verify_mode verify = tevra::ssl_detail::verify_setting(env);
    if (verify == verify_mode::none) {
        // With checking off, the certificate is not even fetched.
        return 1;
    }
    if (verify == verify_mode::unknown || !ssl) {
        return 0;
    }
    // The get1 call takes a reference, released with X509_free below.
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) {
        grixLog(LOG_ERROR, "sslPostConnectionCheck: the server presented no certificate");
        return 0;
    }
    // In cert mode only the chain check made during the handshake counts; in hostname mode the
    // certificate must also name the host.
    const bool match = verify == verify_mode::cert || tevra::ssl_detail::certificate_names_host(cert, host);
    X509_free(cert);
    return match ? 1 : 0;
}

} // extern "C"
