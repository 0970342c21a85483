// The server's side of TLS on a connection, and session shutdown for both.
#include <tevra/ssl.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdio>

#include <tevra/cs_negotiation.h>
#include <tevra/error_codes.h>
#include <tevra/grix_env.h>
#include <tevra/log.h>

#include "core/src/net/ssl_internal.hpp"

namespace tevra::ssl_detail {

// SSL_shutdown returns 0 after sending close_notify while the peer's has not yet arrived, and 1
// once both are done. Anything else, or a second 0, counts as failure. A null session counts as
// already shut down, so the frees, the flag reset and the TCP result still happen.
int shutdown_session(SSL*& ssl, SSL_CTX*& ctx, int& on, char* result, size_t result_size, const char* failure_text)
{
    int done = ssl ? SSL_shutdown(ssl) : 1;
    if (done == 0) {
        done = SSL_shutdown(ssl); // waits for the peer's close_notify
    }
    // On failure nothing is freed and on stays set, so the caller still holds the session.
    if (done != 1) {
        sslLogError(failure_text);
        return SSL_SHUTDOWN_ERROR;
    }
    drop_session(ssl, ctx);
    on = 0;
    std::snprintf(result, result_size, "%s", CS_NEG_USE_TCP);
    grixLog(LOG_DEBUG, "sslShutdown: shut down SSL connection");
    return 0;
}

} // namespace tevra::ssl_detail

extern "C" {

// Builds DH parameters from the named ffdhe2048 group, not from a file. It returns an EVP_PKEY
// that the caller owns, or null if any step fails.
void* get_dh2048(void)
{
    // The 2048-bit group of RFC 7919 (generator 2).
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY* pkey = nullptr;
    char group[] = "ffdhe2048";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                                 OSSL_PARAM_construct_end()};
    if (!pctx || EVP_PKEY_paramgen_init(pctx) <= 0 || EVP_PKEY_CTX_set_params(pctx, params) <= 0 ||
        EVP_PKEY_paramgen(pctx, &pkey) <= 0) {
        // EVP_PKEY_free accepts null, so this one call covers failures both before and after pkey
        // was set.
        EVP_PKEY_free(pkey);
        pkey = nullptr;
    }
    EVP_PKEY_CTX_free(pctx);
    return pkey;
}

// Uses parameters from a PEM file when a path is given. A null or empty path, an unopenable file
// or unreadable contents all fall back to the built-in group. Returns 0 or -1.
int sslLoadDHParams(SSL_CTX* context, const char* file)
{
    if (!context) {
        return -1;
    }
    EVP_PKEY* params = nullptr;
    if (file && *file) {
        if (BIO* bio = BIO_new_file(file, "r")) {
            params = PEM_read_bio_Parameters(bio, nullptr);
            BIO_free(bio);
        }
    }
    if (!params) {
        sslLogError("sslLoadDHParams: can't load DH parameter file. Falling back to built-ins.");
        params = static_cast<EVP_PKEY*>(get_dh2048());
        if (!params) {
            grixLog(LOG_ERROR, "sslLoadDHParams: can't load built-in DH params");
            return -1;
        }
    }
    // The set0 call takes ownership of params only on success, so params are freed here just when
    // it fails.
    if (SSL_CTX_set0_tmp_dh_pkey(context, params) != 1) {
        EVP_PKEY_free(params);
        sslLogError("sslLoadDHParams: couldn't set DH parameters");
        return -1;
    }
    return 0;
}

// A context already on conn is taken over: the field is cleared and a reference is added. The
// frees on failure then drop only this function's reference and leave the caller's. Without such a
// context, one is built from the environment's certificate chain, key and DH file. conn gets the
// context, session, flag and USE_SSL result only after SSL_accept succeeds.
int sslAccept(rsComm_t* conn)
{
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    SSL_CTX* ctx = conn->ssl_ctx;
    // Because the field is cleared first, every failure return leaves conn without a context
    // pointer.
    conn->ssl_ctx = nullptr;
    if (ctx) {
        SSL_CTX_up_ref(ctx); // the caller's context is shared by its sessions
    }
    else {
        grixEnv env{};
        const int status = getGrixEnv(&env);
        if (status < 0) {
            grixLog(LOG_ERROR, "sslAccept - failed in getGrixEnv : %d", status);
            return status;
        }
        ctx = sslInit(env.grixSSLCertificateChainFile, env.grixSSLCertificateKeyFile);
        if (!ctx) {
            grixLog(LOG_ERROR, "sslAccept: couldn't initialize SSL context");
            return SSL_INIT_ERROR;
        }
        if (sslLoadDHParams(ctx, env.grixSSLDHParamsFile) < 0) {
            grixLog(LOG_ERROR, "sslAccept: error setting Diffie-Hellman parameters");
            SSL_CTX_free(ctx);
            return SSL_INIT_ERROR;
        }
    }
    SSL* ssl = sslInitSocket(ctx, conn->sock);
    if (!ssl) {
        grixLog(LOG_ERROR, "sslAccept: couldn't initialize SSL socket");
        SSL_CTX_free(ctx);
        return SSL_INIT_ERROR;
    }
    if (SSL_accept(ssl) != 1) {
        sslLogError("sslAccept: error calling SSL_accept");
        // drop_session frees the session and this function's context reference, and nulls both
        // locals.
        tevra::ssl_detail::drop_session(ssl, ctx);
        return SSL_HANDSHAKE_ERROR;
    }
    conn->ssl_ctx = ctx;
    conn->ssl = ssl;
    conn->ssl_on = 1;
    std::snprintf(conn->negotiation_results, sizeof(conn->negotiation_results), "%s", CS_NEG_USE_SSL);
    grixLog(LOG_DEBUG, "sslAccept: accepted SSL connection");
    return 0;
}

// A null conn returns USER__NULL_INPUT_ERR. Otherwise the result is shutdown_session's, which on
// success sets conn's negotiation result back to TCP.
int sslShutdown(rsComm_t* conn)
{
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    return tevra::ssl_detail::shutdown_session(conn->ssl, conn->ssl_ctx, conn->ssl_on, conn->negotiation_results,
                                               sizeof(conn->negotiation_results),
                                               "sslShutdown: error completing shutdown of SSL connection");
}

} // extern "C"
