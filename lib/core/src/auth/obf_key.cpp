// One-way hashes and the shared-key text scramblers (version 1 and the
// chained, tagged version 2).
#include "obf_internal.hpp"

#include <tevra/error_codes.h>
#include <tevra/obf.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <sys/time.h>
#include <vector>

using namespace tevra::obf;

namespace {

// Marks output of obfEncodeByKey whose key stream came from SHA-1. obfDecodeByKey strips it and
// then uses SHA-1; input without it is decoded with MD5, whatever the current default is.
constexpr char kSha1Prefix[] = "sha1";
constexpr int kSha1PrefixLen = 4;
// obfEncodeByKeyV2 puts this tag before the text. obfDecodeByKeyV2 compares only characters 1 to 6
// of it, because the encoder alters the first character on each call.
constexpr char kV2Tag[] = "A.ObfV2";
constexpr int kV2TagLen = 7;
constexpr int kKeyBufLen = 100;
constexpr int kV2MaxInput = 150;
constexpr int kV2MaxKey = 90;
constexpr int kV2MaxKey2 = 100;
// Caps on the strncat copies into the V2 text and key buffers. kV2MaxResult limits a decoded V2
// result to 50 characters.
constexpr int kV2MaxResult = 50;
// Key stream bytes 0..60 repeat.
constexpr int kKeyStreamLen = 61;

// An explicit SHA-1 request is honoured, and so is the default type when the process default is
// SHA-1; every other type value hashes with MD5.
bool usesSha1(int type) {
    return type == OBF_HASH_SHA1 || (type == OBF_HASH_DEFAULT && defaultHashType == OBF_HASH_SHA1);
}

// Fills stream (kKeyStreamLen bytes) from the key: four chained digests,
// each written at 16-byte steps so that a SHA-1 digest's tail is
// overwritten by the next one.
void makeKeyStream(const char* key, int type, unsigned char* stream) {
    // The key is cut or zero-padded to exactly 100 bytes and always hashed at that length. Keys
    // that agree in their first 100 characters therefore give the same stream.
    unsigned char k[kKeyBufLen + 1] = {};
    std::strncpy(reinterpret_cast<char*>(k), key, kKeyBufLen);
    // Room for a 20-byte SHA-1 digest written at offset 48 (bytes 48 to 67). MD5 fills 64 bytes,
    // SHA-1 68, and only the first 61 become the stream.
    unsigned char b[48 + 20 + 12] = {};
    obfMakeOneWayHash(type, k, kKeyBufLen, b);
    obfMakeOneWayHash(type, b, 16, b + 16);
    obfMakeOneWayHash(type, b, 32, b + 32);
    obfMakeOneWayHash(type, b, 32, b + 48);
    std::memcpy(stream, b, kKeyStreamLen);
}

// Scrambles (direction +1) or unscrambles (-1) in with the key stream.
void keyScramble(const char* in, const unsigned char* stream, int direction, char* out) {
    // prev stays 0 unless cipherBlockChaining is set. With chaining on, each shift also depends on
    // the previous scrambled character, so decoding must run with the same flag.
    int prev = 0;
    int pos = 0;
    char* o = out;
    for (const char* c = in;; ++c) {
        // The stream position advances for every input character, including pass-through ones.
        // Both directions stay in step only when the non-alphabet characters sit at the same
        // places.
        int kb = stream[pos];
        pos = (pos + 1) % kKeyStreamLen;
        int p = obfiAlphabetIndex(*c);
        if (p >= 0) {
            // Example: p = 10, kb = 200, prev = 0 gives (10 + 200) % 77 = 56 when scrambling.
            // Unscrambling gives (56 - 200) % 77 = -67, then +77 = 10. C++ % keeps the sign, so
            // the result lies in (-77, 77) and one addition of 77 suffices.
            int q = (p + direction * (kb + prev)) % kAlphabetLen;
            if (q < 0) {
                q += kAlphabetLen;
            }
            *o++ = kAlphabet[q];
            // The chained value is the scrambled character: the one written when encoding and the
            // one read when decoding, so both sides chain on equal values.
            if (cipherBlockChaining) {
                // Chain on the scrambled character, which both sides see.
                prev = static_cast<unsigned char>(direction > 0 ? kAlphabet[q] : *c);
            }
        } else if (*c == '\0') {
            break;
        } else {
            *o++ = *c;
        }
    }
    *o = '\0';
}

} // namespace

