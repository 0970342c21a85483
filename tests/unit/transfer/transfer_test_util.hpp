// Temporary directories, random contents and a zeroed connection record for
// the transfer tests.
#ifndef TEVRA_TESTS_TRANSFER_TEST_UTIL_HPP
#define TEVRA_TESTS_TRANSFER_TEST_UTIL_HPP

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <tevra/rc_comm.h>

namespace tevra::test {

using bytes = std::vector<unsigned char>;

// A directory removed with everything in it at the end of the test.
class temp_dir {
  public:
    temp_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tevra-transfer-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~temp_dir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::vector<unsigned char> random_bytes(size_t size, uint64_t seed = 42)
{
    std::mt19937_64 gen(seed);
    std::vector<unsigned char> out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<unsigned char>(gen() >> 56);
    }
    return out;
}

inline void write_file(const std::string& path, const std::vector<unsigned char>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::vector<unsigned char> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A connection record with nothing but the fields the transfer code reads;
// large, so it lives on the heap.
inline std::unique_ptr<rcComm_t> blank_connection()
{
    auto conn = std::make_unique<rcComm_t>();
    *conn = rcComm_t{};
    return conn;
}

} // namespace tevra::test

#endif
