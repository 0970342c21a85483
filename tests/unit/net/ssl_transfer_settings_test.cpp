// The transfer settings a client sends inside TLS: what a server takes and
// what it refuses before keeping anything.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/net/ssl_internal.hpp"

namespace {

using tevra::ssl_detail::transfer_settings;

// Builds a set the decoder accepts: a 32-byte key for AES-256-CBC, with a secret exactly key_size
// bytes long. Each refusal case changes one thing from it.
transfer_settings good_settings()
{
    transfer_settings s;
    s.key_size = 32;
    s.salt_size = 8;
    s.num_hash_rounds = 16;
    s.algorithm = "AES-256-CBC";
    s.secret.assign(32, 0x5a);
    return s;
}

TEST(transfer_settings, a_good_set_comes_back_whole)
{
    // An encode and decode round trip must keep every field.
    const std::vector<unsigned char> wire = tevra::ssl_detail::encode_transfer_settings(good_settings());
    transfer_settings back;
    std::string why;
    ASSERT_TRUE(tevra::ssl_detail::decode_transfer_settings(wire.data(), static_cast<int>(wire.size()), back, why))
        << why;
    EXPECT_EQ(back.key_size, 32);
    EXPECT_EQ(back.salt_size, 8);
    EXPECT_EQ(back.num_hash_rounds, 16);
    EXPECT_EQ(back.algorithm, "AES-256-CBC");
    EXPECT_EQ(back.secret, good_settings().secret);
}

TEST(transfer_settings, settings_a_server_cannot_serve_are_refused)
{
    using settings_change = void (*)(transfer_settings&);
    using wire_change = void (*)(std::vector<unsigned char>&);
    struct refusal {
        const char* name;
        settings_change change_settings; // may be null
        wire_change change_wire;         // may be null
    };
    // Each case either edits the settings before encoding or edits the encoded bytes afterwards.
    // This reaches both the checks on values and the checks on the byte layout.
    const refusal cases[] = {
        {"unknown cipher", [](transfer_settings& s) { s.algorithm = "NO-SUCH-CIPHER"; }, nullptr},
        {"no cipher", [](transfer_settings& s) { s.algorithm.clear(); }, nullptr},
        {"key shorter than the cipher's",
         [](transfer_settings& s) {
             // Key and secret both shrink to 16, so only the key length against the cipher's is at
             // fault.
             s.key_size = 16;
             s.secret.resize(16);
         },
         nullptr},
        {"secret shorter than the key", [](transfer_settings& s) { s.secret.resize(31); }, nullptr},
        {"huge salt", [](transfer_settings& s) { s.salt_size = 1 << 20; }, nullptr},
        {"huge rounds", [](transfer_settings& s) { s.num_hash_rounds = 1 << 30; }, nullptr},
        {"trailing bytes", nullptr, [](std::vector<unsigned char>& w) { w.push_back(0); }},
        {"cut short", nullptr, [](std::vector<unsigned char>& w) { w.resize(40); }},
        {"name without its end", nullptr, [](std::vector<unsigned char>& w) { std::memset(w.data() + 16, 'A', 64); }},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        transfer_settings s = good_settings();
        if (c.change_settings) {
            c.change_settings(s);
        }
        std::vector<unsigned char> wire = tevra::ssl_detail::encode_transfer_settings(s);
        if (c.change_wire) {
            c.change_wire(wire);
        }
        transfer_settings back;
        std::string why;
        EXPECT_FALSE(tevra::ssl_detail::decode_transfer_settings(wire.data(), static_cast<int>(wire.size()), back, why));
        // Every refusal must also fill why, so that a caller has a reason to report.
        EXPECT_FALSE(why.empty());
    }
    transfer_settings back;
    std::string why;
    // A null buffer is refused even with a positive length.
    EXPECT_FALSE(tevra::ssl_detail::decode_transfer_settings(nullptr, 200, back, why));
}

} // namespace
