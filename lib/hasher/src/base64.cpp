/*
 * Encodes inLength bytes as NUL-terminated Base64 text into out. On entry *outLength gives the
 * room; on return it gives the character count, without the NUL. Each full three-byte group maps
 * to four characters, and a short tail is padded with '='. in may be null only when inLength is 0;
 * if the area is too small, *outLength is set to 0.
 */
#include <tevra/base64.h>

#include <tevra/error_codes.h>

extern "C" int base64_encode(const unsigned char* in, unsigned long inLength, unsigned char* out,
                             unsigned long* outLength)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if ((!in && inLength > 0) || !out || !outLength) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // 4 characters per started group of 3 bytes, plus the NUL; the division
    // first keeps the size computation from overflowing.
    const unsigned long groups = inLength / 3 + (inLength % 3 != 0);
    // Example: 5 bytes make 2 groups and need 4 * 2 + 1 = 9 bytes of room.
    if (groups > (~0UL - 1) / 4 || 4 * groups + 1 > *outLength) {
        if (*outLength > 0) {
            out[0] = '\0';
        }
        *outLength = 0;
        return USER_STRLEN_TOOLONG;
    }

    unsigned long o = 0;
    unsigned long i = 0;
    for (; i + 3 <= inLength; i += 3) {
        const unsigned long v = (static_cast<unsigned long>(in[i]) << 16) | (in[i + 1] << 8) | in[i + 2];
        out[o++] = alphabet[(v >> 18) & 0x3f];
        out[o++] = alphabet[(v >> 12) & 0x3f];
        out[o++] = alphabet[(v >> 6) & 0x3f];
        out[o++] = alphabet[v & 0x3f];
    }
    if (i < inLength) {
        // One leftover byte gives two characters and "==", and two leftover bytes give three
        // characters and "=".
        const bool two = i + 1 < inLength;
        const unsigned long v = (static_cast<unsigned long>(in[i]) << 16) | (two ? in[i + 1] << 8 : 0);
        out[o++] = alphabet[(v >> 18) & 0x3f];
        out[o++] = alphabet[(v >> 12) & 0x3f];
        out[o++] = two ? alphabet[(v >> 6) & 0x3f] : '=';
        out[o++] = '=';
    }
    out[o] = '\0';
    *outLength = o;
    return 0;
}
