/*
 * Parses the file-content settings from the --hash-scheme option and four environment variables
 * into one transfer_settings, kept in a function-local static. configure_transfer_settings fills
 * it once at start-up, and current_transfer_settings hands out that same object afterwards. A
 * malformed value does not stop the parsing: it sets the error text, which
 * configure_transfer_settings returns so the caller can refuse to start.
 */
#include "session/transfer_settings.hpp"

#include <cstdint>
#include <cstdlib>

#include <tevra/hasher.hpp>

#include "base/decimal_count.hpp"
#include "session/portal.hpp"

namespace tevrad {

namespace {

// Accepts either case of hex letters; -1 marks a character that is not a hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Schemes whose checksum text fits the NAME_LEN fields of the replies.
bool usable_scheme(const std::string& scheme) {
    // The scheme must be one the hasher library knows; sha512 is excluded even then.
    tevra::Hasher hasher;
    return scheme != "sha512" && tevra::getHasher(scheme, hasher).ok();
}

} // namespace

bool parse_fault_switch(const std::string& text, fault_switch& out) {
    struct form {
        const char* prefix;
        fault_switch::kind what;
        int64_t max;
    };
    // Forms are tried in order; the text must start with the prefix, and the rest must parse as a
    // count no larger than max. Example: "udp_loss=150" exceeds 100, matches no other prefix, and
    // returns false with out untouched.
    static const form forms[] = {
        {"portal_stream_drop=", fault_switch::kind::portal_stream_drop, INT64_MAX},
        {"connection_drop=", fault_switch::kind::connection_drop, INT64_MAX},
        {"server_crash=", fault_switch::kind::server_crash, INT64_MAX},
        {"udp_loss=", fault_switch::kind::udp_loss, 100},
    };
    for (const form& f : forms) {
        const std::string prefix = f.prefix;
        int64_t bytes = 0;
        if (text.compare(0, prefix.size(), prefix) == 0 && parse_count(text.substr(prefix.size()), bytes) &&
            bytes <= f.max) {
            out = {f.what, bytes};
            return true;
        }
    }
    return false;
}

namespace {

// hash_scheme_source names where hash_scheme came from, for the message.
transfer_settings read_transfer_settings(const char* hash_scheme, const char* hash_scheme_source,
                                         const char* portal_threads, const char* portal_secret, const char* fault) {
    transfer_settings s;
    if (hash_scheme != nullptr) {
        // A rejected scheme is still stored; only the error decides whether the server starts.
        if (!usable_scheme(hash_scheme)) {
            s.error = std::string(hash_scheme_source) +
                      " must be md5, sha1, sha256 or adler32 (sha512 checksums do not fit the 64-byte fields)";
        }
        s.hash_scheme = hash_scheme;
    }
    if (portal_threads != nullptr) {
        int64_t threads = 0;
        // The upper bound comes from portal_max_streams; a value that fails to parse leaves the
        // default of 4.
        if (!parse_count(portal_threads, threads) || threads > portal_max_streams) {
            s.error = "TEVRAD_PORTAL_THREADS must be a number from 0 to 64";
        } else {
            s.portal_threads = static_cast<int>(threads);
        }
    }
    if (portal_secret != nullptr) {
        const std::string hex = portal_secret;
        // 128 digits give 64 bytes. A wrong length skips the loop entirely; a bad digit ends it
        // early and the partial bytes are cleared. Example: the pair "3f" becomes 3*16+15 = 63.
        bool good = hex.size() == 128;
        for (size_t i = 0; good && i < hex.size(); i += 2) {
            const int high = hex_value(hex[i]);
            const int low = hex_value(hex[i + 1]);
            good = high >= 0 && low >= 0;
            s.portal_secret.push_back(static_cast<unsigned char>(high * 16 + low));
        }
        if (!good) {
            s.portal_secret.clear();
            s.error = "TEVRAD_TEST_PORTAL_SECRET must be 128 hex digits";
        }
    }
    if (fault != nullptr && !parse_fault_switch(fault, s.fault)) {
        s.error = "TEVRAD_FAULT must be portal_stream_drop=BYTES, connection_drop=BYTES, server_crash=BYTES or "
                  "udp_loss=PERCENT";
    }
    return s;
}

transfer_settings& kept_settings() {
    static transfer_settings settings;
    return settings;
}

} // namespace

std::string configure_transfer_settings(const char* hash_scheme_option) {
    // The option, when given, wins over the environment variable, and the source name passed along
    // matches so the message names the right one.
    kept_settings() = read_transfer_settings(
        hash_scheme_option != nullptr ? hash_scheme_option : std::getenv("TEVRAD_DEFAULT_HASH_SCHEME"),
        hash_scheme_option != nullptr ? "--hash-scheme" : "TEVRAD_DEFAULT_HASH_SCHEME",
        std::getenv("TEVRAD_PORTAL_THREADS"), std::getenv("TEVRAD_TEST_PORTAL_SECRET"), std::getenv("TEVRAD_FAULT"));
    return kept_settings().error;
}

const transfer_settings& current_transfer_settings() {
    return kept_settings();
}

} // namespace tevrad
