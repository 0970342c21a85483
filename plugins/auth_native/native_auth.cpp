// The "native" authentication plug-in: challenge and response with the
// password of the scrambled password file (docs/protocol.md, native login).
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <tevra/auth_plugin.hpp>
#include <tevra/client_api.h>
#include <tevra/error_codes.h>
#include <tevra/limits.h>
#include <tevra/obf.h>
#include <tevra/pack.h>

namespace {

// The challenge carries its own derivation parameters: bytes 32 to 47 are the salt and bytes 48 to
// 51 the iteration count in network byte order. The derived key is 32 bytes, the size of a SHA-256
// output.
constexpr int salt_offset = 32;
constexpr int salt_len = 16;
constexpr int iterations_offset = 48;
constexpr int key_len = 32;

// Wipes the password and the derived key on every path.
struct secret_bytes {
    // One buffer holds the password in its first MAX_PASSWORD_LEN bytes and the derived key right
    // after them, so the single destructor wipes both on every return path.
    unsigned char bytes[MAX_PASSWORD_LEN + key_len]{};
    ~secret_bytes() { OPENSSL_cleanse(bytes, sizeof(bytes)); }
};

class native_auth final : public tevra::auth {
  public:
    using tevra::auth::auth;

    // Fetches a challenge, derives a key from the stored password with PBKDF2-HMAC-SHA256 using
    // the challenge's salt and count, then takes an HMAC of the whole challenge with that key. It
    // sends the first RESPONSE_LEN bytes under the proxy user's name. conn->loggedIn is set only
    // once the server accepts the response.
    tevra::error client_login(rcComm_t* conn, const std::string&) override
    {
        if (!conn) {
            return TEVRA_ERROR(USER__NULL_INPUT_ERR, "null comm ptr");
        }
        authRequestOut_t* request = nullptr;
        int status = rcAuthRequest(conn, &request);
        if (status < 0 || !request || !request->challenge) {
            free_request(request);
            return TEVRA_ERROR(status < 0 ? status : SYS_API_PROTOCOL_ERR, "native login: no challenge");
        }
        unsigned char challenge[CHALLENGE_LEN];
        // The challenge is copied out so the packed request can be freed at once; no later return
        // then has anything left to free.
        std::memcpy(challenge, request->challenge, CHALLENGE_LEN);
        free_request(request);

        uint32_t wire_iterations = 0;
        std::memcpy(&wire_iterations, challenge + iterations_offset, sizeof(wire_iterations));
        // Example: wire bytes 00 01 86 A0 become 100000 rounds after ntohl, whatever the host's
        // byte order.
        const uint32_t iterations = ntohl(wire_iterations);
        // Fewer rounds would let whoever asks recover the password from the
        // response offline; more bound the work one login may take.
        if (iterations < MIN_PASSWORD_KEY_ITERATIONS || iterations > MAX_PASSWORD_KEY_ITERATIONS) {
            return TEVRA_ERROR(SYS_API_PROTOCOL_ERR, "native login: the server asks for " +
                                                         std::to_string(iterations) +
                                                         " key iterations, outside " +
                                                         std::to_string(MIN_PASSWORD_KEY_ITERATIONS) + " to " +
                                                         std::to_string(MAX_PASSWORD_KEY_ITERATIONS) +
                                                         "; no response sent");
        }

        secret_bytes secret;
        char* password = reinterpret_cast<char*>(secret.bytes);
        unsigned char* key = secret.bytes + MAX_PASSWORD_LEN;
        if ((status = obfGetPw(password)) < 0) {
            return TEVRA_ERROR(status, "native login: no password in the password file");
        }
        // Forces termination even when the file fills the whole buffer, so the strlen below stays
        // inside it.
        password[MAX_PASSWORD_LEN - 1] = '\0';
        if (PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)), challenge + salt_offset, salt_len,
                              static_cast<int>(iterations), EVP_sha256(), key_len, key) != 1) {
            return TEVRA_ERROR(SYS_INTERNAL_NULL_INPUT_ERR, "native login: key derivation failed");
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digest_len = 0;
        // A digest shorter than RESPONSE_LEN would leave part of the response uncopied, so it is
        // treated as a failure.
        if (!HMAC(EVP_sha256(), key, key_len, challenge, CHALLENGE_LEN, digest, &digest_len) ||
            digest_len < RESPONSE_LEN) {
            return TEVRA_ERROR(SYS_INTERNAL_NULL_INPUT_ERR, "native login: response computation failed");
        }

        char response[RESPONSE_LEN];
        std::memcpy(response, digest, RESPONSE_LEN);
        OPENSSL_cleanse(digest, sizeof(digest));
        char user[NAME_LEN];
        // snprintf cuts the name to NAME_LEN - 1 characters and always terminates it.
        std::snprintf(user, sizeof(user), "%s", conn->proxyUser.userName);
        authResponseInp_t input{response, user};
        status = rcAuthResponse(conn, &input);
        // The response is wiped whether the server accepted it or not.
        OPENSSL_cleanse(response, sizeof(response));
        if (status < 0) {
            return TEVRA_ERROR(status, "native login: the server refused the response");
        }
        conn->loggedIn = 1;
        return TEVRA_SUCCESS();
    }

  private:
    // Frees with the instruction name the request was unpacked with; a null request is skipped.
    static void free_request(authRequestOut_t* request)
    {
        if (request) {
            freePackedStruct(request, "authRequestOut_PI", GrixPackTable);
        }
    }
};

} // namespace

extern "C" TEVRA_EXPORT tevra::plugin_base* plugin_factory(const char* instance_name, const char* context)
{
    try {
        return new native_auth(instance_name ? instance_name : "", context ? context : "");
    }
    catch (...) {
        return nullptr;
    }
}
