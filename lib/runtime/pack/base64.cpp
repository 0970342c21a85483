// Base64 of the XML protocol's binary fields.
#include <cstdint>

#include "xml_codec.hpp"

namespace tevra::pack {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Any other character, '=' included, gives -1.
int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

// Each group of up to 3 input bytes takes 4 output characters: n = 4 gives 2 groups and 8
// characters, the last group ending in "==". When reserve fails the buffer is left failed and
// nothing is written.
void base64_append(out_buffer& out, const unsigned char* in, size_t n) {
    size_t groups = (n + 2) / 3;
    char* d = out.reserve(groups * 4);
    if (d == nullptr) return;
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = static_cast<uint32_t>(in[i]) << 16;
        if (i + 1 < n) v |= static_cast<uint32_t>(in[i + 1]) << 8;
        if (i + 2 < n) v |= in[i + 2];
        d[o++] = kAlphabet[(v >> 18) & 63];
        d[o++] = kAlphabet[(v >> 12) & 63];
        d[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        d[o++] = i + 2 < n ? kAlphabet[v & 63] : '=';
    }
    out.commit(o);
}

// The text must be a multiple of 4 long and have exactly the group count expect needs: expect 4
// needs (4 + 2) / 3 = 2 groups, so n must be 8, and the last group carries two '=' so that 3 + 1
// bytes come out.
bool base64_decode(const char* in, size_t n, unsigned char* out, size_t expect) {
    if (n % 4 != 0 || n / 4 != (expect + 2) / 3) return false;
    size_t o = 0;
    for (size_t i = 0; i < n; i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = in[i + k];
            // '=' counts as padding only in the last group and only in its third or fourth place;
            // any other character after a '=' is rejected.
            if (c == '=' && i + 4 == n && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return false;
            v[k] = value_of(c);
            if (v[k] < 0) return false;
        }
        uint32_t bits = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                        (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
        unsigned char bytes[3] = {static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 8),
                                  static_cast<unsigned char>(bits)};
        for (int k = 0; k < 3 - pad; ++k) {
            // Checked before each write, so no byte is written past expect into out.
            if (o >= expect) return false;
            out[o++] = bytes[k];
        }
    }
    return o == expect;
}

} // namespace tevra::pack
