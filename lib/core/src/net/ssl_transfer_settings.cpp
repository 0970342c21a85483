// The transfer-encryption settings and shared secret, agreed over a fresh
// TLS session so that portal streams can be encrypted with them. Format in
// docs/protocol.md "Transfer settings over TLS".
#include <arpa/inet.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <tevra/error_codes.h>
#include <tevra/grix_env.h>
#include <tevra/log.h>
#include <tevra/ssl.h>

#include "core/src/net/framing.hpp"
#include "core/src/net/ssl_internal.hpp"

namespace tevra::ssl_detail {

namespace {

// The wire layout is four 32-bit network-order fields (key size, salt size, hash rounds, secret
// length), a 64-byte NUL-padded algorithm name, then the secret. That makes fixed_len 4*4+64 = 80
// bytes.
constexpr size_t count_fields = 4;
constexpr size_t algorithm_field = 64;
constexpr size_t fixed_len = count_fields * sizeof(uint32_t) + algorithm_field;
// Bounds of what a server takes: the key must be the cipher's own key
// length; salt and rounds are kept only to agree them.
constexpr int max_salt_size = 64;
constexpr int max_hash_rounds = 1'000'000;
// The answer comes once the server has read the settings.
constexpr int answer_timeout_s = 30;

// Holds the encoded message, which contains the secret, and overwrites it when it leaves scope,
// whichever way the enclosing function returns.
struct wiped_bytes {
    std::vector<unsigned char> bytes;
    ~wiped_bytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Serves both the client and the server connection types. The old secret is wiped before the copy,
// so a shorter new secret leaves no bytes of the old one behind. Both callers keep the secret at
// most SHARED_SECRET_LEN bytes.
template <typename Comm>
void keep_settings(Comm* conn, const transfer_settings& settings)
{
    OPENSSL_cleanse(conn->shared_secret, sizeof(conn->shared_secret));
    std::memcpy(conn->shared_secret, settings.secret.data(), settings.secret.size());
    conn->key_size = settings.key_size;
    conn->salt_size = settings.salt_size;
    conn->num_hash_rounds = settings.num_hash_rounds;
    std::snprintf(conn->encryption_algorithm, sizeof(conn->encryption_algorithm), "%s", settings.algorithm.c_str());
}

} // namespace

// The fourth field is the secret's actual length, not key_size. The name is cut to 63 bytes so
// that at least one NUL stays in its field; a 32-byte secret gives a 112-byte message.
std::vector<unsigned char> encode_transfer_settings(const transfer_settings& settings)
{
    std::vector<unsigned char> out(fixed_len + settings.secret.size(), 0);
    const uint32_t fields[count_fields] = {
        htonl(static_cast<uint32_t>(settings.key_size)), htonl(static_cast<uint32_t>(settings.salt_size)),
        htonl(static_cast<uint32_t>(settings.num_hash_rounds)), htonl(static_cast<uint32_t>(settings.secret.size()))};
    std::memcpy(out.data(), fields, sizeof(fields));
    std::memcpy(out.data() + sizeof(fields), settings.algorithm.data(),
                std::min(settings.algorithm.size(), algorithm_field - 1));
    std::memcpy(out.data() + fixed_len, settings.secret.data(), settings.secret.size());
    return out;
}

// Checks, in order: at least 80 bytes, a non-empty NUL-terminated name, and a cipher OpenSSL knows
// by that name. The key size must equal the secret length, be nonzero, be at most
// SHARED_SECRET_LEN and match the cipher's key length, and the total must be exactly 80 plus the
// secret. Salt and rounds bounds come last. out.algorithm may already be set when it returns
// false.
bool decode_transfer_settings(const void* data, int len, transfer_settings& out, std::string& why)
{
    if (!data || len < static_cast<int>(fixed_len)) {
        why = "transfer settings too short";
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint32_t fields[count_fields];
    std::memcpy(fields, bytes, sizeof(fields));
    for (uint32_t& field : fields) {
        field = ntohl(field);
    }
    const char* name = reinterpret_cast<const char*>(bytes + sizeof(fields));
    const size_t name_len = strnlen(name, algorithm_field);
    // A name that fills all 64 bytes has no NUL and is refused like an empty one.
    if (name_len == 0 || name_len == algorithm_field) {
        why = "no encryption algorithm named";
        return false;
    }
    out.algorithm.assign(name, name_len);
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(out.algorithm.c_str());
    if (!cipher) {
        why = "unknown encryption algorithm " + out.algorithm;
        return false;
    }
    // For example, "AES-256-CBC" passes only with a key size of 32, a fourth field of 32 and a len
    // of 112.
    if (fields[0] != fields[3] || fields[0] == 0 || fields[0] > SHARED_SECRET_LEN ||
        static_cast<int>(fields[0]) != EVP_CIPHER_get_key_length(cipher) ||
        static_cast<size_t>(len) != fixed_len + fields[3]) {
        why = "key size " + std::to_string(fields[0]) + " does not fit " + out.algorithm;
        return false;
    }
    if (fields[1] > static_cast<uint32_t>(max_salt_size) || fields[2] > static_cast<uint32_t>(max_hash_rounds)) {
        why = "salt size or hash rounds out of range";
        return false;
    }
    out.key_size = static_cast<int>(fields[0]);
    out.salt_size = static_cast<int>(fields[1]);
    out.num_hash_rounds = static_cast<int>(fields[2]);
    out.secret.assign(bytes + fixed_len, bytes + fixed_len + fields[3]);
    return true;
}

// Client side; it sends over conn->ssl, so it runs after the handshake. A fresh random secret of
// key_size bytes goes out with the environment's settings, and then a bodiless answer of the same
// type is awaited for up to 30 seconds. The settings are stored on conn only if the whole exchange
// succeeds.
int agree_transfer_settings(rcComm_t* conn)
{
    grixEnv env{};
    int status = getGrixEnv(&env);
    if (status < 0) {
        return status;
    }
    transfer_settings settings;
    settings.key_size = env.grixEncryptionKeySize;
    settings.salt_size = env.grixEncryptionSaltSize;
    settings.num_hash_rounds = env.grixEncryptionNumHashRounds;
    settings.algorithm = env.grixEncryptionAlgorithm;
    // Only the range is checked here; a size that does not fit the cipher is left for the server's
    // decode to refuse.
    if (settings.key_size <= 0 || settings.key_size > SHARED_SECRET_LEN) {
        grixLog(LOG_ERROR, "sslStart: encryption key size %d outside 1..%d", settings.key_size, SHARED_SECRET_LEN);
        return SYS_INVALID_INPUT_PARAM;
    }
    settings.secret.resize(static_cast<size_t>(settings.key_size));
    if (RAND_bytes(settings.secret.data(), settings.key_size) != 1) {
        grixLog(LOG_ERROR, "sslStart: no random bytes for the shared secret");
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    wiped_bytes wire{encode_transfer_settings(settings)};
    bytesBuf_t body{static_cast<int>(wire.bytes.size()), wire.bytes.data()};
    const framing::channel ch{conn->sock, conn->ssl};
    status = framing::send_message(ch, transfer_settings_type, &body, nullptr, nullptr, 0, NATIVE_PROT);
    if (status >= 0) {
        msgHeader_t answer{};
        struct timeval tv {answer_timeout_s, 0};
        status = framing::read_header(ch, &answer, &tv);
        // The answer must be a header alone; any body, error or byte stream makes it a protocol
        // error, whatever intInfo says.
        if (status >= 0 && (std::strcmp(answer.type, transfer_settings_type) != 0 || answer.msgLen != 0 ||
                            answer.errorLen != 0 || answer.bsLen != 0)) {
            status = SYS_API_PROTOCOL_ERR;
        }
        else if (status >= 0 && answer.intInfo < 0) {
            // A negative intInfo is the server's refusal code, such as SYS_INVALID_INPUT_PARAM
            // from accept_transfer_settings, and becomes this call's result.
            status = answer.intInfo;
            grixLog(LOG_ERROR, "sslStart: the server refused the transfer settings (%s, key size %d), status = %d",
                    settings.algorithm.c_str(), settings.key_size, status);
        }
    }
    if (status >= 0) {
        keep_settings(conn, settings);
    }
    OPENSSL_cleanse(settings.secret.data(), settings.secret.size());
    return status < 0 ? status : 0;
}

// Server side. The header is checked before any body is read, which caps the body at 80 plus
// SHARED_SECRET_LEN bytes. An answer is sent even on refusal. The result is the send's error if it
// failed, else 0 or SYS_INVALID_INPUT_PARAM.
int accept_transfer_settings(rsComm_t* conn, struct timeval* timeout)
{
    const framing::channel ch{conn->sock, conn->ssl};
    msgHeader_t header{};
    int status = framing::read_header(ch, &header, timeout);
    if (status < 0) {
        return status;
    }
    if (std::strcmp(header.type, transfer_settings_type) != 0 || header.msgLen <= 0 ||
        header.msgLen > static_cast<int>(fixed_len + SHARED_SECRET_LEN) || header.errorLen != 0 ||
        header.bsLen != 0) {
        return SYS_API_PROTOCOL_ERR;
    }
    bytesBuf_t body{};
    status = framing::read_body(ch, &header, &body, nullptr, nullptr, NATIVE_PROT, timeout, header.msgLen);
    if (status < 0) {
        return status;
    }
    transfer_settings settings;
    std::string why;
    const bool ok = decode_transfer_settings(body.buf, body.len, settings, why);
    // The received buffer holds the secret, so it is wiped before it is released.
    OPENSSL_cleanse(body.buf, static_cast<size_t>(body.len));
    clearBBuf(&body);
    const int answer = ok ? 0 : SYS_INVALID_INPUT_PARAM;
    if (!ok) {
        grixLog(LOG_NOTICE, "sslAccept: refused transfer settings: %s", why.c_str());
    }
    status = framing::send_message(ch, transfer_settings_type, nullptr, nullptr, nullptr, answer, NATIVE_PROT);
    // The settings are stored even if sending the answer failed; the return value then reports the
    // send error.
    if (ok) {
        keep_settings(conn, settings);
    }
    OPENSSL_cleanse(settings.secret.data(), settings.secret.size());
    return status < 0 ? status : answer;
}

} // namespace tevra::ssl_detail
