// TLS contexts and sessions for both sides, and the checks of a server's
// certificate.
#include <tevra/ssl.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <tevra/error_codes.h>
#include <tevra/grix_env.h>
#include <tevra/log.h>

#include "core/src/net/ssl_internal.hpp"

namespace {

constexpr const char* cipher_list = "ALL:!ADH:!aNULL:!LOW:!EXP:!MD5:@STRENGTH";
constexpr int verify_depth = 9;

} // namespace

namespace tevra::ssl_detail {

std::string verify_setting(const grixEnv& env)
{
    // Unset means a named peer is checked against its name.
    const std::string value(env.grixSSLVerifyServer, strnlen(env.grixSSLVerifyServer, sizeof(env.grixSSLVerifyServer)));
    return value.empty() ? std::string("hostname") : value;
}

void drop_session(struct ssl_st*& ssl, struct ssl_ctx_st*& ctx)
{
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
    while ((code = ERR_get_error()) != 0) {
        char description[512];
        ERR_error_string_n(code, description, sizeof(description));
        grixLog(LOG_ERROR, "%s. SSL error: %s", text ? text : "", description);
    }
}

int sslVerifyCallback(int ok, X509_STORE_CTX* store)
{
    if (!ok && store) {
        char name[256];
        X509* cert = X509_STORE_CTX_get_current_cert(store);
        const int depth = X509_STORE_CTX_get_error_depth(store);
        const int err = X509_STORE_CTX_get_error(store);
        grixLog(LOG_NOTICE, "sslVerifyCallback: problem with certificate at depth: %i", depth);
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
    std::call_once(library_ready, [] { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr); });

    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx) {
        sslLogError("sslInit: couldn't create a context");
        return nullptr;
    }
    // What the options mean by name: every compatibility workaround, no
    // protocol older than TLS 1.1, and a fresh DH key for every session.
    SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_SINGLE_DH_USE);
    const bool server = certificateChainFile && *certificateChainFile;
    if (server) {
        if (SSL_CTX_use_certificate_chain_file(ctx, certificateChainFile) != 1) {
            sslLogError("sslInit: couldn't read certificate chain file");
            SSL_CTX_free(ctx);
            return nullptr;
        }
        if (!keyFile || SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            sslLogError("sslInit: couldn't read key file");
            SSL_CTX_free(ctx);
            return nullptr;
        }
    }
    const char* ca_file = env.grixSSLCACertificateFile[0] ? env.grixSSLCACertificateFile : nullptr;
    const char* ca_path = env.grixSSLCACertificatePath[0] ? env.grixSSLCACertificatePath : nullptr;
    if ((ca_file || ca_path) && SSL_CTX_load_verify_locations(ctx, ca_file, ca_path) != 1) {
        sslLogError("sslInit: error loading CA certificate locations");
    }
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        sslLogError("sslInit: error loading default CA certificate locations");
    }
    ERR_clear_error();
    // A server asks nothing of its clients' certificates; a client checks
    // the server unless told not to.
    const bool verify = !server && tevra::ssl_detail::verify_setting(env) != "none";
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
    BIO* bio = BIO_new_socket(sock, BIO_NOCLOSE);
    if (!bio) {
        sslLogError("sslInitSocket: BIO allocation error");
        return nullptr;
    }
    SSL* ssl = SSL_new(context);
    if (!ssl) {
        sslLogError("sslInitSocket: couldn't create a new SSL socket");
        BIO_free(bio);
        return nullptr;
    }
    SSL_set_bio(ssl, bio, bio);
    return ssl;
}

int sslHostMatches(const char* name, int nameLength, const char* host, int wildcardAllowed)
{
    if (!name || !host || nameLength <= 0 || std::memchr(name, '\0', static_cast<size_t>(nameLength))) {
        return 0;
    }
    const size_t name_len = static_cast<size_t>(nameLength);
    const size_t host_len = std::strlen(host);
    if (host_len == 0) {
        return 0;
    }
    if (name_len == host_len && strncasecmp(name, host, host_len) == 0) {
        return 1;
    }
    if (!wildcardAllowed || name_len < 3 || name[0] != '*' || name[1] != '.') {
        return 0;
    }
    // "*.example.test" stands for exactly one label before ".example.test".
    const char* dot = static_cast<const char*>(std::memchr(host, '.', host_len));
    if (!dot || dot == host) {
        return 0;
    }
    const size_t rest_len = host_len - static_cast<size_t>(dot - host);
    return rest_len == name_len - 1 && strncasecmp(name + 1, dot, rest_len) == 0 ? 1 : 0;
}

int sslPostConnectionCheck(SSL* ssl, const char* host)
{
    grixEnv env{};
    const int status = getGrixEnv(&env);
    if (status < 0) {
        grixLog(LOG_ERROR, "sslPostConnectionCheck - failed in getGrixEnv : %d", status);
        return status;
    }
    const std::string verify = tevra::ssl_detail::verify_setting(env);
    if (verify == "none") {
        return 1;
    }
    if (!ssl) {
        return 0;
    }
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) {
        grixLog(LOG_ERROR, "sslPostConnectionCheck: the server presented no certificate");
        return 0;
    }
    if (verify != "hostname") {
        X509_free(cert);
        return 1;
    }
    int match = 0;
    if (host && *host) {
        auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
        for (int i = 0; names && !match && i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
            if (entry->type == GEN_DNS) {
                const ASN1_IA5STRING* dns = entry->d.dNSName;
                match = sslHostMatches(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                       ASN1_STRING_length(dns), host, 0);
            }
        }
        GENERAL_NAMES_free(names);
        if (!match) {
            const X509_NAME* subject = X509_get_subject_name(cert);
            const int at = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
            const X509_NAME_ENTRY* entry = at >= 0 ? X509_NAME_get_entry(subject, at) : nullptr;
            const ASN1_STRING* cn = entry ? X509_NAME_ENTRY_get_data(entry) : nullptr;
            if (cn && ASN1_STRING_length(cn) < 256) {
                match = sslHostMatches(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)),
                                       ASN1_STRING_length(cn), host, 1);
            }
        }
    }
    X509_free(cert);
    return match;
}

} // extern "C"
