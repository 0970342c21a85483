/*
 * Holds the process-wide TLS context and client-server policy, set once by configure_server_ssl,
 * and uses them to judge a client's negotiation verdict, to start or end TLS on a session's
 * socket, and to serve the client's requests to switch. serve_ssl_start and serve_ssl_end only
 * record the wanted switch in session::after_reply. switch_transport makes it after that request's
 * reply has gone out on the old transport, because start_tls and end_tls change what io() returns.
 * Handshakes and shutdowns run under a receive timeout that is cleared once they finish.
 */
#include "session/ssl_api.hpp"

#include <sys/socket.h>
#include <sys/stat.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cstring>

#include <tevra/cs_negotiation.h>
#include <tevra/error_codes.h>
#include <tevra/log.h>
#include <tevra/ssl.h>

#include "session/api_dispatch.hpp"
#include "core/src/net/ssl_internal.hpp"
#include "base/server_log.hpp"

namespace tevrad {

namespace {

struct server_tls {
    SSL_CTX* ctx = nullptr;
    std::string policy = CS_NEG_REFUSE;
};

// A function-local static, built on first call, so the policy reads CS_NEG_REFUSE and the context
// null until configure_server_ssl succeeds.
server_tls& tls() {
    static server_tls state;
    return state;
}

bool readable_regular_file(const char* path, std::string& message, const char* what) {
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        message = std::string("cannot read the ") + what + " " + path;
        return false;
    }
    return true;
}

// Bounds the handshake and the settings that follow it: a client that stops
// half-way must not hold the session thread.
void receive_timeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

} // namespace

std::string configure_server_ssl(const ssl_options& options) {
    server_tls& state = tls();
    const bool have_chain = options.chain != nullptr && *options.chain != '\0';
    const bool have_key = options.key != nullptr && *options.key != '\0';
    // A chain needs its key and a key its chain; one without the other is refused before anything
    // is loaded.
    if (have_chain != have_key) {
        return "--ssl-chain and --ssl-key go together";
    }
    // With no --cs-policy, a certificate makes the default DONT_CARE and no certificate makes it
    // REFUSE; any explicit policy but REFUSE then needs the certificate.
    std::string policy = options.policy != nullptr ? options.policy : (have_chain ? CS_NEG_DONT_CARE : CS_NEG_REFUSE);
    if (policy != CS_NEG_REQUIRE && policy != CS_NEG_DONT_CARE && policy != CS_NEG_REFUSE) {
        return "bad --cs-policy " + policy + " (CS_NEG_REQUIRE, CS_NEG_DONT_CARE or CS_NEG_REFUSE)";
    }
    if (!have_chain && policy != CS_NEG_REFUSE) {
        return "--cs-policy " + policy + " needs --ssl-chain and --ssl-key";
    }
    state.policy = policy;
    if (!have_chain) {
        return {};
    }
    std::string message;
    if (!readable_regular_file(options.chain, message, "certificate chain") ||
        !readable_regular_file(options.key, message, "private key") ||
        (options.dh != nullptr && !readable_regular_file(options.dh, message, "DH parameter file"))) {
        return message;
    }
    // The one line below says what is wrong; OpenSSL's queue adds nothing
    // a person starting the server can use.
    const int level = getGrixLogLevel();
    // Log level 0 keeps sslInit's own messages out of the log; the previous level is restored
    // whether or not it succeeded.
    setGrixLogLevel(0);
    SSL_CTX* ctx = sslInit(options.chain, options.key);
    setGrixLogLevel(level);
    if (ctx == nullptr) {
        return std::string("cannot use the certificate chain ") + options.chain + " with the key " + options.key;
    }
    // options.dh may be null here. On failure the context is freed and never stored, so state.ctx
    // stays null.
    if (sslLoadDHParams(ctx, options.dh) < 0) {
        SSL_CTX_free(ctx);
        return "cannot set the Diffie-Hellman parameters";
    }
    state.ctx = ctx;
    return {};
}

