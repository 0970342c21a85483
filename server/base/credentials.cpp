/*
 * Builds the password and login material on OpenSSL. make_password_key draws a fresh salt and
 * derives K with PBKDF2; make_challenge packs random bytes, that salt and the iteration count into
 * a challenge so the client can derive the same K; expected_response gives the HMAC the client
 * must send back, and responses_equal compares it in constant time. Each function returns false or
 * an empty result when the random generator fails, rather than weaker output.
 */
#include "base/credentials.hpp"

#include <cstring>

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace tevrad {

bool random_bytes(unsigned char* buf, size_t len) {
    // A zero length succeeds without calling the generator.
    return len == 0 || RAND_bytes(buf, static_cast<int>(len)) == 1;
}

bool derive_key(const std::string& password, const unsigned char* salt, size_t salt_len, uint32_t iterations,
                std::vector<unsigned char>& key) {
    key.assign(password_key_len, 0);
    const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                                     static_cast<int>(salt_len), static_cast<int>(iterations), EVP_sha256(),
                                     password_key_len, key.data());
    // On failure the partial key is wiped and emptied, so a caller never keeps half-derived bytes.
    if (ok != 1) {
        OPENSSL_cleanse(key.data(), key.size());
        key.clear();
        return false;
    }
    return true;
}

bool make_password_key(const std::string& password, password_key& out) {
    out.salt.assign(password_salt_len, 0);
    out.iterations = default_pbkdf2_iterations;
    if (!random_bytes(out.salt.data(), out.salt.size())) {
        return false;
    }
    return derive_key(password, out.salt.data(), out.salt.size(), out.iterations, out.key);
}

bool make_challenge(const unsigned char* salt, uint32_t iterations, challenge_t& out) {
    out.fill(0);
    if (!random_bytes(out.data(), 32)) {
        return false;
    }
    // salt must hold at least password_salt_len bytes. The layout is bytes 0 to 31 random, 32 to
    // 47 salt, 48 to 51 iterations, and zeros after.
    std::memcpy(out.data() + 32, salt, password_salt_len);
    const uint32_t net = htonl(iterations);
    std::memcpy(out.data() + 48, &net, sizeof(net));
    return true;
}

response_t expected_response(const std::vector<unsigned char>& key, const challenge_t& challenge) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), challenge.data(), challenge.size(), mac, &mac_len);
    response_t out{};
    // Only the first RESPONSE_LEN bytes of the 32-byte MAC are kept; the whole buffer is then
    // wiped.
    std::memcpy(out.data(), mac, out.size());
    OPENSSL_cleanse(mac, sizeof(mac));
    return out;
}

bool responses_equal(const response_t& a, const unsigned char* b) {
    return CRYPTO_memcmp(a.data(), b, a.size()) == 0;
}

std::vector<unsigned char> decoy_salt(const std::vector<unsigned char>& secret, const std::string& user_name) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(user_name.data()), user_name.size(), mac, &mac_len);
    // The first 16 bytes of the MAC serve as the salt.
    return std::vector<unsigned char>(mac, mac + password_salt_len);
}

std::string generate_password(size_t length) {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    constexpr size_t alphabet_len = sizeof(alphabet) - 1;
    std::string out;
    while (out.size() < length) {
        unsigned char byte = 0;
        if (!random_bytes(&byte, 1)) {
            return {};
        }
        // Rejection sampling keeps every character equally likely.
        if (byte < 256 - (256 % alphabet_len)) {
            // The alphabet has 57 characters and 256 % 57 is 28, so bytes 228 to 255 are dropped
            // and bytes 0 to 227 map four times onto each character.
            out.push_back(alphabet[byte % alphabet_len]);
        }
    }
    return out;
}

} // namespace tevrad
