// Symmetric encryption of whole byte arrays, as used for the chunks of
// encrypted parallel transfers, and the random source behind it.
#ifndef TEVRA_BUFFER_CRYPT_HPP
#define TEVRA_BUFFER_CRYPT_HPP

#include <cstddef>
#include <string>
#include <vector>

#include <tevra/error.hpp>
#include <tevra/export.h>

namespace tevra {

class TEVRA_EXPORT buffer_crypt {
  public:
    using array_t = std::vector<unsigned char>;

    // Key size 32, salt size 8, 16 hash rounds, "aes-256-cbc".
    buffer_crypt();
    // Zero sizes and an empty or null algorithm take the defaults above; the
    // algorithm name is kept in lower case.
    buffer_crypt(int keySize, int saltSize, int numHashRounds, const char* algorithm);

    // Number of key bytes taken from the key material, and the length of
    // every initialization vector.
    int key_size() const { return key_size_; }
    int salt_size() const { return salt_size_; }
    int num_hash_rounds() const { return num_hash_rounds_; }
    const std::string& algorithm() const { return algorithm_; }

    // Fills iv with key_size() random bytes.
    error initialization_vector(array_t& iv) const;

    // Encrypts plain into cipher with the block padding of the cipher. An
    // unknown algorithm is logged and AES-256-CBC used instead. The key and
    // vector must hold at least the cipher's key and vector lengths.
    // cipher may be the same object as plain; reusing one cipher array
    // across calls avoids reallocating it.
    error encrypt(const array_t& key, const array_t& iv, const array_t& plain, array_t& cipher) const;

    // The inverse of encrypt; fails when the padding does not check out
    // (for instance with the wrong key).
    error decrypt(const array_t& key, const array_t& iv, const array_t& cipher, array_t& plain) const;

    // Room beyond the input that an output buffer of the calls below needs
    // (the padding of the widest block cipher).
    static constexpr std::size_t max_padding = 32;

    // encrypt and decrypt on caller-owned memory, so that a chunk can be
    // read, ciphered and sent from one buffer: length bytes at in go
    // through the cipher to out, which has room for length + max_padding
    // bytes and is either in itself or does not overlap it; out_length gets
    // the bytes written.
    error encrypt(const array_t& key, const array_t& iv, const unsigned char* in, std::size_t length,
                  unsigned char* out, std::size_t& out_length) const;
    error decrypt(const array_t& key, const array_t& iv, const unsigned char* in, std::size_t length,
                  unsigned char* out, std::size_t& out_length) const;

    // Resizes key to size random bytes.
    static error generate_key(array_t& key, int size);
    // Every byte of in as two lowercase hex digits.
    static error hex_encode(const array_t& in, std::string& out);
    // The MD5 digest of the bytes as 32 lowercase hex digits; empty for a
    // negative length or null data with a positive length.
    static std::string gen_hash(unsigned char* data, int length);

  private:
    int key_size_;
    int salt_size_;
    int num_hash_rounds_;
    std::string algorithm_;
};

// Fills count bytes from OpenSSL's generator, or from a process-wide
// Mersenne Twister when that fails. Drawing from the fallback is not
// synchronised: callers on several threads need a lock around it.
TEVRA_EXPORT void getRandomBytes(void* buffer, int count);

// A random value of an unsigned integer type.
template <typename T>
T getRandom()
{
    T value{};
    getRandomBytes(&value, static_cast<int>(sizeof value));
    return value;
}

} // namespace tevra

#endif