const char* server_cs_policy() {
    return tls().policy.c_str();
}

// USE_SSL passes unless we refuse or have no context; USE_TCP passes unless we require SSL; any
// other verdict is rejected.
bool verdict_allowed(const std::string& policy, const std::string& verdict) {
    if (verdict == CS_NEG_USE_SSL) {
        return policy != CS_NEG_REFUSE && tls().ctx != nullptr;
    }
    return verdict == CS_NEG_USE_TCP && policy != CS_NEG_REQUIRE;
}

bool start_tls(session& s) {
    if (tls().ctx == nullptr) {
        return false;
    }
    s.comm.sock = s.fd;
    s.comm.ssl_ctx = tls().ctx;
    // The timeout covers both the handshake and the transfer settings that follow it; it is reset
    // to 0, meaning no timeout, on success or failure.
    receive_timeout(s.fd, startup_timeout_s);
    int status = sslAccept(&s.comm);
    if (status == 0) {
        timeval tv{startup_timeout_s, 0};
        status = tevra::ssl_detail::accept_transfer_settings(&s.comm, &tv);
    }
    receive_timeout(s.fd, 0);
    if (status < 0) {
        log_line("%s: SSL start failed, status = %d", s.peer.c_str(), status);
        return false;
    }
    return true;
}

bool end_tls(session& s, bool orderly) {
    // An orderly end that fails, or returns anything but 0, falls through to the plain release and
    // returns false, which ends the session.
    if (orderly && s.comm.ssl_on) {
        receive_timeout(s.fd, message_timeout_s);
        const int status = sslShutdown(&s.comm);
        receive_timeout(s.fd, 0);
        if (status < 0) {
            log_line("%s: SSL end failed, status = %d", s.peer.c_str(), status);
        }
        if (status == 0) {
            OPENSSL_cleanse(s.comm.shared_secret, sizeof(s.comm.shared_secret));
            return true;
        }
    }
    // A plain release always clears ssl_on and wipes the shared secret, so later messages go over
    // the bare socket.
    tevra::ssl_detail::drop_session(s.comm.ssl, s.comm.ssl_ctx);
    s.comm.ssl_on = 0;
    OPENSSL_cleanse(s.comm.shared_secret, sizeof(s.comm.shared_secret));
    return !orderly;
}

bool switch_transport(session& s) {
    // The request is cleared before acting, so a failed switch is never tried again on the next
    // reply.
    const session::transport_switch what = s.after_reply;
    s.after_reply = session::transport_switch::none;
    switch (what) {
    case session::transport_switch::none:
        return true;
    case session::transport_switch::start_ssl:
        return start_tls(s);
    case session::transport_switch::end_ssl:
        return end_tls(s, true);
    }
    return false;
}

int serve_ssl_start(const server_context&, session& s, const void*, const bytesBuf_t*, api_reply& reply) {
    // Already on TLS: nothing to switch, and the request succeeds.
    if (s.comm.ssl_on) {
        return 0;
    }
    if (tls().ctx == nullptr || tls().policy == CS_NEG_REFUSE) {
        reply.add_error(SSL_INIT_ERROR, "tevrad: this server does not offer SSL");
        return SSL_INIT_ERROR;
    }
    s.after_reply = session::transport_switch::start_ssl;
    return 0;
}

int serve_ssl_end(const server_context&, session& s, const void*, const bytesBuf_t*, api_reply& reply) {
    if (!s.comm.ssl_on) {
        return 0;
    }
    if (tls().policy == CS_NEG_REQUIRE) {
        reply.add_error(SSL_SHUTDOWN_ERROR, "tevrad: this server requires SSL");
        return SSL_SHUTDOWN_ERROR;
    }
    s.after_reply = session::transport_switch::end_ssl;
    return 0;
}

} // namespace tevrad
