/*
 * Encrypts and decrypts buffers with an OpenSSL EVP cipher chosen by name, makes random keys and
 * vectors, and hex-encodes bytes and MD5 digests. Each public encrypt or decrypt passes a
 * cipher_direction table to one of two run_cipher overloads: the array one checks the size, grows
 * the output and hands raw pointers to the pointer one. That one looks up the cipher, checks key,
 * vector and length, then runs init, update and final on a fresh context. OpenSSL failures become
 * errors carrying the oldest queued OpenSSL error. The constructor lowercases the algorithm name
 * and swaps zero sizes and an empty name for defaults.
 */
#include <tevra/buffer_crypt.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rand.h>

#include <tevra/error_codes.h>
#include <tevra/log.h>

namespace tevra {

namespace {

constexpr int default_key_size = 32;
constexpr int default_salt_size = 8;
constexpr int default_num_hash_rounds = 16;
constexpr const char* default_algorithm = "aes-256-cbc";
// Room beyond the input that the padding of a block cipher may need.
constexpr std::size_t max_padding = buffer_crypt::max_padding;
// run_cipher relies on max_padding covering the largest block a cipher can add in its final step.
static_assert(max_padding >= EVP_MAX_BLOCK_LENGTH);

using cipher_context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// A failure named by what, with the text and code of the oldest error in
// this thread's OpenSSL queue; the queue is emptied so that a later failure
// does not report a stale error.
error openssl_failure(const char* what)
{
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    // A zero code means the queue held nothing, so SYS_INVALID_INPUT_PARAM is used and the error
    // does not carry code 0.
    return TEVRA_ERROR(code != 0 ? static_cast<int64_t>(code) : static_cast<int64_t>(SYS_INVALID_INPUT_PARAM),
                       std::string(what) + text);
}

// An unknown name does not fail: it is logged at notice level and AES-256-CBC is used instead, so
// the length checks then run against that cipher's 32-byte key.
const EVP_CIPHER* find_cipher(const std::string& algorithm, const char* caller)
{
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(algorithm.c_str());
    if (!cipher) {
        grixLog(LOG_NOTICE, "buffer_crypt::%s - algorithm not supported [%s]", caller, algorithm.c_str());
        cipher = EVP_aes_256_cbc();
    }
    return cipher;
}

// EVP reads as many key and vector bytes as the cipher needs, whatever the
// arrays hold: shorter arrays are refused instead of read past their end.
error check_lengths(const EVP_CIPHER* cipher, const buffer_crypt::array_t& key, const buffer_crypt::array_t& iv,
                    std::size_t input_length)
{
    if (key.size() < static_cast<std::size_t>(EVP_CIPHER_key_length(cipher))) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "key of " + std::to_string(key.size()) +
                                                        " bytes is shorter than the cipher's " +
                                                        std::to_string(EVP_CIPHER_key_length(cipher)));
    }
    if (iv.size() < static_cast<std::size_t>(EVP_CIPHER_iv_length(cipher))) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "initialization vector of " + std::to_string(iv.size()) +
                                                        " bytes is shorter than the cipher's " +
                                                        std::to_string(EVP_CIPHER_iv_length(cipher)));
    }
    // EVP takes lengths as int and the output may exceed the input by up to max_padding, so the
    // input must leave that much room below INT_MAX.
    if (input_length > static_cast<std::size_t>(INT_MAX) - max_padding) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "buffer too large to encrypt in one piece");
    }
    return TEVRA_SUCCESS();
}

// Makes out large enough for the input plus padding. Growing only keeps an
// array that callers reuse across chunks from being cleared every time.
void reserve_output(buffer_crypt::array_t& out, std::size_t input_length)
{
    if (out.size() < input_length + max_padding) {
        out.resize(input_length + max_padding);
    }
}

// The EVP calls of one direction and the texts that name them.
struct cipher_direction {
    const char* caller;
    int (*init)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*, const unsigned char*);
    const char* init_failure;
    int (*update)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
    const char* update_failure;
    int (*final)(EVP_CIPHER_CTX*, unsigned char*, int*);
    const char* final_failure;
};

