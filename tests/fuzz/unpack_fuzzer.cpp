// Unpacks arbitrary bytes with any instruction of both tables, in both
// protocols, and frees the result. The first byte picks the protocol (low
// bit) and the instruction (the rest, over the sorted instruction names);
// the remaining bytes are the packed input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tevra/log.h>
#include <tevra/pack.h>
#include <tevra/pack_table.hpp>

#include "unpack_fuzzer.hpp"

namespace tevra::fuzz {

const std::vector<std::string>& unpack_instruction_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const packInstruct_t* r = GrixPackTable; std::string(r->name) != PACK_TABLE_END_PI; ++r) {
            n.push_back(r->name);
        }
        for (const auto& [name, entry] : get_pack_table()) {
            n.push_back(name);
        }
        std::sort(n.begin(), n.end());
        return n;
    }();
    return names;
}

} // namespace tevra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static const bool quiet = [] {
        setGrixLogLevel(0);
        return true;
    }();
    (void)quiet;
    const auto& names = tevra::fuzz::unpack_instruction_names();
    TevraProtocol protocol = (data[0] & 1) != 0 ? XML_PROT : NATIVE_PROT;
    const std::string& name = names[(data[0] >> 1) % names.size()];
    bytesBuf_t in{static_cast<int>(size - 1), const_cast<uint8_t*>(data + 1)};
    void* out = nullptr;
    if (unpack_struct(&in, &out, name.c_str(), GrixPackTable, protocol, nullptr) >= 0) {
        // What unpacked must pack again.
        bytesBuf_t* again = nullptr;
        if (pack_struct(out, &again, name.c_str(), GrixPackTable, 0, protocol, nullptr) < 0) {
            __builtin_trap();
        }
        freeBBuf(again);
        freePackedStruct(out, name.c_str(), GrixPackTable);
    }
    return 0;
}
