// Parsed packing instructions: the form the engine walks instead of the text.
//
// An instruction text is parsed once per (table, name) and cached for the
// life of the process; nested instructions are resolved at parse time, so a
// pack or unpack call only walks the parsed fields. docs/protocol.md
// ("Packing protocols") describes the instruction forms.
#ifndef TEVRA_RUNTIME_PACK_INSTRUCTION_HPP
#define TEVRA_RUNTIME_PACK_INSTRUCTION_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tevra/pack.h>

namespace tevra::pack {

enum class field_kind {
    int32,            // int name
    int64,            // double name
    chr,              // char name
    flt,              // float name
    str_fixed,        // str name[SIZE]
    str_ptr,          // str *name, piStr *name
    str_value,        // str name (the whole structure is one text)
    str_ptr_array,    // str *name[COUNT]: COUNT pointers to texts
    str_rows,         // str *name(ROWS)(WIDTH): ROWS fixed-width texts
    bin_ptr,          // bin *name(SIZE)
    int32_array_ptr,  // int *name(COUNT)
    int64_array_ptr,  // double *name(COUNT)
    nested,           // struct Name_PI
    nested_array,     // struct Name_PI[SIZE]
    nested_ptr,       // struct *Name_PI
    nested_ptr_array, // struct *Name_PI[COUNT]: COUNT pointers to structures
    typed_ptr,        // ?typeField *name: the instruction is named at run time
};

// A count is a constant or the value of an earlier int field, found in the
// same structure (local_offset) or, failing that, in an enclosing one.
struct count_ref {
    int64_t constant = -1;     // >= 0 when the count is fixed
    std::string field;         // name of the int field otherwise
    std::ptrdiff_t local_offset = -1; // offset of that field in the same structure
};

struct instruction;

struct field {
    field_kind kind;
    std::string name;          // field name; the instruction name for struct kinds
    size_t offset = 0;
    size_t size = 0;           // bytes the field takes in memory
    size_t fixed_len = 0;      // str_fixed: bytes of the array; nested_array: elements
    count_ref count;           // arrays, bin, rows
    count_ref width;           // str_rows: bytes per text
    const instruction* target = nullptr; // nested kinds
    size_t type_field_offset = 0;        // typed_ptr: offset of the type text pointer
    bool self_link = false;    // nested_ptr to the instruction itself (a list)
    bool explicit_null = false; // XML: the next field has the same tag, so a
                                // null pointer is written as <tag/>
};

struct instruction {
    std::string name;
    std::string text;
    std::vector<field> fields;
    size_t size = 0;
    size_t align = 1;
    bool text_value = false; // "str name;": the structure is the text itself
};

// Engine limits; every unpack stays within them.
constexpr int kMaxNesting = 64;         // nested structures, pointers included
constexpr int kMaxListLength = 1024;    // records of one self-linked list
constexpr size_t kAllocFloor = 16u << 20; // unpack allocation budget: floor
constexpr size_t kAllocPerInputByte = 1024; // ... plus this per input byte
constexpr size_t kAllocCap = 512u << 20;    // ... capped here

// Looks an instruction up by name: in table (when not null), then in the
// process's API pack table, then in GrixPackTable. Parses and caches it on
// first use. Returns 0 and sets *out, or SYS_PACK_UNKNOWN_INSTRUCTION /
// SYS_PACK_INSTRUCT_FORMAT_ERR.
int find_instruction(const char* name, const packInstruct_t* table, const instruction** out);

} // namespace tevra::pack

#endif
