/*
 * Implements the sha256 scheme. init and update run OpenSSL's SHA-256 on the context kept in the
 * boost::any. digest writes "sha2:" and the Base64 text of the 32-byte result, and isChecksum
 * matches by that prefix.
 */
#include <tevra/hash_strategy.hpp>

#include <openssl/sha.h>

#include "digest_text.hpp"

namespace tevra {

const std::string SHA256_NAME("sha256");

namespace {
using sha256_digest = hasher_detail::openssl_digest<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final, SHA256_DIGEST_LENGTH>;
const std::string sha256_prefix("sha2:");
} // namespace

std::string SHA256Strategy::name() const { return SHA256_NAME; }

error SHA256Strategy::init(boost::any& context) const { return sha256_digest::init(context); }

error SHA256Strategy::update(const std::string& data, boost::any& context) const
{
    return sha256_digest::update(data, context);
}

// The prefix is "sha2:", not the scheme name: stored checksums use it.
error SHA256Strategy::digest(std::string& messageDigest, boost::any& context) const
{
    unsigned char buffer[SHA256_DIGEST_LENGTH];
    error result = sha256_digest::final(buffer, context);
    if (!result.ok()) {
        return result;
    }
    // 32 bytes form 11 groups: 44 characters ending in one '=', plus the NUL, which fits in 59
    // bytes.
    messageDigest = hasher_detail::base64_text(sha256_prefix, buffer, sizeof buffer, 59);
    return TEVRA_SUCCESS();
}

bool SHA256Strategy::isChecksum(const std::string& checksum) const
{
    // "sha2:" and "sha512:" differ at their fourth character, so neither prefix test accepts the
    // other scheme's texts.
    return hasher_detail::starts_with(checksum, sha256_prefix);
}

} // namespace tevra
