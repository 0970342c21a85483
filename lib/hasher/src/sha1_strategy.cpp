/*
 * Implements the sha1 scheme. init and update run OpenSSL's SHA-1 on the context kept in the
 * boost::any. digest writes the 20-byte result as "sha1:" followed by its Base64 text. isChecksum
 * recognises such texts by that prefix alone.
 */
#include <tevra/hash_strategy.hpp>

#include <openssl/sha.h>

#include "digest_text.hpp"

namespace tevra {

const std::string SHA1_NAME("sha1");

namespace {
using sha1_digest = hasher_detail::openssl_digest<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final, SHA_DIGEST_LENGTH>;
const std::string sha1_prefix("sha1:");
} // namespace

std::string SHA1Strategy::name() const { return SHA1_NAME; }

error SHA1Strategy::init(boost::any& context) const { return sha1_digest::init(context); }

error SHA1Strategy::update(const std::string& data, boost::any& context) const
{
    return sha1_digest::update(data, context);
}

error SHA1Strategy::digest(std::string& messageDigest, boost::any& context) const
{
    unsigned char buffer[SHA_DIGEST_LENGTH];
    error result = sha1_digest::final(buffer, context);
    if (!result.ok()) {
        return result;
    }
    // 20 bytes form 7 groups, so the text is 28 characters ending in one '=', plus the NUL, well
    // within the 59-byte area.
    messageDigest = hasher_detail::base64_text(sha1_prefix, buffer, sizeof buffer, 59);
    return TEVRA_SUCCESS();
}

bool SHA1Strategy::isChecksum(const std::string& checksum) const
{
    return hasher_detail::starts_with(checksum, sha1_prefix);
}

} // namespace tevra
