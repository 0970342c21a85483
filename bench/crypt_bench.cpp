// Throughput of transfer-chunk encryption: 4 MiB chunks, a fresh
// initialization vector per chunk, as the encrypted portal streams do.
//
//   bench_crypt TOTAL_MIB BASELINE_ENC_MBS BASELINE_DEC_MBS [REPEATS]
//
// The baselines are OpenSSL's own AES-256-CBC figures for 16384-byte blocks
// (openssl speed -evp aes-256-cbc), measured by the caller in the same run.
// openssl speed divides by user CPU time, so ours is CPU time too: other work
// on a shared machine then tilts neither figure. Prints our MB/s for
// encryption and decryption and the ratios.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tevra/buffer_crypt.hpp>

namespace {

constexpr std::size_t chunk_size = 4u << 20;

double cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TOTAL_MIB BASELINE_ENC_MBS BASELINE_DEC_MBS [REPEATS]\n", argv[0]);
        return 2;
    }
    const long total_mib = std::atol(argv[1]);
    const double baseline_enc = std::atof(argv[2]);
    const double baseline_dec = std::atof(argv[3]);
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const long chunks = std::max(1L, total_mib / 4);
    const double megabytes = static_cast<double>(chunks) * chunk_size / 1e6;

    using array_t = tevra::buffer_crypt::array_t;
    const tevra::buffer_crypt crypt;
    array_t key;
    array_t plain(chunk_size);
    if (!tevra::buffer_crypt::generate_key(key, crypt.key_size()).ok()) {
        return 1;
    }
    tevra::getRandomBytes(plain.data(), static_cast<int>(plain.size()));

    array_t iv;
    array_t cipher;
    array_t back;
    double best_enc = 0;
    double best_dec = 0;
    for (int r = 0; r < repeats; ++r) {
        double start = cpu_seconds();
        for (long i = 0; i < chunks; ++i) {
            if (!crypt.initialization_vector(iv).ok() || !crypt.encrypt(key, iv, plain, cipher).ok()) {
                std::fprintf(stderr, "bench_crypt: encryption failed\n");
                return 1;
            }
        }
        best_enc = std::max(best_enc, megabytes / (cpu_seconds() - start));

        start = cpu_seconds();
        for (long i = 0; i < chunks; ++i) {
            if (!crypt.decrypt(key, iv, cipher, back).ok()) {
                std::fprintf(stderr, "bench_crypt: decryption failed\n");
                return 1;
            }
        }
        best_dec = std::max(best_dec, megabytes / (cpu_seconds() - start));
    }
    if (back != plain) {
        std::fprintf(stderr, "bench_crypt: round trip differs\n");
        return 1;
    }
    std::printf("crypt encrypt  tevra %8.1f MB/s  openssl speed %8.1f MB/s  ratio %.2f\n", best_enc, baseline_enc,
                baseline_enc > 0 ? best_enc / baseline_enc : 0.0);
    std::printf("crypt decrypt  tevra %8.1f MB/s  openssl speed %8.1f MB/s  ratio %.2f\n", best_dec, baseline_dec,
                baseline_dec > 0 ? best_dec / baseline_dec : 0.0);
    return 0;
}