constexpr cipher_direction encrypting = {
    "encrypt",
    EVP_EncryptInit_ex,  "failed in EVP_EncryptInit_ex - ",
    EVP_EncryptUpdate,   "failed in EVP_EncryptUpdate - ",
    EVP_EncryptFinal_ex, "failed in EVP_EncryptFinal_ex - ",
};

constexpr cipher_direction decrypting = {
    "decrypt",
    EVP_DecryptInit_ex,  "failed in EVP_DecryptInit_ex - ",
    EVP_DecryptUpdate,   "failed in EVP_DecryptUpdate - ",
    EVP_DecryptFinal_ex, "failed in EVP_DecryptFinal_ex - ",
};

// Runs length bytes at in through the cipher named algorithm_name in
// direction how, into out (in itself, or not overlapping it), which has room
// for length + max_padding bytes.
error run_cipher(const cipher_direction& how, const std::string& algorithm_name, const buffer_crypt::array_t& key,
                 const buffer_crypt::array_t& iv, const unsigned char* in, std::size_t length, unsigned char* out,
                 std::size_t& out_length)
{
    out_length = 0;
    const EVP_CIPHER* algorithm = find_cipher(algorithm_name, how.caller);
    if (error result = check_lengths(algorithm, key, iv, length); !result.ok()) {
        return result;
    }
    if (!out || (!in && length > 0)) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "null buffer to cipher");
    }
    cipher_context context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context) {
        return openssl_failure("failed in EVP_CIPHER_CTX_new - ");
    }
    // Empties the queue so that openssl_failure reports an error from the calls below, not one
    // left by earlier work in this thread.
    ERR_clear_error();
    if (how.init(context.get(), algorithm, nullptr, key.data(), iv.data()) != 1) {
        return openssl_failure(how.init_failure);
    }
    // A null in with length 0 is allowed; EVP still gets a valid pointer to read from.
    static const unsigned char nothing = 0;
    int update_length = 0;
    if (how.update(context.get(), out, &update_length, in ? in : &nothing, static_cast<int>(length)) != 1) {
        return openssl_failure(how.update_failure);
    }
    int final_length = 0;
    // For decryption, final checks and strips the padding, so a wrong key or damaged input usually
    // fails here rather than in update.
    if (how.final(context.get(), out + update_length, &final_length) != 1) {
        return openssl_failure(how.final_failure);
    }
    // Encrypting 20 bytes with AES-256-CBC: update writes 16, final writes one padded block of 16,
    // giving 32; decrypting those 32 gives 16 and then 4, which is 20.
    out_length = static_cast<std::size_t>(update_length) + static_cast<std::size_t>(final_length);
    return TEVRA_SUCCESS();
}

// The same on arrays: out is sized to the result (and may be in itself).
error run_cipher(const cipher_direction& how, const std::string& algorithm_name, const buffer_crypt::array_t& key,
                 const buffer_crypt::array_t& iv, const buffer_crypt::array_t& in, buffer_crypt::array_t& out)
{
    const std::size_t length = in.size();
    // Checked before reserve_output so that length + max_padding cannot wrap when the array is
    // grown.
    if (length > static_cast<std::size_t>(INT_MAX) - max_padding) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "buffer too large to encrypt in one piece");
    }
    reserve_output(out, length);
    // When in and out are one array, its data may have moved above.
    const unsigned char* from = &in == &out ? out.data() : in.data();
    std::size_t out_length = 0;
    error result = run_cipher(how, algorithm_name, key, iv, from, length, out.data(), out_length);
    if (result.ok()) {
        // On failure out keeps its grown size and whatever the cipher had written.
        out.resize(out_length);
    }
    return result;
}

} // namespace

buffer_crypt::buffer_crypt()
    : key_size_(default_key_size), salt_size_(default_salt_size), num_hash_rounds_(default_num_hash_rounds),
      algorithm_(default_algorithm)
{
}

