// Fuzz target: tevrad's archive reader, the guard of every extraction, on
// arbitrary bytes (any format and compression it recognises), with small
// bounds so that a decompression bomb ends quickly.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "storage/archive_io.hpp"
#include "unpack_fuzzer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::tmpfile();
    if (file == nullptr) {
        return 0;
    }
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        std::fclose(file);
        return 0;
    }
    std::fflush(file);
    tevrad::archive_reader reader;
    std::string message;
    const tevrad::extraction_limits limits{64, int64_t{4} << 20};
    int64_t budget = limits.max_bytes;
    int status = reader.open(::fileno(file), message);
    tevrad::archive_member member;
    while (status == 0 && (status = reader.next(member, limits, message)) == 1) {
        const int64_t n = reader.read_data([](const char*, size_t) { return 0; }, budget, message);
        status = n < 0 ? static_cast<int>(n) : 0;
    }
    std::fclose(file);
    return 0;
}