extern "C" {

// Sets the process-wide default read by usesSha1 and by obfEncodeByKey's prefix choice. It affects
// every later call in every thread.
void obfSetDefaultHashType(int type) {
    defaultHashType = type;
    if (obfDebug > 0) {
        std::printf("hashType now %d\n", type);
    }
}

int obfGetDefaultHashType(void) {
    return defaultHashType;
}

// Writes 16 bytes for MD5 and 20 for SHA-1, so out must hold 20 whenever SHA-1 may be chosen. A
// null input or a negative length hashes the empty input.
void obfMakeOneWayHash(int type, const unsigned char* in, int length, unsigned char* out) {
    if (out == nullptr) {
        return;
    }
    static const unsigned char empty = 0;
    if (in == nullptr || length < 0) {
        in = &empty;
        length = 0;
    }
    const bool sha1 = usesSha1(type);
    if (obfDebug > 0) {
        std::printf(sha1 ? "obfMakeOneWayHash sha1\n" : "obfMakeOneWayHash md5\n");
    }
    EVP_Digest(in, static_cast<size_t>(length), out, nullptr, sha1 ? EVP_sha1() : EVP_md5(), nullptr);
}

// Returns a static buffer that each call overwrites. The text is cut or padded to 100 bytes and
// hashed with the default type, but only the first 16 digest bytes are printed, so the result is
// always 32 hex characters.
char* obfGetMD5Hash(const char* text) {
    static char result[33];
    unsigned char buf[kKeyBufLen + 1] = {};
    if (text != nullptr) {
        std::strncpy(reinterpret_cast<char*>(buf), text, kKeyBufLen);
    }
    unsigned char digest[20] = {};
    obfMakeOneWayHash(OBF_HASH_DEFAULT, buf, kKeyBufLen, digest);
    for (int i = 0; i < 16; ++i) {
        std::snprintf(result + 2 * i, 3, "%2.2x", digest[i]);
    }
    return result;
}

// out must hold 4 prefix bytes plus strlen(in) + 1. The prefix is written exactly when the stream
// was made with SHA-1, so the decoder picks the same hash.
int obfEncodeByKey(const char* in, const char* key, char* out) {
    if (in == nullptr || key == nullptr || out == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    unsigned char stream[kKeyStreamLen];
    makeKeyStream(key, OBF_HASH_DEFAULT, stream);
    if (obfDebug > 0) {
        std::printf("obfEncodeByKey: hashType %d\n", defaultHashType);
    }
    char* o = out;
    if (defaultHashType == OBF_HASH_SHA1) {
        std::memcpy(o, kSha1Prefix, kSha1PrefixLen);
        o += kSha1PrefixLen;
    }
    keyScramble(in, stream, +1, o);
    return 0;
}

int obfDecodeByKey(const char* in, const char* key, char* out) {
    if (in == nullptr || key == nullptr || out == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // Text without the prefix is always decoded with MD5, even when the process default is SHA-1.
    int type = OBF_HASH_MD5;
    if (std::strncmp(in, kSha1Prefix, kSha1PrefixLen) == 0) {
        in += kSha1PrefixLen;
        type = OBF_HASH_SHA1;
        if (obfDebug > 0) {
            std::printf("using sha1 for decodebykey\n");
        }
    } else if (obfDebug > 0) {
        std::printf("using md5 for decodebykey\n");
    }
    unsigned char stream[kKeyStreamLen];
    makeKeyStream(key, type, stream);
    keyScramble(in, stream, -1, out);
    return 0;
}

int obfEncodeByKeyV2(const char* in, const char* key, const char* key2, char* out) {
    if (in == nullptr || key == nullptr || key2 == nullptr || out == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // Zero-filled, so strncat finds the end of the tag and always leaves a terminator. At most 7 +
    // 150 characters are kept.
    char text[kV2TagLen + kV2MaxInput + 1] = {};
    std::memcpy(text, kV2Tag, kV2TagLen);
    std::strncat(text, in, kV2MaxInput);

    char keys[kV2MaxKey + kV2MaxKey2 + 1] = {};
    std::strncat(keys, key, kV2MaxKey);
    std::strncat(keys, key2, kV2MaxKey2);

    // Vary the first character so two writes of one text differ.
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    // Adds 0 to 31 to the tag's first character. obfDecodeByKeyV2 skips that character when it
    // checks the tag.
    text[0] = static_cast<char>(text[0] + (tv.tv_usec & 31));

    // Chaining is a global flag, on only for this call and reset afterwards so later V1 calls run
    // unchained. The V1 key is the 32-character hex hash of both keys joined.
    cipherBlockChaining = 1;
    int status = obfEncodeByKey(text, obfGetMD5Hash(keys), out);
    cipherBlockChaining = 0;
    return status;
}

int obfDecodeByKeyV2(const char* in, const char* key, const char* key2, char* out) {
    if (in == nullptr || key == nullptr || key2 == nullptr || out == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    char keys[kV2MaxKey + kV2MaxKey2 + 1] = {};
    std::strncat(keys, key, kV2MaxKey);
    std::strncat(keys, key2, kV2MaxKey2);

    // Sized to the input: the result is never longer than it.
    std::vector<char> result(std::strlen(in) + 1, '\0');
    cipherBlockChaining = 1;
    obfDecodeByKey(in, obfGetMD5Hash(keys), result.data());
    cipherBlockChaining = 0;

    // The text counts as V2 only if characters 1 to 6 match the tag. Then at most 50 characters
    // after the tag are copied out.
    if (std::strlen(result.data()) >= static_cast<size_t>(kV2TagLen) &&
        std::memcmp(result.data() + 1, kV2Tag + 1, kV2TagLen - 1) == 0) {
        const char* text = result.data() + kV2TagLen;
        size_t len = strnlen(text, kV2MaxResult);
        std::memcpy(out, text, len);
        out[len] = '\0';
        return 0;
    }
    // Otherwise the input is decoded as unchained V1 text under the raw key, so V1 output can also
    // be read through this function.
    return obfDecodeByKey(in, key, out);
}

} // extern "C"
