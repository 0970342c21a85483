// Populated sample structures made from a parsed instruction, and a deep
// comparison of two structures of one instruction.
#ifndef TEVRA_TESTS_PACK_SAMPLE_VALUES_HPP
#define TEVRA_TESTS_PACK_SAMPLE_VALUES_HPP

#include <string>

#include "runtime/pack/instruction.hpp"

namespace tevra::pack::testing {

// A malloc'ed structure of inst with every field set (texts carrying the
// characters XML escapes, every pointer non-null, counts of 3, lists of 3
// records, run-time typed values of several instructions); free it with
// freePackedStruct. variant changes the values.
void* make_sample(const instruction& inst, int variant);

// Empty when a and b hold equal values; else the path of the first
// difference.
std::string compare(const instruction& inst, const void* a, const void* b);

} // namespace tevra::pack::testing

#endif
