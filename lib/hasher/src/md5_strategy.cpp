#include <tevra/hash_strategy.hpp>

#include <openssl/md5.h>

#include "digest_text.hpp"

namespace tevra {

const std::string MD5_NAME("md5");

namespace {
using md5_digest = hasher_detail::openssl_digest<MD5_CTX, MD5_Init, MD5_Update, MD5_Final, MD5_DIGEST_LENGTH>;
} // namespace

std::string MD5Strategy::name() const { return MD5_NAME; }

error MD5Strategy::init(boost::any& context) const { return md5_digest::init(context); }

error MD5Strategy::update(const std::string& data, boost::any& context) const
{
    return md5_digest::update(data, context);
}

// MD5 checksums carry no prefix: the text is the bare hex digest.
error MD5Strategy::digest(std::string& messageDigest, boost::any& context) const
{
    unsigned char buffer[MD5_DIGEST_LENGTH];
    error result = md5_digest::final(buffer, context);
    if (!result.ok()) {
        return result;
    }
    messageDigest = hasher_detail::hex_text(buffer, sizeof buffer);
    return TEVRA_SUCCESS();
}

// Any all-hex text counts, whatever its length (also the empty text); the
// other schemes' prefixes hold letters beyond f, so the tests never overlap.
bool MD5Strategy::isChecksum(const std::string& checksum) const
{
    return checksum.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

} // namespace tevra
