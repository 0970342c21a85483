#include "digest_text.hpp"

#include <tevra/base64.h>

#include <vector>

namespace tevra::hasher_detail {

std::string hex_text(const unsigned char* bytes, std::size_t length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(length * 2, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return text;
}

std::string base64_text(const std::string& prefix, const unsigned char* bytes, std::size_t length,
                        std::size_t room)
{
    std::vector<unsigned char> out(room, 0);
    unsigned long outLength = room;
    // The digest lengths and rooms are fixed per scheme and always fit, so
    // the encoder's status carries no information here.
    (void) base64_encode(bytes, length, out.data(), &outLength);
    return prefix + std::string(reinterpret_cast<const char*>(out.data()), outLength);
}

} // namespace tevra::hasher_detail
