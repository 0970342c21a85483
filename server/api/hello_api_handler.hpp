// Server half of the example API 1300 of the "hello" plug-in.
#ifndef TEVRAD_HELLO_API_HANDLER_HPP
#define TEVRAD_HELLO_API_HANDLER_HPP

#include <tevra/pack.h>

namespace tevrad {

extern const int hello_api_number;
extern const char* const hello_in_instruction;
extern const char* const hello_out_instruction;
// Instruction records of the API's structures, ended by PACK_TABLE_END_PI.
extern const packInstruct_t hello_pack_table[];

} // namespace tevrad

#endif
