/*
 * Fills a buffer with random bytes from OpenSSL's RAND_bytes. Only when that call fails does it
 * use a Mersenne Twister that is seeded from the process id and the current time, built on first
 * use and shared by every later fallback call.
 */
#include <tevra/buffer_crypt.hpp>

#include <unistd.h>

#include <cstdint>
#include <ctime>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <boost/random/variate_generator.hpp>

#include <openssl/rand.h>

namespace tevra {

namespace {

using byte_generator =
    boost::random::variate_generator<boost::random::mt19937, boost::random::uniform_int_distribution<int>>;

// Created once, on first use; a function-local static makes that thread-safe.
byte_generator& fallback_generator()
{
    // The pid is shifted into the upper bits and XORed with the time, so that processes started in
    // the same second get different seeds.
    static byte_generator generator(
        boost::random::mt19937((static_cast<uint32_t>(getpid()) << 16) ^ static_cast<uint32_t>(std::time(nullptr))),
        boost::random::uniform_int_distribution<int>(0, 255));
    return generator;
}

} // namespace

void getRandomBytes(void* buffer, int count)
{
    // A null buffer or a count of zero or less leaves nothing written.
    if (!buffer || count <= 0) {
        return;
    }
    if (RAND_bytes(static_cast<unsigned char*>(buffer), count) == 1) {
        return;
    }
    byte_generator& generator = fallback_generator();
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < count; ++i) {
        // Each draw is uniform over 0 to 255, so one draw fills one byte.
        bytes[i] = static_cast<unsigned char>(generator());
    }
}

} // namespace tevra
