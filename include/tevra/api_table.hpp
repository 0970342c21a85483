// The client API table: for every API number, the packing instructions of
// its input and output structures and whether a byte stream travels each
// way. The request engine consults it for every call.
#ifndef TEVRA_API_TABLE_HPP
#define TEVRA_API_TABLE_HPP

#include <cstdint>
#include <memory>
#include <string>

#include <tevra/error.hpp>
#include <tevra/export.h>
#include <tevra/lookup_table.hpp>
#include <tevra/pack_table.hpp>

namespace tevra {

struct TEVRA_EXPORT api_entry {
    int apiNumber = 0;
    std::string inPackInstruct;  // empty: the API takes no input structure
    int inBsFlag = 0;            // > 0: the API accepts an input byte stream
    std::string outPackInstruct; // empty: no output structure comes back
    int outBsFlag = 0;           // > 0: a byte stream comes back
    std::string name;            // client function name, for messages

    // The instruction names as the packing engine takes them: null when absent.
    const char* in_instruction() const { return inPackInstruct.empty() ? nullptr : inPackInstruct.c_str(); }
    const char* out_instruction() const { return outPackInstruct.empty() ? nullptr : outPackInstruct.c_str(); }
};

using api_entry_ptr = std::shared_ptr<api_entry>;
using api_entry_table = lookup_table<api_entry_ptr, uint64_t>;

// The process's client API table (empty until init_api_table fills it).
TEVRA_EXPORT api_entry_table& get_client_api_table();

// Fills apiTable from the built-in API descriptions, once per table; with
// loadPlugins true it also loads, once per table, every API plug-in found in
// <plug-in dir>/api/, adding the plug-ins' entries to apiTable and their
// packing instructions to packTable. Entries and instructions already
// present are kept. Safe to call from several threads and again and again.
// The result reports only the built-in fill; plug-in failures are logged.
TEVRA_EXPORT error init_api_table(api_entry_table& apiTable, pack_entry_table& packTable, bool loadPlugins);

} // namespace tevra

extern "C" {
// Both fill the process's client API table with the built-in descriptions
// and the API plug-ins; failures surface later as -12000 from the calls.
TEVRA_EXPORT void init_client_api_table(void);
TEVRA_EXPORT void load_client_api_plugins(void);
}

#endif
