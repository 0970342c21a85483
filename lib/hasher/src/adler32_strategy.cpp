#include <tevra/hash_strategy.hpp>

#include <cstdio>

#include "digest_text.hpp"

namespace tevra {

const std::string ADLER32_NAME("adler32");

namespace {

const std::string adler32_prefix("adler32:");
constexpr uint32_t adler32_base = 65521;
// Largest n such that 255 n (n + 1) / 2 + (n + 1) (base - 1) fits 32 bits:
// the sums may run that many bytes before they must be reduced, which gives
// the same values as reducing after every byte at a fraction of the cost.
constexpr std::size_t adler32_nmax = 5552;

adler32_parts adler32_feed(adler32_parts parts, const unsigned char* p, std::size_t length)
{
    uint32_t a = parts.a;
    uint32_t b = parts.b;
    while (length > 0) {
        std::size_t n = length < adler32_nmax ? length : adler32_nmax;
        length -= n;
        for (; n >= 8; n -= 8, p += 8) {
            a += p[0]; b += a;
            a += p[1]; b += a;
            a += p[2]; b += a;
            a += p[3]; b += a;
            a += p[4]; b += a;
            a += p[5]; b += a;
            a += p[6]; b += a;
            a += p[7]; b += a;
        }
        for (; n > 0; --n, ++p) {
            a += *p;
            b += a;
        }
        a %= adler32_base;
        b %= adler32_base;
    }
    return {a, b};
}

} // namespace

std::string ADLER32Strategy::name() const { return ADLER32_NAME; }

error ADLER32Strategy::init(boost::any& context) const
{
    context = adler32_parts{1, 0};
    return TEVRA_SUCCESS();
}

error ADLER32Strategy::update(const std::string& data, boost::any& context) const
{
    adler32_parts& parts = boost::any_cast<adler32_parts&>(context);
    parts = adler32_feed(parts, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return TEVRA_SUCCESS();
}

error ADLER32Strategy::digest(std::string& messageDigest, boost::any& context) const
{
    const adler32_parts& parts = boost::any_cast<adler32_parts&>(context);
    const uint32_t value = (parts.b << 16) | parts.a;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned int>(value));
    messageDigest = adler32_prefix + text;
    return TEVRA_SUCCESS();
}

bool ADLER32Strategy::isChecksum(const std::string& checksum) const
{
    return hasher_detail::starts_with(checksum, adler32_prefix);
}

} // namespace tevra
