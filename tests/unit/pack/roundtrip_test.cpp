// Every instruction of both tables packs and unpacks to an equal structure
// in both protocols, and packing the result again gives the same bytes.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tevra/api_structs.h>
#include <tevra/condition_keywords.h>
#include <tevra/pack.h>
#include <tevra/pack_table.hpp>

#include "runtime/pack/instruction.hpp"
#include "runtime/pack/walk.hpp"
#include "sample_values.hpp"

namespace {

using tevra::pack::instruction;

// Collects every name in GrixPackTable up to its end marker, then every key of the API table. A
// name present in both is not removed, so it is tested twice.
std::vector<std::string> all_instruction_names() {
    std::vector<std::string> names;
    for (const packInstruct_t* r = GrixPackTable; std::string(r->name) != PACK_TABLE_END_PI; ++r) {
        names.push_back(r->name);
    }
    for (const auto& [name, entry] : tevra::get_pack_table()) {
        names.push_back(name);
    }
    return names;
}

// A standalone SqlResult_PI has no row count (it lives in GenQueryOut_PI);
// its values travel only inside a GenQueryOut_PI.
void drop_values_without_row_count(const std::string& name, void* sample) {
    // The value buffer is freed and set to null, so the sample holds no value array.
    // Round-tripping such an array without a row count could not reproduce it.
    if (name == "SqlResult_PI") {
        auto* r = static_cast<sqlResult_t*>(sample);
        std::free(r->value);
        r->value = nullptr;
    }
}

// Each name is tried in both protocols with five variants. Because type-name fields take
// kRunTimeTypes[variant % 5], five variants give every typed pointer each of the five run-time
// types once.
TEST(PackRoundTrip, EveryInstructionInBothProtocols) {
    for (const std::string& name : all_instruction_names()) {
        const instruction* inst = nullptr;
        // find_instruction turns the name into the parsed instruction that make_sample and compare
        // walk. A nonzero result means the name does not parse.
        ASSERT_EQ(0, tevra::pack::find_instruction(name.c_str(), GrixPackTable, &inst)) << name;
        for (TevraProtocol protocol : {NATIVE_PROT, XML_PROT}) {
            for (int variant = 0; variant < 5; ++variant) {
                SCOPED_TRACE(name + (protocol == XML_PROT ? " xml" : " native") + " variant " +
                             std::to_string(variant));
                void* sample = tevra::pack::testing::make_sample(*inst, variant);
                drop_values_without_row_count(name, sample);
                bytesBuf_t* packed = nullptr;
                ASSERT_EQ(0, pack_struct(sample, &packed, name.c_str(), GrixPackTable, 0, protocol, nullptr));
                void* out = nullptr;
                ASSERT_EQ(0, unpack_struct(packed, &out, name.c_str(), GrixPackTable, protocol, nullptr));
                // compare returns an empty string when the structures match, otherwise the dotted
                // path of the first field that differs.
                EXPECT_EQ("", tevra::pack::testing::compare(*inst, sample, out));
                bytesBuf_t* again = nullptr;
                ASSERT_EQ(0, pack_struct(out, &again, name.c_str(), GrixPackTable, 0, protocol, nullptr));
                // Repacking the unpacked structure must give the same bytes, so unpacking loses
                // nothing that packing writes. The length is asserted first, so memcmp only runs
                // when both buffers have packed->len bytes.
                ASSERT_EQ(packed->len, again->len);
                EXPECT_EQ(0, std::memcmp(packed->buf, again->buf, static_cast<size_t>(packed->len)));
                freeBBuf(again);
                freeBBuf(packed);
                // Both the sample built with malloc/calloc and the unpacked result are released
                // through freePackedStruct with the same instruction.
                freePackedStruct(out, name.c_str(), GrixPackTable);
                freePackedStruct(sample, name.c_str(), GrixPackTable);
            }
        }
    }
}

// Null pointers come back null, and two adjacent pointers of one type keep
// their places when only the second is set.
TEST(PackRoundTrip, NullPointersKeepTheirPlaces) {
    for (TevraProtocol protocol : {NATIVE_PROT, XML_PROT}) {
        // dest and in are value-initialised, so specColl, srcDataObjInfo and condInput start null
        // or zero. Only destDataObjInfo is set.
        dataObjInfo_t dest{};
        std::strcpy(dest.objPath, "/zone/home/u/dest");
        regReplica_t in{};
        in.destDataObjInfo = &dest;
        bytesBuf_t* packed = nullptr;
        ASSERT_EQ(0, pack_struct(&in, &packed, "RegReplica_PI", GrixPackTable, 0, protocol, nullptr));
        void* out = nullptr;
        ASSERT_EQ(0, unpack_struct(packed, &out, "RegReplica_PI", GrixPackTable, protocol, nullptr));
        auto* r = static_cast<regReplica_t*>(out);
        // The unset first pointer must not take the second pointer's data. The set pointer must
        // not move into the first slot.
        EXPECT_EQ(nullptr, r->srcDataObjInfo);
        ASSERT_NE(nullptr, r->destDataObjInfo);
        EXPECT_STREQ("/zone/home/u/dest", r->destDataObjInfo->objPath);
        EXPECT_EQ(nullptr, r->destDataObjInfo->specColl);
        EXPECT_EQ(0, r->condInput.len);
        freeBBuf(packed);
        freePackedStruct(out, "RegReplica_PI", GrixPackTable);
    }
}

TEST(PackRoundTrip, XmlFormIsReadable) {
    keyValPair_t kv{};
    // keyWord and value are arrays of non-const char*, so the texts are held in writable char
    // arrays rather than string literals.
    char k0[] = FORCE_FLAG_KW;
    char v0[] = "";
    char k1[] = RESC_NAME_KW;
    char v1[] = "a<b&c";
    char* keys[] = {k0, k1};
    char* values[] = {v0, v1};
    kv.len = 2;
    kv.keyWord = keys;
    kv.value = values;
    bytesBuf_t* packed = nullptr;
    ASSERT_EQ(0, pack_struct(&kv, &packed, "KeyValPair_PI", GrixPackTable, 0, XML_PROT, nullptr));
    std::string xml(static_cast<char*>(packed->buf), static_cast<size_t>(packed->len));
    // All keys come before all values, after the ssLen count. An empty value gives an empty
    // element, and '<' and '&' are written as entities.
    EXPECT_EQ("<KeyValPair_PI>\n<ssLen>2</ssLen>\n<keyWord>forceFlag</keyWord>\n<keyWord>rescName</keyWord>\n"
              "<svalue></svalue>\n<svalue>a&lt;b&amp;c</svalue>\n</KeyValPair_PI>\n",
              xml);
    freeBBuf(packed);
}

TEST(PackRoundTrip, StringParameterIsTheTextItself) {
    for (TevraProtocol protocol : {NATIVE_PROT, XML_PROT}) {
        const char* text = "hello 'world'";
        bytesBuf_t* packed = nullptr;
        // For STR_PI the parameter is the char pointer itself, not a structure holding one.
        // Unpacking returns a newly allocated string.
        ASSERT_EQ(0, pack_struct(text, &packed, "STR_PI", GrixPackTable, 0, protocol, nullptr));
        void* out = nullptr;
        ASSERT_EQ(0, unpack_struct(packed, &out, "STR_PI", GrixPackTable, protocol, nullptr));
        EXPECT_STREQ(text, static_cast<char*>(out));
        freeBBuf(packed);
        freePackedStruct(out, "STR_PI", GrixPackTable);
    }
}

// In-memory data that cannot be packed faithfully is refused.
TEST(PackRoundTrip, UnpackableMemoryIsRefused) {
    msgHeader_t header{};
    std::memset(header.type, 'x', sizeof header.type); // no terminator
    bytesBuf_t* packed = nullptr;
    // A fixed-size string with no terminator is refused with SYS_INVALID_INPUT_PARAM, and the
    // output pointer is left null.
    EXPECT_EQ(SYS_INVALID_INPUT_PARAM, pack_struct(&header, &packed, "MsgHeader_PI", GrixPackTable, 0, XML_PROT, nullptr));
    EXPECT_EQ(nullptr, packed);

    keyValPair_t kv{};
    // A null key with a nonzero length is refused. So is a negative length, checked next with the
    // same, still null, output pointer.
    char* keys[] = {nullptr};
    char* values[] = {nullptr};
    kv.len = 1;
    kv.keyWord = keys;
    kv.value = values;
    EXPECT_EQ(SYS_INVALID_INPUT_PARAM, pack_struct(&kv, &packed, "KeyValPair_PI", GrixPackTable, 0, NATIVE_PROT, nullptr));
    kv.len = -1;
    EXPECT_EQ(SYS_INVALID_INPUT_PARAM, pack_struct(&kv, &packed, "KeyValPair_PI", GrixPackTable, 0, NATIVE_PROT, nullptr));
}

} // namespace
