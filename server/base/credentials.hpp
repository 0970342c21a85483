// Password keys, login challenges and the server secret.
//
// A user's password is kept only as K = PBKDF2-HMAC-SHA256(password, salt,
// iterations, 32) together with its random salt and iteration count. A login
// proves knowledge of K by answering HMAC-SHA256(K, challenge)[0..15].
#ifndef TEVRAD_CREDENTIALS_HPP
#define TEVRAD_CREDENTIALS_HPP

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <tevra/limits.h>

namespace tevrad {

inline constexpr int password_salt_len = 16;
inline constexpr int password_key_len = 32;
inline constexpr uint32_t default_pbkdf2_iterations = 20000;
// Iteration counts outside this range are refused when read back.
inline constexpr uint32_t min_pbkdf2_iterations = 1000;
inline constexpr uint32_t max_pbkdf2_iterations = 10000000;
inline constexpr int server_secret_len = 32;

using challenge_t = std::array<unsigned char, CHALLENGE_LEN>;
using response_t = std::array<unsigned char, RESPONSE_LEN>;

struct password_key {
    std::vector<unsigned char> salt;
    uint32_t iterations = 0;
    std::vector<unsigned char> key;
};

// Fills buf with cryptographically random bytes; false when the generator
// fails (the caller must then refuse what it was about to do).
bool random_bytes(unsigned char* buf, size_t len);

// A new key record for password with a fresh salt; false on failure.
bool make_password_key(const std::string& password, password_key& out);

// K for a given salt and iteration count; false on failure.
bool derive_key(const std::string& password, const unsigned char* salt, size_t salt_len, uint32_t iterations,
                std::vector<unsigned char>& key);

// Lays out a challenge: 32 random bytes, the salt, the iteration count in
// network order, zeros. False when no random bytes could be had.
bool make_challenge(const unsigned char* salt, uint32_t iterations, challenge_t& out);

// HMAC-SHA256(key, challenge) cut to RESPONSE_LEN bytes.
response_t expected_response(const std::vector<unsigned char>& key, const challenge_t& challenge);

// Compares in constant time.
bool responses_equal(const response_t& a, const unsigned char* b);

// The salt shown for a user that does not exist: HMAC of the name under the
// server secret, so it is stable per name and tells nothing.
std::vector<unsigned char> decoy_salt(const std::vector<unsigned char>& secret, const std::string& user_name);

// Random printable password of length characters; empty on failure.
std::string generate_password(size_t length);

} // namespace tevrad

#endif
