// Shared by the unpack fuzz target, its corpus replay and the corpus maker.
#ifndef TEVRA_TESTS_FUZZ_UNPACK_FUZZER_HPP
#define TEVRA_TESTS_FUZZ_UNPACK_FUZZER_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tevra::fuzz {
// Instruction names of both tables, sorted; the first input byte indexes it.
const std::vector<std::string>& unpack_instruction_names();
} // namespace tevra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#endif
