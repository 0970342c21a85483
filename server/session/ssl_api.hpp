// TLS in tevrad: the server's certificate, key and policy, read once at
// start-up; the negotiated start of a session over TLS; and the switch of an
// open session to TLS and back (APIs 1100 and 1101).
//
//   --ssl-chain FILE   certificate chain (PEM), the server's own first
//   --ssl-key FILE     its private key (PEM), read once and never widened
//   --ssl-dh FILE      Diffie-Hellman parameters (PEM); the built-in
//                      2048-bit group when not given
//   --cs-policy P      CS_NEG_REQUIRE, CS_NEG_DONT_CARE or CS_NEG_REFUSE;
//                      DONT_CARE when a certificate is given, else REFUSE
#ifndef TEVRAD_SSL_API_HPP
#define TEVRAD_SSL_API_HPP

#include <string>

#include "session/api_dispatch.hpp"
#include "session/session.hpp"

namespace tevrad {

struct ssl_options {
    const char* chain = nullptr;
    const char* key = nullptr;
    const char* dh = nullptr;
    const char* policy = nullptr;
};

// Loads the certificate and key (and DH parameters) and fixes the policy.
// Returns empty, or a one-line message saying what is wrong.
std::string configure_server_ssl(const ssl_options& options);

// The policy configure_server_ssl() fixed (CS_NEG_REFUSE before it ran).
const char* server_cs_policy();

// Whether a client's verdict may follow from our policy.
bool verdict_allowed(const std::string& policy, const std::string& verdict);

// Accepts TLS on the session's socket and the client's transfer settings
// over it; false ends the session.
bool start_tls(session& s);

// Ends TLS on the session: orderly (close_notify both ways) when asked by the
// client, else just released. False when an orderly end failed.
bool end_tls(session& s, bool orderly);

// Makes the switch the last request asked for, after its reply went out;
// false ends the session.
bool switch_transport(session& s);

// The switch to TLS and back, asked by the client.
int serve_ssl_start(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_ssl_end(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);

} // namespace tevrad

#endif
