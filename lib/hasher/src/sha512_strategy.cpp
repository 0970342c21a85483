/*
 * Implements the sha512 scheme. init and update run OpenSSL's SHA-512 on the context kept in the
 * boost::any. digest writes "sha512:" and the Base64 text of the 64-byte result, and isChecksum
 * matches by that prefix.
 */
#include <tevra/hash_strategy.hpp>

#include <openssl/sha.h>

#include "digest_text.hpp"

namespace tevra {

const std::string SHA512_NAME("sha512");

namespace {
using sha512_digest = hasher_detail::openssl_digest<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final, SHA512_DIGEST_LENGTH>;
const std::string sha512_prefix("sha512:");
} // namespace

std::string SHA512Strategy::name() const { return SHA512_NAME; }

error SHA512Strategy::init(boost::any& context) const { return sha512_digest::init(context); }

error SHA512Strategy::update(const std::string& data, boost::any& context) const
{
    return sha512_digest::update(data, context);
}

error SHA512Strategy::digest(std::string& messageDigest, boost::any& context) const
{
    unsigned char buffer[SHA512_DIGEST_LENGTH];
    error result = sha512_digest::final(buffer, context);
    if (!result.ok()) {
        return result;
    }
    // 64 bytes form 22 groups: 88 characters ending in "==", plus the NUL, which the 121-byte area
    // holds.
    messageDigest = hasher_detail::base64_text(sha512_prefix, buffer, sizeof buffer, 121);
    return TEVRA_SUCCESS();
}

bool SHA512Strategy::isChecksum(const std::string& checksum) const
{
    return hasher_detail::starts_with(checksum, sha512_prefix);
}

} // namespace tevra
