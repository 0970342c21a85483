// The built-in API descriptions: for every API number of the client call
// family, the packing instructions of its input and output structures and
// whether a byte stream travels each way.
//
// The client API table is filled from this list, and the reference server
// reads the same list to unpack requests and pack replies, so this unit
// depends on nothing but the standard library.
#ifndef TEVRA_CORE_API_DESCRIPTIONS_HPP
#define TEVRA_CORE_API_DESCRIPTIONS_HPP

#include <cstddef>
#include <span>

namespace tevra {

struct api_description {
    int number;
    const char* in_pack_instruction;  // null: the API takes no input structure
    int in_bs_flag;                   // > 0: the API accepts an input byte stream
    const char* out_pack_instruction; // null: no output structure comes back
    int out_bs_flag;                  // > 0: a byte stream comes back
    const char* name;                 // client function name, for messages
};

// Every built-in description, ordered by API number.
std::span<const api_description> builtin_api_descriptions();

// The description of number, or null when no built-in API has it.
const api_description* find_api_description(int number);

} // namespace tevra

#endif
