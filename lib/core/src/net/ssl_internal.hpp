// What the client's and the server's TLS code share: the verification
// setting, session tear-down and the agreement of the transfer-encryption
// settings over a fresh TLS session (docs/protocol.md "Transfer settings over
// TLS").
#ifndef TEVRA_NET_SSL_INTERNAL_HPP
#define TEVRA_NET_SSL_INTERNAL_HPP

#include <sys/time.h>

#include <cstddef>
#include <string>
#include <vector>

#include <tevra/export.h>
#include <tevra/grix_env.h>
#include <tevra/rc_comm.h>

struct x509_st;

namespace tevra::ssl_detail {

// Message type of the agreement and of its answer.
inline constexpr const char* transfer_settings_type = "GRIX_TRANSFER_SETTINGS";

struct transfer_settings {
    int key_size = 0;
    int salt_size = 0;
    int num_hash_rounds = 0;
    std::string algorithm;
    std::vector<unsigned char> secret; // key_size bytes
};

// What "tevra_ssl_verify_server" asks of a server's certificate: nothing,
// the chain, or the chain and the host name. Unset or empty means hostname;
// the words are taken in any case, and any other text is unknown (a
// connection then refuses to start TLS rather than guess).
enum class verify_mode { none, cert, hostname, unknown };
verify_mode verify_setting(const grixEnv& env);

// True when cert names host: an address (any numeric form the resolver
// takes) only by an IP alternative name of the same address; a name by the
// DNS alternative names when there are any, else by the common name, with a
// wildcard only as a whole left-most label over at least two more labels.
bool certificate_names_host(x509_st* cert, const char* host);

// Frees a session and its context (either may be null) and nulls both.
TEVRA_EXPORT void drop_session(struct ssl_st*& ssl, struct ssl_ctx_st*& ctx);

// Runs the TLS handshake on conn->sock and checks the server; 0 or the code
// of the step that failed (then conn keeps what it made for the caller to
// tear down).
int client_handshake(rcComm_t* conn);

// Handshake, check and transfer settings on a connection whose server has
// agreed to TLS. On failure the session is torn down here and the
// connection marked broken; returns 0 or the failure's code.
TEVRA_EXPORT int start_negotiated(rcComm_t* conn);

// Shuts a session down (a second call when the first is incomplete); on
// success frees both, clears on and writes CS_NEG_USE_TCP into result.
// 0, or -2104000 with the session left as it was.
TEVRA_EXPORT int shutdown_session(struct ssl_st*& ssl, struct ssl_ctx_st*& ctx, int& on, char* result,
                                  size_t result_size, const char* failure_text);

// The wire form of settings, and back. decode refuses (false, with why)
// settings this side cannot serve.
std::vector<unsigned char> encode_transfer_settings(const transfer_settings& settings);
TEVRA_EXPORT bool decode_transfer_settings(const void* data, int len, transfer_settings& out, std::string& why);

// Client: makes a fresh secret from the environment's settings, sends them
// over conn's TLS session, waits for the server's answer and keeps them on
// conn. 0 or a negative code.
int agree_transfer_settings(rcComm_t* conn);

// Server: reads the client's settings from conn's TLS session within
// timeout, answers, and keeps them on conn. 0 or a negative code.
TEVRA_EXPORT int accept_transfer_settings(rsComm_t* conn, struct timeval* timeout);

} // namespace tevra::ssl_detail

#endif