// A null algorithm becomes empty and then the default; only zero sizes are replaced, so negative
// ones are kept.
buffer_crypt::buffer_crypt(int keySize, int saltSize, int numHashRounds, const char* algorithm)
    : key_size_(keySize), salt_size_(saltSize), num_hash_rounds_(numHashRounds), algorithm_(algorithm ? algorithm : "")
{
    std::transform(algorithm_.begin(), algorithm_.end(), algorithm_.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (key_size_ == 0) {
        key_size_ = default_key_size;
    }
    if (salt_size_ == 0) {
        salt_size_ = default_salt_size;
    }
    if (num_hash_rounds_ == 0) {
        num_hash_rounds_ = default_num_hash_rounds;
    }
    if (algorithm_.empty()) {
        algorithm_ = default_algorithm;
    }
}

// Yields key_size_ random bytes; iv is replaced only when all of them were drawn, so a failure
// leaves it untouched.
error buffer_crypt::initialization_vector(array_t& iv) const
{
    if (key_size_ < 0) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "negative key size " + std::to_string(key_size_));
    }
    array_t bytes(static_cast<std::size_t>(key_size_));
    if (key_size_ > 0 && RAND_bytes(bytes.data(), key_size_) != 1) {
        return openssl_failure("failed in RAND_bytes - ");
    }
    iv = std::move(bytes);
    return TEVRA_SUCCESS();
}

error buffer_crypt::encrypt(const array_t& key, const array_t& iv, const array_t& plain, array_t& cipher) const
{
    return run_cipher(encrypting, algorithm_, key, iv, plain, cipher);
}

error buffer_crypt::decrypt(const array_t& key, const array_t& iv, const array_t& cipher, array_t& plain) const
{
    return run_cipher(decrypting, algorithm_, key, iv, cipher, plain);
}

error buffer_crypt::encrypt(const array_t& key, const array_t& iv, const unsigned char* in, std::size_t length,
                            unsigned char* out, std::size_t& out_length) const
{
    return run_cipher(encrypting, algorithm_, key, iv, in, length, out, out_length);
}

error buffer_crypt::decrypt(const array_t& key, const array_t& iv, const unsigned char* in, std::size_t length,
                            unsigned char* out, std::size_t& out_length) const
{
    return run_cipher(decrypting, algorithm_, key, iv, in, length, out, out_length);
}

// key already has the new size when RAND_bytes fails; a size of 0 yields an empty key without
// calling it.
error buffer_crypt::generate_key(array_t& key, int size)
{
    if (size < 0) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "negative key size " + std::to_string(size));
    }
    key.resize(static_cast<std::size_t>(size));
    if (size > 0 && RAND_bytes(key.data(), size) != 1) {
        return openssl_failure("failed in RAND_bytes - ");
    }
    return TEVRA_SUCCESS();
}

// Each byte becomes two lowercase digits, high nibble first: 0x3c gives "3c". This never fails.
error buffer_crypt::hex_encode(const array_t& in, std::string& out)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(in.size() * 2, '\0');
    for (std::size_t i = 0; i < in.size(); ++i) {
        text[2 * i] = digits[in[i] >> 4];
        text[2 * i + 1] = digits[in[i] & 0x0f];
    }
    out = std::move(text);
    return TEVRA_SUCCESS();
}

// Returns an empty string for a negative length or a null pointer with a positive length;
// otherwise the MD5 digest as 32 hex digits, the 16 digest bytes at two digits each. Null data
// with length 0 hashes empty input.
std::string buffer_crypt::gen_hash(unsigned char* data, int length)
{
    if (length < 0 || (!data && length > 0)) {
        return {};
    }
    static const unsigned char empty = 0;
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(data ? data : &empty, static_cast<std::size_t>(length), digest);
    std::string text;
    (void) hex_encode(array_t(digest, digest + sizeof digest), text);
    return text;
}

} // namespace tevra
