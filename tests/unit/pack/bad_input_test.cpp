// Malformed packed input and malformed instructions give negative codes,
// never a crash, an overflow or a leak (the tests also run under ASan).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tevra/api_structs.h>
#include <tevra/error_codes.h>
#include <tevra/pack.h>

#include "runtime/pack/instruction.hpp"
#include "runtime/pack/unpack_limit.hpp"
#include "sample_values.hpp"

namespace {

// Wraps the bytes in a bytesBuf_t that points at the string's own storage, then unpacks them. A
// successful result is freed at once, so each call cleans up after itself; on failure the output
// pointer must still be null, which means a failed unpack leaves nothing for the caller to free.
int unpack_bytes(const std::string& bytes, const char* name, TevraProtocol protocol,
                 const packInstruct_t* table = GrixPackTable) {
    // const_cast only satisfies the non-const buf member; the length comes from the string, so
    // embedded NULs are part of the input.
    bytesBuf_t in{static_cast<int>(bytes.size()), const_cast<char*>(bytes.data())};
    void* out = nullptr;
    int status = unpack_struct(&in, &out, name, table, protocol, nullptr);
    if (status >= 0) {
        freePackedStruct(out, name, table);
    } else {
        EXPECT_EQ(nullptr, out);
    }
    return status;
}

// Builds a sample structure for the named instruction, packs it with the given protocol and
// returns the packed bytes as a string; both the packed buffer and the sample are freed before
// returning.
std::string packed_sample(const char* name, TevraProtocol protocol) {
    const tevra::pack::instruction* inst = nullptr;
    // The instruction has to be found here, since make_sample dereferences it on the next line.
    EXPECT_EQ(0, tevra::pack::find_instruction(name, GrixPackTable, &inst));
    void* sample = tevra::pack::testing::make_sample(*inst, 1);
    bytesBuf_t* packed = nullptr;
    EXPECT_EQ(0, pack_struct(sample, &packed, name, GrixPackTable, 0, protocol, nullptr));
    std::string bytes(static_cast<char*>(packed->buf), static_cast<size_t>(packed->len));
    freeBBuf(packed);
    freePackedStruct(sample, name, GrixPackTable);
    return bytes;
}

// Encodes a 32-bit value big-endian, most significant byte first; for example 2 gives 00 00 00 02
// and -1 gives four 0xff bytes.
std::string be32(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                       static_cast<char>(u)};
}

// Every proper prefix of a valid packed structure is refused.
TEST(PackBadInput, TruncatedAtEveryLength) {
    // Five instructions are checked, each in both the native and the XML protocol.
    for (const char* name : {"DataObjInp_PI", "MsParamArray_PI", "GenQueryOut_PI", "RError_PI", "rescQuota_PI"}) {
        for (TevraProtocol protocol : {NATIVE_PROT, XML_PROT}) {
            std::string full = packed_sample(name, protocol);
            // The full encoding must unpack first, so that later failures can only come from the
            // truncation.
            ASSERT_EQ(0, unpack_bytes(full, name, protocol));
            // XML may lose only its final newline and stay whole.
            size_t whole = protocol == XML_PROT ? full.size() - 1 : full.size();
            for (size_t len = 0; len < whole; ++len) {
                // ASSERT stops at the first prefix that is wrongly accepted, and the message names
                // the instruction and the length.
                ASSERT_LT(unpack_bytes(full.substr(0, len), name, protocol), 0) << name << " at " << len;
            }
        }
    }
}

// what labels the case in messages and selects cases by name; instruction names the structure and
// bytes holds the raw input for protocol.
struct bad_case {
    const char* what;
    const char* instruction;
    TevraProtocol protocol;
    std::string bytes;
};

