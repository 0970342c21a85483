/*
 * Checks tevra::buffer_crypt from the caller's side. Zero, empty or null constructor arguments
 * fall back to defaults, and generate_key and initialization_vector return random bytes of the
 * asked length. encrypt and decrypt must round-trip data through both the array overloads and the
 * raw-pointer overloads. Most tests build a buffer_crypt, make a key with generate_key and a
 * vector with initialization_vector, then pass that same key and vector to both encrypt and
 * decrypt. The array overload's ciphertext is the reference that reused, aliased and caller-owned
 * buffers must reproduce byte for byte. The file also covers hex_encode, gen_hash, getRandomBytes
 * and getRandom.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <tevra/buffer_crypt.hpp>
#include <tevra/error_codes.h>

namespace {

using array_t = tevra::buffer_crypt::array_t;

// Makes deterministic plaintext that depends on both the index and the seed, so a byte that is
// lost, repeated or moved during a round trip changes the comparison.
array_t pattern(std::size_t size, unsigned seed)
{
    array_t bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The cast keeps bits 7 to 14 of index times multiplier plus seed. Example: at i = 0 the
        // byte is seed >> 7, which is 0 for any seed below 128.
        bytes[i] = static_cast<unsigned char>((i * 2654435761u + seed) >> 7);
    }
    return bytes;
}

// Zero sizes and an empty or null name mean "use the default", while any other value is kept. The
// name is reported in lower case, so "AES-128-CBC" comes back as "aes-128-cbc".
TEST(BufferCrypt, ConstructorDefaults)
{
    const tevra::buffer_crypt defaults;
    EXPECT_EQ(defaults.key_size(), 32);
    EXPECT_EQ(defaults.salt_size(), 8);
    EXPECT_EQ(defaults.num_hash_rounds(), 16);
    EXPECT_EQ(defaults.algorithm(), "aes-256-cbc");

    // The cast gives both elements the type const char*; without it the braced list could not be
    // deduced, because nullptr has its own type.
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        const tevra::buffer_crypt zeros(0, 0, 0, empty);
        EXPECT_EQ(zeros.key_size(), defaults.key_size());
        EXPECT_EQ(zeros.salt_size(), defaults.salt_size());
        EXPECT_EQ(zeros.num_hash_rounds(), defaults.num_hash_rounds());
        EXPECT_EQ(zeros.algorithm(), defaults.algorithm());
    }

    const tevra::buffer_crypt given(16, 4, 2, "AES-128-CBC");
    EXPECT_EQ(given.key_size(), 16);
    EXPECT_EQ(given.salt_size(), 4);
    EXPECT_EQ(given.num_hash_rounds(), 2);
    EXPECT_EQ(given.algorithm(), "aes-128-cbc");
}

// Two vectors from the same object must differ, so initialization_vector draws fresh random bytes
// on each call.
TEST(BufferCrypt, VectorsAndKeysHaveTheRequestedLength)
{
    const tevra::buffer_crypt crypt;
    array_t iv1, iv2;
    ASSERT_TRUE(crypt.initialization_vector(iv1).ok());
    ASSERT_TRUE(crypt.initialization_vector(iv2).ok());
    EXPECT_EQ(iv1.size(), 32u); // twice what AES-CBC uses
    EXPECT_NE(iv1, iv2);

    // The key starts with three bytes, and its size afterwards is exactly 48. generate_key
    // therefore replaces the contents rather than appending.
    array_t key = {1, 2, 3};
    ASSERT_TRUE(tevra::buffer_crypt::generate_key(key, 48).ok());
    EXPECT_EQ(key.size(), 48u);
    // A length of zero succeeds and empties the key, while a negative length is refused.
    ASSERT_TRUE(tevra::buffer_crypt::generate_key(key, 0).ok());
    EXPECT_TRUE(key.empty());
    EXPECT_FALSE(tevra::buffer_crypt::generate_key(key, -1).ok());
    // A negative key size is not replaced by the default the way zero is, and
    // initialization_vector then fails.
    EXPECT_FALSE(tevra::buffer_crypt(-4, 0, 0, "").initialization_vector(iv1).ok());
}

// Each cipher name gets a key of its own key length. 32 is used for the unknown name because it
// falls back to the 256-bit cipher.
TEST(BufferCrypt, RoundTripOfSeveralSizes)
{
    struct algorithm_case {
        const char* name;
        int key_size;
    };
    // An unknown name falls back to AES-256-CBC and still works.
    const algorithm_case algorithms[] = {{"aes-256-cbc", 32}, {"AES-128-CBC", 16}, {"no-such-cipher", 32}};
    for (const auto& a : algorithms) {
        // Zero salt size and zero rounds take the defaults.
        const tevra::buffer_crypt crypt(a.key_size, 0, 0, a.name);
        array_t key, iv;
        ASSERT_TRUE(tevra::buffer_crypt::generate_key(key, crypt.key_size()).ok());
        ASSERT_TRUE(crypt.initialization_vector(iv).ok());
        // The sizes sit around the 16-byte block. Sizes 0, 1 and 15 give 16 bytes of ciphertext,
        // 16 and 17 give 32, 4096 gives 4112, and (4 << 20) + 3 = 4194307 gives 4194320.
        for (std::size_t size : {0, 1, 15, 16, 17, 4096, (4 << 20) + 3}) {
            SCOPED_TRACE(std::string(a.name) + " size " + std::to_string(size));
            // The seed is the size, so each size gets different content.
            const array_t plain = pattern(size, static_cast<unsigned>(size));
            array_t cipher, back;
            ASSERT_TRUE(crypt.encrypt(key, iv, plain, cipher).ok());
            // Block padding: always at least one byte, up to a whole block.
            EXPECT_EQ(cipher.size(), (size / 16 + 1) * 16);
            // Decryption uses the same key and vector, so back must equal plain exactly, with the
            // padding stripped.
            ASSERT_TRUE(crypt.decrypt(key, iv, cipher, back).ok());
            EXPECT_EQ(back, plain);
        }
    }
}

TEST(BufferCrypt, ReusedAndAliasedArraysGiveTheSameBytes)
{
    const tevra::buffer_crypt crypt;
    array_t key, iv;
    ASSERT_TRUE(tevra::buffer_crypt::generate_key(key, 32).ok());
    ASSERT_TRUE(crypt.initialization_vector(iv).ok());
    const array_t big = pattern(100000, 1);
    const array_t small = pattern(10, 2);

    // A fresh output array gives the reference ciphertext for the 10-byte input, which is 16 bytes
    // long.
    array_t expected_small;
    ASSERT_TRUE(crypt.encrypt(key, iv, small, expected_small).ok());

    // An output array left large by an earlier call must come back exact.
    array_t reused;
    // This leaves reused at (100000 / 16 + 1) * 16 = 100016 bytes. The next call must shrink it to
    // 16 bytes rather than overwrite only its front.
    ASSERT_TRUE(crypt.encrypt(key, iv, big, reused).ok());
    ASSERT_TRUE(crypt.encrypt(key, iv, small, reused).ok());
    EXPECT_EQ(reused, expected_small);

    // Input and output are the same array, so encrypt must read all of the plaintext before the
    // output replaces it.
    array_t in_place = small;
    ASSERT_TRUE(crypt.encrypt(key, iv, in_place, in_place).ok());
    EXPECT_EQ(in_place, expected_small);
    // Decrypting in place must bring back the original 10 bytes.
    ASSERT_TRUE(crypt.decrypt(key, iv, in_place, in_place).ok());
    EXPECT_EQ(in_place, small);
}

// The portal streams cipher a chunk where it was read, behind the bytes
// that frame it: in place and into a separate buffer, the bytes must be the
// arrays' bytes, and nothing past the padding room may be touched.
TEST(BufferCrypt, CallerBuffersGiveTheArraysBytes)
{
    const tevra::buffer_crypt crypt;
    array_t key, iv;
    ASSERT_TRUE(tevra::buffer_crypt::generate_key(key, 32).ok());
    ASSERT_TRUE(crypt.initialization_vector(iv).ok());
    // The plaintext starts this many bytes into its allocation, so neither pointer sits at the
    // start of a buffer.
    constexpr std::size_t frame = 36;
    // Both buffers are filled with this byte. The byte at out[room] must still hold it after each
    // call, which proves that nothing was written past the room allowed for padding.
    constexpr unsigned char guard = 0xa5;
    for (std::size_t size : {0, 1, 16, 17, (1 << 20) + 5}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const array_t plain = pattern(size, 5);
        array_t expected;
        ASSERT_TRUE(crypt.encrypt(key, iv, plain, expected).ok());
        for (const bool in_place : {true, false}) {
            SCOPED_TRACE(in_place ? "in place" : "separate");
            // room is the plaintext length plus the most padding encrypt can add, so it bounds
            // what either call may write.
            const std::size_t room = size + tevra::buffer_crypt::max_padding;
            // frame + room + 1 and room + 1 leave exactly one sentinel byte after the room in each
            // mode.
            array_t buffer(frame + room + 1, guard);
            array_t separate(room + 1, guard);
            std::copy(plain.begin(), plain.end(), buffer.begin() + frame);
            unsigned char* in = buffer.data() + frame;
            // In place, out equals in, so the cipher overwrites the plaintext where it lies.
            unsigned char* out = in_place ? in : separate.data();
            std::size_t length = 0;
            ASSERT_TRUE(crypt.encrypt(key, iv, in, size, out, length).ok());
            // The pointer overload must give the same bytes and length as the array overload.
            EXPECT_EQ(array_t(out, out + length), expected);
            EXPECT_EQ(out[room], guard);
            std::size_t back = 0;
            // Decryption always runs in place on out, whichever mode produced the cipher.
            ASSERT_TRUE(crypt.decrypt(key, iv, out, length, out, back).ok());
            EXPECT_EQ(array_t(out, out + back), plain);
            EXPECT_EQ(out[room], guard);
        }
    }
    // length starts at 1, so the check below shows that a refused call resets it to 0.
    std::size_t length = 1;
    unsigned char one = 0;
    const tevra::error null_out = crypt.encrypt(key, iv, &one, 1, nullptr, length);
    EXPECT_EQ(null_out.code(), SYS_INVALID_INPUT_PARAM);
    EXPECT_EQ(length, 0u);
    // A null input with a non-zero length is refused.
    EXPECT_FALSE(crypt.decrypt(key, iv, nullptr, 16, &one, length).ok());
}

// plain starts with three bytes to show that decrypt replaces the output rather than leaving it
// when the result is empty.
TEST(BufferCrypt, EmptyInputIsOneBlockOfPadding)
{
    const tevra::buffer_crypt crypt;
    array_t key(32, 7), iv(32, 9), cipher, plain = {1, 2, 3};
    ASSERT_TRUE(crypt.encrypt(key, iv, array_t{}, cipher).ok());
    EXPECT_EQ(cipher.size(), 16u);
    ASSERT_TRUE(crypt.decrypt(key, iv, cipher, plain).ok());
    EXPECT_TRUE(plain.empty());
}

// 1000 bytes of plaintext give 1008 bytes of cipher, which the truncation below cuts to 1007.
TEST(BufferCrypt, DecryptFailures)
{
    const tevra::buffer_crypt crypt;
    array_t key(32, 7), iv(32, 9), cipher, plain;
    const array_t message = pattern(1000, 3);
    ASSERT_TRUE(crypt.encrypt(key, iv, message, cipher).ok());

    // Flipping a key byte garbles the padding of the last block; a bad pad
    // can pass by chance (about 1 in 256), so try a few keys.
    int failures = 0;
    // Only the first key byte is changed, by XOR with 1 to 8, so each wrong key differs from the
    // right one in that byte alone.
    for (unsigned char flip = 1; flip <= 8; ++flip) {
        array_t wrong = key;
        wrong[0] ^= flip;
        const tevra::error result = crypt.decrypt(wrong, iv, cipher, plain);
        if (!result.ok()) {
            ++failures;
            // rfind with position 0 returns 0 only when the message starts with the given prefix.
            EXPECT_EQ(result.message().rfind("failed in EVP_DecryptFinal_ex - ", 0), 0u) << result.message();
        }
    }
    // At least 6 of the 8 wrong keys must fail, which leaves room for two bad pads that pass by
    // chance.
    EXPECT_GE(failures, 6);

    // 1007 bytes is not a whole number of 16-byte blocks, so decrypt must refuse it.
    array_t truncated(cipher.begin(), cipher.end() - 1);
    EXPECT_FALSE(crypt.decrypt(key, iv, truncated, plain).ok());
    // An empty ciphertext is refused, while empty plaintext encrypts to one block.
    EXPECT_FALSE(crypt.decrypt(key, iv, array_t{}, plain).ok());
}

// The 64-byte plain is a whole number of blocks and would be a valid length for decrypt. The
// decrypt failures therefore come from the short key or vector.
TEST(BufferCrypt, ShortKeyOrVectorIsRefused)
{
    const tevra::buffer_crypt crypt;
    const array_t plain = pattern(64, 4);
    array_t out;
    struct length_case {
        std::size_t key;
        std::size_t iv;
    };
    // Each case has a key shorter than the 32 the default object needs, or a vector shorter than
    // 16 bytes.
    for (const auto& c : {length_case{16, 32}, length_case{0, 32}, length_case{32, 15}, length_case{32, 0}}) {
        SCOPED_TRACE(std::to_string(c.key) + "/" + std::to_string(c.iv));
        const tevra::error encrypted = crypt.encrypt(array_t(c.key, 1), array_t(c.iv, 2), plain, out);
        EXPECT_FALSE(encrypted.ok());
        EXPECT_EQ(encrypted.code(), SYS_INVALID_INPUT_PARAM);
        // Only failure is checked for decrypt; the code is checked only for encrypt.
        EXPECT_FALSE(crypt.decrypt(array_t(c.key, 1), array_t(c.iv, 2), plain, out).ok());
    }
}

// hex_encode writes lower-case digits, two per byte.
TEST(BufferCrypt, HexEncodeAndGenHash)
{
    // text starts non-empty, so the checks show that hex_encode replaces it, even with an empty
    // result.
    std::string text = "old";
    ASSERT_TRUE(tevra::buffer_crypt::hex_encode(array_t{0x00, 0xAB}, text).ok());
    EXPECT_EQ(text, "00ab");
    ASSERT_TRUE(tevra::buffer_crypt::hex_encode(array_t{}, text).ok());
    EXPECT_EQ(text, "");

    unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(tevra::buffer_crypt::gen_hash(abc, 3), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(tevra::buffer_crypt::gen_hash(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
    // A negative length, or a null pointer with a non-zero length, gives an empty string instead
    // of a digest. A null pointer with length zero hashes the empty input.
    EXPECT_EQ(tevra::buffer_crypt::gen_hash(abc, -1), "");
    EXPECT_EQ(tevra::buffer_crypt::gen_hash(nullptr, 5), "");
}

// The buffer starts all zero, so a call that wrote nothing would leave 64 zeros.
TEST(RandomBytes, FillsTheBuffer)
{
    unsigned char buffer[64] = {};
    tevra::getRandomBytes(buffer, sizeof buffer);
    int zeros = 0;
    for (unsigned char b : buffer) {
        zeros += b == 0;
    }
    // Random bytes would give about 64 / 256 = 0.25 zeros on average, so fewer than 8 separates
    // filled bytes from an untouched buffer.
    EXPECT_LT(zeros, 8);
    tevra::getRandomBytes(nullptr, 10); // ignored, no crash
    // A negative length must also return without touching memory or crashing.
    tevra::getRandomBytes(buffer, -1);
    // Two 64-bit draws must differ; a collision would mean a repeat or an unfilled value.
    EXPECT_NE(tevra::getRandom<uint64_t>(), tevra::getRandom<uint64_t>());
}

} // namespace
