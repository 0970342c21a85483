// The client's switch of a connection to TLS and back: the negotiated start,
// sslStart (API 1100) and sslEnd (API 1101).
#include <tevra/ssl.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>

#include <tevra/client_api.h>
#include <tevra/cs_negotiation.h>
#include <tevra/error_codes.h>
#include <tevra/grix_env.h>
#include <tevra/log.h>

#include "core/src/net/ssl_internal.hpp"

namespace {

void set_negotiation(rcComm_t* conn, const char* result)
{
    // The result string is cut to the field and always terminated.
    std::snprintf(conn->negotiation_results, sizeof(conn->negotiation_results), "%s", result);
}

} // namespace

namespace tevra::ssl_detail {

int client_handshake(rcComm_t* conn)
{
    grixEnv env{};
    // If the environment can't be read, the check is skipped here; sslInit reads it too and fails
    // then.
    if (getGrixEnv(&env) >= 0 && verify_setting(env) == verify_mode::unknown) {
        // A misspelt word must not quietly weaken the check to the chain.
        grixLog(LOG_ERROR, "sslStart: tevra_ssl_verify_server is \"%s\"; use hostname, cert or none",
                env.grixSSLVerifyServer);
        return SSL_INIT_ERROR;
    }
    SSL_CTX* ctx = sslInit(nullptr, nullptr);
    if (!ctx) {
        grixLog(LOG_ERROR, "sslStart: couldn't initialize SSL context");
        return SSL_INIT_ERROR;
    }
    SSL* ssl = sslInitSocket(ctx, conn->sock);
    if (!ssl) {
        grixLog(LOG_ERROR, "sslStart: couldn't initialize SSL socket");
        SSL_CTX_free(ctx);
        return SSL_INIT_ERROR;
    }
    // The host goes out as SNI, so a server holding several certificates can present the one for
    // this name.
    if (SSL_set_tlsext_host_name(ssl, conn->host) != 1) {
        sslLogError("sslStart: error in SSL_set_tlsext_host_name");
        // Until the handshake succeeds, ssl and ctx are local; drop_session frees both and nulls
        // them.
        drop_session(ssl, ctx);
        return SSL_INIT_ERROR;
    }
    if (SSL_connect(ssl) != 1) {
        sslLogError("sslStart: error in SSL_connect");
        drop_session(ssl, ctx);
        return SSL_HANDSHAKE_ERROR;
    }
    // Stored on the connection before the name check, so a failed check still leaves the session
    // where abandon_session can close and free it.
    conn->ssl_ctx = ctx;
    conn->ssl = ssl;
    conn->ssl_on = 1;
    if (sslPostConnectionCheck(ssl, conn->host) != 1) {
        grixLog(LOG_ERROR, "sslStart: post connection certificate check failed");
        return SSL_CERT_ERROR;
    }
    set_negotiation(conn, CS_NEG_USE_SSL);
    return 0;
}

void abandon_session(rcComm_t* conn, int status)
{
    // The peer may already be speaking TLS; a request in clear would be read
    // as garbage, so the connection takes no more requests.
    if (conn->ssl) {
        SSL_shutdown(conn->ssl);
    }
    // Clears errors queued by the shutdown so they are not logged against a later, unrelated
    // failure.
    ERR_clear_error();
    // Frees and nulls the connection's own pointers, since drop_session takes them by reference.
    drop_session(conn->ssl, conn->ssl_ctx);
    conn->ssl_on = 0;
    set_negotiation(conn, CS_NEG_USE_TCP);
    // broken keeps the failing status.
    conn->broken = status;
}

int start_negotiated(rcComm_t* conn)
{
    int status = client_handshake(conn);
    if (status == 0) {
        // Runs only after a successful handshake; a negative result from either step abandons the
        // session.
        status = agree_transfer_settings(conn);
    }
    if (status < 0) {
        abandon_session(conn, status);
    }
    return status;
}

} // namespace tevra::ssl_detail

extern "C" {

int sslStart(rcComm_t* conn)
{
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    if (conn->ssl_on) {
        return 0;
    }
    sslStartInp_t input{};
    // The server is asked first; on refusal the socket is untouched and stays plain TCP.
    int status = rcSslStart(conn, &input);
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "sslStart: server refused our request to start SSL");
        return status;
    }
    return tevra::ssl_detail::start_negotiated(conn);
}

int sslEnd(rcComm_t* conn)
{
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    // Already plain, so there is nothing to ask the server.
    if (!conn->ssl_on) {
        return 0;
    }
    sslEndInp_t input{};
    int status = rcSslEnd(conn, &input);
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "sslEnd: server refused our request to stop SSL");
        return status;
    }
    status = tevra::ssl_detail::shutdown_session(conn->ssl, conn->ssl_ctx, conn->ssl_on, conn->negotiation_results,
                                                 sizeof(conn->negotiation_results),
                                                 "sslEnd: error shutting down the SSL connection");
    if (status < 0) {
        conn->broken = status;
    }
    else {
        // The agreed secret belongs to the TLS session that carried it.
        OPENSSL_cleanse(conn->shared_secret, sizeof(conn->shared_secret));
    }
    return status;
}

} // extern "C"