std::vector<bad_case> bad_cases() {
    // Each repetition adds one more nesting level of 30 bytes: a count of 1, an int of 0, a marker
    // byte, the label "l", the type name and another marker. One hundred levels are meant to go
    // past the nesting limit.
    std::string deep_native;
    // MsParamArray holding an MsParam whose value is an MsParamArray ...
    for (int i = 0; i < 100; ++i) {
        deep_native += be32(1) + be32(0) + std::string("\1") + std::string("\1l\0", 3) +
                       std::string("\1MsParamArray_PI\0", 17) + std::string("\1");
    }
    std::string long_list;
    // Each repetition appends one 29-byte record of two short texts, two zero ints, 16 zero bytes
    // and a marker byte that links to the next record, so 2000 records form a linked list long
    // enough to hit the list limit.
    for (int i = 0; i < 2000; ++i) {
        long_list += std::string("r\0u\0", 4) + be32(0) + be32(0) + std::string(16, '\0') + "\1";
    }
    // Native cases build counts with be32, NUL-terminate their texts and use the byte 1 as a
    // presence marker where the bad-marker case puts 2; XML cases are literal documents that are
    // each wrong in one way.
    return {
        {"negative count", "KeyValPair_PI", NATIVE_PROT, be32(-1) + "\1" + std::string("k\0", 2)},
        {"huge count", "KeyValPair_PI", NATIVE_PROT, be32(0x7fffffff) + "\1" + std::string("k\0", 2)},
        {"count without elements", "InxIvalPair_PI", NATIVE_PROT, be32(2) + "\1" + be32(7)},
        {"bad presence marker", "DataObjInp_PI", NATIVE_PROT,
         std::string("/p\0", 3) + be32(0) + be32(0) + std::string(16, '\0') + be32(0) + be32(0) + "\2"},
        {"fixed text without terminator", "MsgHeader_PI", NATIVE_PROT, std::string(200, 'x')},
        {"pointer text without terminator", "authCheckInp_PI", NATIVE_PROT, "\1abc"},
        {"trailing bytes", "INT_PI", NATIVE_PROT, be32(5) + "x"},
        {"nesting too deep", "MsParamArray_PI", NATIVE_PROT, deep_native},
        {"self-linked list too long", "rescQuota_PI", NATIVE_PROT, long_list + "\0"},
        {"unknown run-time type", "MsParam_PI", NATIVE_PROT, std::string("\1l\0\1Nope_PI\0\1", 13)},
        {"unknown tag", "INT_PI", XML_PROT, "<INT_PI><myInt>1</myInt><extra>2</extra></INT_PI>"},
        {"wrong element", "INT_PI", XML_PROT, "<INT_PI><other>1</other></INT_PI>"},
        {"int out of range", "INT_PI", XML_PROT, "<INT_PI><myInt>2147483648</myInt></INT_PI>"},
        {"not a number", "INT_PI", XML_PROT, "<INT_PI><myInt>12a</myInt></INT_PI>"},
        {"unknown entity", "STR_PI", XML_PROT, "<STR_PI><myStr>a&nbsp;b</myStr></STR_PI>"},
        {"text too long", "RErrMsg_PI", XML_PROT,
         "<RErrMsg_PI><status>1</status><msg>" + std::string(2000, 'm') + "</msg></RErrMsg_PI>"},
        {"bad base64", "BinBytesBuf_PI", XML_PROT, "<BinBytesBuf_PI><buflen>3</buflen><buf>A*BC</buf></BinBytesBuf_PI>"},
        {"base64 of another length", "BinBytesBuf_PI", XML_PROT,
         "<BinBytesBuf_PI><buflen>6</buflen><buf>QUJD</buf></BinBytesBuf_PI>"},
        {"negative count", "KeyValPair_PI", XML_PROT,
         "<KeyValPair_PI><ssLen>-3</ssLen><keyWord>a</keyWord></KeyValPair_PI>"},
        {"huge count", "KeyValPair_PI", XML_PROT,
         "<KeyValPair_PI><ssLen>2000000000</ssLen><keyWord>a</keyWord></KeyValPair_PI>"},
        {"unclosed", "INT_PI", XML_PROT, "<INT_PI><myInt>1</myInt>"},
        {"text with a wrong closing tag", "authCheckInp_PI", XML_PROT,
         "<authCheckInp_PI><challenge>abc</chall></authCheckInp_PI>"},
        {"empty input", "INT_PI", XML_PROT, ""},
    };
}

// Every case only needs to give some negative status; which code is returned is checked
// separately.
TEST(PackBadInput, EachCaseIsRefused) {
    for (const bad_case& c : bad_cases()) {
        EXPECT_LT(unpack_bytes(c.bytes, c.instruction, c.protocol), 0) << c.what;
    }
}

TEST(PackBadInput, LimitsHaveTheirOwnCode) {
    for (const bad_case& c : bad_cases()) {
        // Cases are picked by their what text, so renaming either description silently removes it
        // from this check.
        if (std::string(c.what) == "nesting too deep" || std::string(c.what) == "self-linked list too long") {
            EXPECT_EQ(SYS_PACK_LIMIT_EXCEEDED, unpack_bytes(c.bytes, c.instruction, c.protocol)) << c.what;
        }
    }
}

