// Shared by the session fuzz target, its corpus replay and the corpus maker.
//
// An input is one options byte (bit 0: the XML protocol, else native; bit 1:
// an ordinary user, else the admin) and then frames, each a selector byte
// (an index into session_apis()), a structure (2-byte length, big-endian,
// then the packed bytes) and a byte stream (likewise). The frames become
// requests of one logged-in session of an in-process tevrad.
#ifndef TEVRA_TESTS_FUZZ_SESSION_FUZZER_HPP
#define TEVRA_TESTS_FUZZ_SESSION_FUZZER_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tevra::fuzz {

inline constexpr unsigned char session_xml = 1;
inline constexpr unsigned char session_ordinary_user = 2;

// The API numbers a selector byte picks from (modulo their count).
const std::vector<int>& session_apis();

// One frame for api (which must be in session_apis()).
std::string session_frame(int api, const std::string& structure, const std::string& stream = {});

} // namespace tevra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#endif
