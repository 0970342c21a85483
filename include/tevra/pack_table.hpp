// The API pack table: packing instructions of the API input and output
// structures, keyed by instruction name.
#ifndef TEVRA_PACK_TABLE_HPP
#define TEVRA_PACK_TABLE_HPP

#include <cstdint>
#include <string>

#include <tevra/export.h>
#include <tevra/lookup_table.hpp>
#include <tevra/pack.h>

extern "C" {
/* The text of "MiscSvrInfo_PI", exported on its own. */
TEVRA_EXPORT extern const char* MiscSvrInfo_PIG;
}

namespace tevra {

// hash = hash * 31 + byte over the text (bytes unsigned, 64-bit wrapping).
// An empty text gives 0 after writing a stack trace to standard error and
// logging a notice.
struct TEVRA_EXPORT tevra_string_hash {
    uint64_t operator()(const std::string& text) const;
    uint64_t operator()(const char* text) const;
};

// One instruction text; the clean-up function of the record is not kept.
struct TEVRA_EXPORT pack_entry {
    std::string packInstruct;
};

class TEVRA_EXPORT pack_entry_table : public lookup_table<pack_entry, std::string, tevra_string_hash> {
  public:
    pack_entry_table() = default;
    // One entry per record before the record named PACK_TABLE_END_PI.
    explicit pack_entry_table(const packInstruct_t* records);
};

// The process's API pack table, built on first use (thread-safe) and kept
// until the process ends. Plug-ins add their instructions to it when they are
// loaded, before any request uses them; entries are added, never replaced.
TEVRA_EXPORT pack_entry_table& get_pack_table();

// The static records the table is built from, ending with PACK_TABLE_END_PI.
TEVRA_EXPORT extern const packInstruct_t api_pack_table_records[];

} // namespace tevra

#endif