// A native keyword list of n empty keywords and values: two bytes of input
// per pair, two texts of one byte each and two pointers in memory.
std::string empty_keywords(int n) {
    // Example: n = 3 gives the 4-byte count, then for each of the two arrays a marker byte and
    // three NULs, 12 bytes in all.
    std::string bytes = be32(n);
    for (int array = 0; array < 2; ++array) {
        bytes += '\x01' + std::string(static_cast<size_t>(n), '\0');
    }
    return bytes;
}

// Each text costs the allocator a block of at least 32 bytes: counted by
// their lengths alone, 100000 pairs would pass for under 2 MiB, while the
// process really gives them 8 MB.
TEST(PackBadInput, BudgetCountsWhatTheAllocatorTakes) {
    // 100000 pairs make about 200 KB of input but 200000 separate texts once unpacked.
    const std::string list = empty_keywords(100000);
    {
        // A 4 MiB budget is below what the allocator really uses, so the unpack must fail with the
        // limit code.
        tevra::pack::scoped_unpack_limit limit(4u << 20);
        EXPECT_EQ(SYS_PACK_LIMIT_EXCEEDED, unpack_bytes(list, "KeyValPair_PI", NATIVE_PROT));
    }
    {
        // A 12 MiB budget covers the roughly 8 MB the allocator takes, so the same input unpacks.
        tevra::pack::scoped_unpack_limit limit(12u << 20);
        EXPECT_EQ(0, unpack_bytes(list, "KeyValPair_PI", NATIVE_PROT));
    }
    // Once the scoped limit has been destroyed, the same list unpacks again under the default
    // budget.
    EXPECT_EQ(0, unpack_bytes(list, "KeyValPair_PI", NATIVE_PROT)) << "the limit ends with its scope";
}

TEST(PackBadInput, NullArguments) {
    void* out = nullptr;
    bytesBuf_t* packed = nullptr;
    // A null input buffer and a null structure are refused with negative codes.
    EXPECT_LT(unpack_struct(nullptr, &out, "INT_PI", GrixPackTable, NATIVE_PROT, nullptr), 0);
    EXPECT_LT(pack_struct(nullptr, &packed, "INT_PI", GrixPackTable, 0, NATIVE_PROT, nullptr), 0);
    int v = 1;
    // An instruction name that is not in the table gets its own code,
    // SYS_PACK_UNKNOWN_INSTRUCTION.
    EXPECT_EQ(SYS_PACK_UNKNOWN_INSTRUCTION,
              pack_struct(&v, &packed, "Missing_PI", GrixPackTable, 0, NATIVE_PROT, nullptr));
    // Freeing a null structure has to return without touching memory.
    freePackedStruct(nullptr, "INT_PI", GrixPackTable);
}

// Faulty instruction texts are refused when first used, whatever the data.
TEST(PackBadInstruction, FormatErrors) {
    // Each entry breaks one rule of the instruction language, and the table ends with the
    // PACK_TABLE_END_PI sentinel the loop stops at.
    const packInstruct_t table[] = {
        {"NoName_PI", "int;", nullptr},
        {"BadSize_PI", "str s[NO_SUCH_LEN];", nullptr},
        {"Unknown_PI", "struct Nowhere_PI;", nullptr},
        {"Inline_PI", "int a; struct Inline_PI;", nullptr},
        {"Unterminated_PI", "int a; int b", nullptr},
        {"BadType_PI", "long a;", nullptr},
        {"Empty_PI", "", nullptr},
        {"Dup_PI", "int a; int a;", nullptr},
        {"NoTypeField_PI", "?kind *value;", nullptr},
        {"Textual_PI", "int a; str s;", nullptr},
        {"NoCount_PI", "str *list[missing];", nullptr},
        {PACK_TABLE_END_PI, nullptr, nullptr},
    };
    // Sixteen zero bytes serve as data for every instruction; since they are zero, any pointer
    // field read from them is null.
    int v[4] = {};
    // The loop stops at the sentinel row, whose name is PACK_TABLE_END_PI.
    for (const packInstruct_t* r = table; std::string(r->name) != PACK_TABLE_END_PI; ++r) {
        bytesBuf_t* packed = nullptr;
        int status = pack_struct(v, &packed, r->name, table, 0, NATIVE_PROT, nullptr);
        // NoCount_PI names a count field that does not exist, yet its list pointer is null in the
        // zeroed data, so packing is expected to succeed and the buffer is freed.
        if (std::string(r->name) == "NoCount_PI") {
            EXPECT_EQ(0, status) << "a null list needs no count";
            freeBBuf(packed);
            continue;
        }
        EXPECT_LT(status, 0) << r->name;
        // A refused instruction must not leave an output buffer behind.
        EXPECT_EQ(nullptr, packed);
    }
}

} // namespace
