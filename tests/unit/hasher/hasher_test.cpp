/*
 * Checks tevra::Hasher and the strategies behind it. getHasher picks a strategy by its exact name
 * and restarts the hasher, update feeds data in pieces, and digest writes text in a
 * scheme-specific form. md5 is written as bare hex, sha1 and sha512 as their names followed by
 * base64, sha256 as "sha2:" followed by base64, and adler32 as its name followed by 8 hex digits.
 * get_hash_scheme_from_checksum maps such text back to a scheme name. Strategies also work
 * directly on a boost::any context that their init fills, and base64_encode is tested against
 * short vectors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/any.hpp>

#include <tevra/base64.h>
#include <tevra/error_codes.h>
#include <tevra/hasher.hpp>

namespace {

// Feeds the pieces in order to one hasher. An empty list gives the digest of no input.
std::string checksum_of(const std::string& scheme, const std::vector<std::string>& pieces)
{
    tevra::Hasher hasher;
    EXPECT_TRUE(tevra::getHasher(scheme, hasher).ok()) << scheme;
    for (const auto& piece : pieces) {
        EXPECT_TRUE(hasher.update(piece).ok());
    }
    std::string text;
    EXPECT_TRUE(hasher.digest(text).ok());
    return text;
}

struct vector_case {
    const char* scheme;
    const char* abc;
    const char* empty;
};

// Expected text per scheme for the input "abc" and for empty input. Note that sha256 writes the
// prefix "sha2:", not its own name.
const vector_case vectors[] = {
    {"md5", "900150983cd24fb0d6963f7d28e17f72", "d41d8cd98f00b204e9800998ecf8427e"},
    {"sha1", "sha1:qZk+NkcGgWq6PiVxeFDCbJzQ2J0=", "sha1:2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
    {"sha256", "sha2:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=",
     "sha2:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
    {"sha512", "sha512:3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==",
     "sha512:z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg=="},
    {"adler32", "adler32:024d0127", "adler32:00000001"},
};

TEST(HashStrategies, KnownVectorsWholeSplitAndEmpty)
{
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.scheme);
        EXPECT_EQ(checksum_of(v.scheme, {"abc"}), v.abc);
        EXPECT_EQ(checksum_of(v.scheme, {"ab", "c"}), v.abc);
        // Empty pieces between the real ones must not change the result.
        EXPECT_EQ(checksum_of(v.scheme, {"", "a", "", "bc"}), v.abc);
        EXPECT_EQ(checksum_of(v.scheme, {}), v.empty);
        // The text recognised as this scheme is the text it makes.
        std::string scheme;
        // Reading the scheme back from its own output must give the same name that getHasher
        // accepted.
        ASSERT_TRUE(tevra::get_hash_scheme_from_checksum(v.abc, scheme).ok());
        EXPECT_EQ(scheme, v.scheme);
    }
}

TEST(HashStrategies, HasherRestartsOnInit)
{
    tevra::Hasher hasher;
    ASSERT_TRUE(tevra::getHasher("md5", hasher).ok());
    ASSERT_TRUE(hasher.update("garbage").ok());
    // Calling getHasher again on the same hasher discards "garbage", so the digest covers only
    // "abc".
    ASSERT_TRUE(tevra::getHasher("md5", hasher).ok());
    ASSERT_TRUE(hasher.update("abc").ok());
    std::string text;
    ASSERT_TRUE(hasher.digest(text).ok());
    EXPECT_EQ(text, "900150983cd24fb0d6963f7d28e17f72");
}

// Reference Adler-32 reducing after every byte, as RFC 1950 writes it.
uint32_t adler32_reference(const std::string& data)
{
    // Example for "abc": a goes 1, 98, 196, 295 (0x127) and b goes 0, 98, 294, 589 (0x24d).
    uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // b takes the high 16 bits and a the low 16, so "abc" gives 0x024d0127 and empty input gives
    // 0x00000001.
    return (b << 16) | a;
}

// Long runs of 0xff are the worst case for the sums between reductions.
TEST(HashStrategies, Adler32MatchesPerByteReductionOnLongInputs)
{
    // Both inputs are about one million bytes. The second is 4099 * 256 = 1049344 bytes that cycle
    // through 0 to 255.
    std::string ones(1000000, '\xff');
    std::string pattern;
    for (int i = 0; i < 4099 * 256; ++i) {
        pattern.push_back(static_cast<char>(i & 0xff));
    }
    for (const std::string* data : {&ones, &pattern}) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "adler32:%08x", adler32_reference(*data));
        EXPECT_EQ(checksum_of("adler32", {*data}), expected);
        // Uneven pieces that straddle the internal reduction interval.
        std::vector<std::string> pieces;
        // Piece lengths run 1, 10, 37, 118, 361, 1090, ..., starting at offsets 0, 1, 11, 48, 166,
        // .... The last substr is cut short at the end of the data.
        for (std::size_t at = 0, step = 1; at < data->size(); at += step, step = step * 3 + 7) {
            pieces.push_back(data->substr(at, step));
        }
        EXPECT_EQ(checksum_of("adler32", pieces), expected);
    }
    // A fixed expected value checks the long run without depending on adler32_reference.
    EXPECT_EQ(checksum_of("adler32", {ones}), "adler32:3843e1be");
}

// A context belongs to the strategy that initialised it. Some strategies refuse another strategy's
// context with an error, while adler32 lets the cast throw.
TEST(HashStrategies, ForeignContextIsRefusedOrThrows)
{
    boost::any context;
    tevra::ADLER32Strategy adler;
    tevra::MD5Strategy md5;
    tevra::SHA256Strategy sha256;
    // The context starts empty, and adler.init fills it with adler32 state.
    ASSERT_TRUE(adler.init(context).ok());
    // md5 is refused an adler32 context with SYS_INVALID_INPUT_PARAM, and sha256 fails on it
    // without touching the output text.
    EXPECT_EQ(md5.update("x", context).code(), SYS_INVALID_INPUT_PARAM);
    std::string text = "untouched";
    EXPECT_FALSE(sha256.digest(text, context).ok());
    EXPECT_EQ(text, "untouched");

    ASSERT_TRUE(md5.init(context).ok());
    // Once md5 has re-initialised the context, adler32's update throws boost::bad_any_cast instead
    // of returning an error.
    EXPECT_THROW(adler.update("x", context), boost::bad_any_cast);
}

// A default-constructed Hasher has no strategy, so each call fails rather than hashing.
TEST(HashStrategies, HasherWithoutStrategyFails)
{
    tevra::Hasher hasher;
    std::string text;
    EXPECT_FALSE(hasher.update("abc").ok());
    EXPECT_FALSE(hasher.digest(text).ok());
    // init with a null strategy is refused.
    EXPECT_FALSE(hasher.init(nullptr).ok());
}

TEST(HasherFactory, UnknownNamesAreRefused)
{
    // Names must match exactly. Upper case, the "sha2" text prefix, a hyphen or a trailing space
    // are all unknown.
    for (const char* name : {"MD5", "", "sha2", "sha-256", "adler32 "}) {
        SCOPED_TRACE(name);
        tevra::Hasher hasher;
        const tevra::error result = tevra::getHasher(name, hasher);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.code(), SYS_INVALID_INPUT_PARAM);
        EXPECT_EQ(result.message(), std::string("Unknown hashing scheme [") + name + "]");
        std::string text;
        EXPECT_FALSE(hasher.digest(text).ok()) << "hasher must be left without a strategy";
    }
}

// Recognition depends only on the prefix. Any all-hex text counts as md5 whatever its length or
// case, a known prefix needs no value after it, and the prefixes are case-sensitive.
TEST(HasherFactory, SchemeRecognition)
{
    struct recognition_case {
        const char* checksum;
        const char* scheme;  // null: not recognised
        const char* message; // for failures
    };
    const recognition_case cases[] = {
        {"0", "md5", nullptr},
        {"0123456789abcdef0123456789ABCDEF01234567", "md5", nullptr},
        {"adler32:", "adler32", nullptr},
        {"adler32:024d0127", "adler32", nullptr},
        {"sha2:anything", "sha256", nullptr},
        {"sha1:x", "sha1", nullptr},
        {"sha512:", "sha512", nullptr},
        {"sha256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", nullptr, "hash scheme not found"},
        {"SHA2:abc", nullptr, "hash scheme not found"},
        {"0x12", nullptr, "hash scheme not found"},
        {"", nullptr, "empty chksum string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.checksum);
        std::string scheme = "before";
        const tevra::error result = tevra::get_hash_scheme_from_checksum(c.checksum, scheme);
        if (c.scheme) {
            ASSERT_TRUE(result.ok()) << result.result();
            EXPECT_EQ(scheme, c.scheme);
        }
        else {
            EXPECT_FALSE(result.ok());
            EXPECT_EQ(result.code(), SYS_INVALID_INPUT_PARAM);
            EXPECT_EQ(result.message(), c.message);
            // On failure, scheme keeps its earlier value.
            EXPECT_EQ(scheme, "before");
        }
    }
}

// MD5Strategy's name is the MD5_NAME constant, and the others use literal lower-case names. The
// two hash policy constants are also fixed strings.
TEST(HashStrategies, NamesAndPolicies)
{
    EXPECT_EQ(tevra::MD5Strategy().name(), tevra::MD5_NAME);
    EXPECT_EQ(tevra::SHA1Strategy().name(), "sha1");
    EXPECT_EQ(tevra::SHA256Strategy().name(), "sha256");
    EXPECT_EQ(tevra::SHA512Strategy().name(), "sha512");
    EXPECT_EQ(tevra::ADLER32Strategy().name(), "adler32");
    EXPECT_EQ(tevra::STRICT_HASH_POLICY, "strict");
    EXPECT_EQ(tevra::COMPATIBLE_HASH_POLICY, "compatible");
}

TEST(Base64, Rfc4648VectorsAndShortOutput)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, expected] : cases) {
        unsigned char out[16];
        // length passes in the size of out and comes back as the number of encoded characters,
        // without the NUL.
        unsigned long length = sizeof out;
        ASSERT_EQ(base64_encode(reinterpret_cast<const unsigned char*>(in), std::strlen(in), out, &length), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), expected);
        // A NUL is written right after the encoded text.
        EXPECT_EQ(out[length], '\0');
    }
    // "foobar" needs 8 characters and the NUL.
    unsigned char out[8];
    // Eight bytes would hold the 8 characters of "foobar" but not the NUL, so the call fails and
    // sets length to 0.
    unsigned long length = sizeof out;
    EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>("foobar"), 6, out, &length), USER_STRLEN_TOOLONG);
    EXPECT_EQ(length, 0u);
    // A null input with a non-zero length gives SYS_INTERNAL_NULL_INPUT_ERR.
    EXPECT_EQ(base64_encode(nullptr, 1, out, &length), SYS_INTERNAL_NULL_INPUT_ERR);
}

} // namespace
