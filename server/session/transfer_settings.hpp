// Settings of the file-content code, read once at start-up from the
// command line and the environment:
//
//   --hash-scheme NAME or
//   TEVRAD_DEFAULT_HASH_SCHEME  scheme of checksums the server computes
//                               ("sha256" unless set; md5, sha1, sha256,
//                               adler32; the option wins)
//   TEVRAD_PORTAL_THREADS       streams of a portal when the request leaves
//                               the choice to the server (default 4, 0..64;
//                               0 serves every transfer above the
//                               single-buffer limit over the request
//                               connection)
//   TEVRAD_TEST_PORTAL_SECRET   test only: 128 hex digits; every portal is
//                               then encrypted with these 64 bytes
//   TEVRAD_FAULT                test only: see fault_switch below
//
// A malformed value is not guessed at: the server does not start, and says
// which value is wrong.
#ifndef TEVRAD_TRANSFER_SETTINGS_HPP
#define TEVRAD_TRANSFER_SETTINGS_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace tevrad {

// Test-only fault injection into portal transfers. TEVRAD_FAULT holds one
// of
//   portal_stream_drop=BYTES  stream 0 of every portal closes after moving
//                             BYTES bytes
//   connection_drop=BYTES     the whole session (request connection and all
//                             streams) closes once the portal moved BYTES
//   server_crash=BYTES        the server kills itself (SIGKILL, as a crash or
//                             kill -9 would) once stream 0 of a portal moved
//                             BYTES
//   udp_loss=PERCENT          UDP blast portals drop about PERCENT (0..100)
//                             of the datagrams they send or receive
// BYTES is a decimal count of 1 to 18 digits.
struct fault_switch {
    enum class kind { none, portal_stream_drop, connection_drop, server_crash, udp_loss };
    kind what = kind::none;
    int64_t bytes = 0; // the BYTES or PERCENT of the form
};

// Parses a TEVRAD_FAULT text; false for anything but the forms above.
bool parse_fault_switch(const std::string& text, fault_switch& out);

struct transfer_settings {
    std::string hash_scheme = "sha256";
    int portal_threads = 4;
    std::vector<unsigned char> portal_secret; // empty: plain streams
    fault_switch fault;
    std::string error; // non-empty: a value is malformed, and why
};

// Reads the settings from the environment, with hash_scheme_option (null:
// not given) before TEVRAD_DEFAULT_HASH_SCHEME, and keeps them for
// current_transfer_settings(). Called once before sessions start. Returns
// empty, or the message naming the first malformed value.
std::string configure_transfer_settings(const char* hash_scheme_option);

// The settings configure_transfer_settings() kept.
const transfer_settings& current_transfer_settings();

} // namespace tevrad

#endif
