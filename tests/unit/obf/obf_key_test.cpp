#include "core/src/auth/obf_internal.hpp"

#include <tevra/error_codes.h>
#include <tevra/obf.h>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

using namespace tevra::obf;

// Writes n bytes as lowercase hex, high nibble first, giving 2n characters; for example the byte
// 0xA7 becomes "a7".
std::string hex(const unsigned char* bytes, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Each helper is static and returns only the text before the first NUL, so tests compare plain
// std::string values.
class ObfKeyTest : public ::testing::Test {
  protected:
    // The default hash type outlives a test, so without this reset a test that switched to SHA-1
    // would change the outcome of every later test.
    void TearDown() override { obfSetDefaultHashType(OBF_HASH_MD5); }

    // Twelve spare bytes beyond the input leave room for the four-character "sha1" prefix and the
    // terminator.
    static std::string encode(const std::string& in, const char* key) {
        std::string out(in.size() + 12, '\0');
        EXPECT_EQ(obfEncodeByKey(in.c_str(), key, out.data()), 0);
        // Building a std::string from c_str() stops at the first NUL, which drops the unused zero
        // padding of the buffer.
        return out.c_str();
    }
    // Decoding never needs more room than encoding did, so the same twelve spare bytes are reused.
    static std::string decode(const std::string& in, const char* key) {
        std::string out(in.size() + 12, '\0');
        EXPECT_EQ(obfDecodeByKey(in.c_str(), key, out.data()), 0);
        return out.c_str();
    }
    // Same sizing as encode; the second key is passed straight through to obfEncodeByKeyV2.
    static std::string encodeV2(const std::string& in, const char* key, const char* key2) {
        std::string out(in.size() + 12, '\0');
        EXPECT_EQ(obfEncodeByKeyV2(in.c_str(), key, key2, out.data()), 0);
        return out.c_str();
    }
    static std::string decodeV2(const std::string& in, const char* key, const char* key2) {
        // The buffer is never smaller than 51 bytes, which fits the fifty-character result the
        // tests expect plus a terminator, even when the scrambled input is short.
        std::string out(std::max<size_t>(in.size() + 12, 51), '\0');
        EXPECT_EQ(obfDecodeByKeyV2(in.c_str(), key, key2, out.data()), 0);
        return out.c_str();
    }
};

// Each case sets the default, hashes "abc" with a given type and compares the hex digest with the
// expected one.
TEST_F(ObfKeyTest, OneWayHashFollowsTypeAndDefault) {
    // defaultType is the value given to obfSetDefaultHashType, type is the per-call argument, and
    // digest is the expected hex text.
    struct Case {
        int defaultType;
        int type;
        const char* digest;
    };
    const char* md5 = "900150983cd24fb0d6963f7d28e17f72";
    const char* sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    // Type 1 always yields the md5 digest and type 2 the sha1 digest; type 3 follows the default,
    // so {2, 3} gives sha1 and {1, 3} gives md5; type 0 is checked only under default 1, where it
    // gives md5.
    const Case cases[] = {
        {1, 1, md5}, {1, 2, sha1}, {1, 3, md5}, {2, 1, md5}, {2, 2, sha1}, {2, 3, sha1}, {1, 0, md5},
    };
    for (const Case& c : cases) {
        obfSetDefaultHashType(c.defaultType);
        // Twenty bytes fit the longer SHA-1 digest, and zero-filling keeps unwritten bytes
        // predictable.
        unsigned char out[20] = {};
        obfMakeOneWayHash(c.type, reinterpret_cast<const unsigned char*>("abc"), 3, out);
        // Only strlen(digest) / 2 bytes are compared, which is 16 for the 32-character md5 text
        // and 20 for the 40-character sha1 text.
        EXPECT_EQ(hex(out, static_cast<int>(std::strlen(c.digest)) / 2), c.digest) << c.defaultType << " " << c.type;
    }
    // The last case set the default to 1, so the getter must report that value back.
    EXPECT_EQ(obfGetDefaultHashType(), 1);
}

// The reference digest is taken over a 100-byte buffer holding the key followed by zeros, so
// obfGetMD5Hash must hash that padded block and not just the three key bytes.
TEST_F(ObfKeyTest, Md5HashTextCoversOneHundredPaddedBytes) {
    unsigned char padded[100] = {};
    std::memcpy(padded, "key", 3);
    unsigned char digest[16];
    EVP_Digest(padded, sizeof(padded), digest, nullptr, EVP_md5(), nullptr);
    EXPECT_EQ(std::string(obfGetMD5Hash("key")), hex(digest, 16));

    // Only the first 100 characters count.
    std::string longKey(100, 'k');
    // A key of exactly 100 characters still gives the usual 32 hex characters.
    std::string hashed = obfGetMD5Hash(longKey.c_str());
    EXPECT_EQ(hashed.size(), 32u);
    // Appending "tail" past the hundredth character leaves the hash unchanged.
    EXPECT_EQ(std::string(obfGetMD5Hash((longKey + "tail").c_str())), hashed);
}

// The plain text mixes letters, digits, blanks, '_' and '&' so that it has both scrambled
// characters and characters that pass through.
TEST_F(ObfKeyTest, Version1RoundTripsUnderBothHashTypes) {
    const std::string plain = "Some text_with blanks & 123";
    for (int type : {OBF_HASH_MD5, OBF_HASH_SHA1}) {
        obfSetDefaultHashType(type);
        std::string scrambled = encode(plain, "shared key");
        // Under SHA-1 the text is four characters longer, the "sha1" prefix; under MD5 it has
        // exactly the plain length.
        ASSERT_EQ(scrambled.size(), plain.size() + (type == OBF_HASH_SHA1 ? 4 : 0));
        EXPECT_EQ(scrambled.rfind("sha1", 0) == 0, type == OBF_HASH_SHA1);
        // The prefix is stripped so that body lines up with plain character by character.
        std::string body = type == OBF_HASH_SHA1 ? scrambled.substr(4) : scrambled;
        for (size_t i = 0; i < plain.size(); ++i) {
            // A negative alphabet index marks a character the scrambler leaves alone, so that
            // character must stay at the same position.
            if (obfiAlphabetIndex(plain[i]) < 0) {
                EXPECT_EQ(body[i], plain[i]) << i;
            }
        }
        // At least one character must have changed, so an encoder that copies its input would fail
        // here.
        EXPECT_NE(body, plain);
        // The reader's default does not matter for a version 1 text.
        obfSetDefaultHashType(type == OBF_HASH_SHA1 ? OBF_HASH_MD5 : OBF_HASH_SHA1);
        EXPECT_EQ(decode(scrambled, "shared key"), plain);
        // A wrong key still returns status zero through the helper but gives different text.
        EXPECT_NE(decode(scrambled, "other key"), plain);
    }
}

// Encoding the same input is allowed up to 200 tries to produce two different texts, and every one
// of them must decode back.
TEST_F(ObfKeyTest, Version2RoundTripsAndVaries) {
    std::set<std::string> seen;
    for (int i = 0; i < 200 && seen.size() < 2; ++i) {
        std::string scrambled = encodeV2("new password", "key one", "key two");
        EXPECT_EQ(decodeV2(scrambled, "key one", "key two"), "new password");
        seen.insert(scrambled);
    }
    EXPECT_GE(seen.size(), 2u);

    // With SHA-1 as the default, version 2 output must also start with "sha1" and still decode.
    obfSetDefaultHashType(OBF_HASH_SHA1);
    std::string scrambled = encodeV2("new password", "key one", "key two");
    EXPECT_EQ(scrambled.rfind("sha1", 0), 0u);
    EXPECT_EQ(decodeV2(scrambled, "key one", "key two"), "new password");
}

// A text written by the version 1 encoder with the first key must be readable by the version 2
// decoder.
TEST_F(ObfKeyTest, Version2FallsBackToVersion1) {
    std::string v1 = encode("plain text", "key one");
    EXPECT_EQ(decodeV2(v1, "key one", "key two"), "plain text");
}

// A 120-character input comes back as its first 50 characters only.
TEST_F(ObfKeyTest, Version2ResultIsCappedAtFiftyCharacters) {
    const std::string plain(120, 'p');
    std::string scrambled = encodeV2(plain, "k", "k2");
    EXPECT_EQ(decodeV2(scrambled, "k", "k2"), plain.substr(0, 50));

    // Any input length is safe to decode.
    const std::string huge(20000, 'Q');
    // A 20000-character input is given a buffer of its length plus twelve, and decoding must still
    // return zero.
    std::string out(huge.size() + 12, '\0');
    EXPECT_EQ(obfDecodeByKeyV2(huge.c_str(), "k", "k2", out.data()), 0);
}

// Each call has exactly one null pointer, in a different argument position, and each must return
// SYS_INTERNAL_NULL_INPUT_ERR.
TEST_F(ObfKeyTest, NullArgumentsAreRefused) {
    char out[64];
    EXPECT_EQ(obfEncodeByKey(nullptr, "k", out), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(obfDecodeByKey("x", nullptr, out), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(obfEncodeByKeyV2("x", "k", nullptr, out), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(obfDecodeByKeyV2("x", "k", "k2", nullptr), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(obfGetPw(nullptr), SYS_INTERNAL_NULL_INPUT_ERR);
}

} // namespace
