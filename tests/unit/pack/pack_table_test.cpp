// The API pack table, its hash and its construction from records.
#include <string>

#include <gtest/gtest.h>

#include <tevra/pack.h>
#include <tevra/pack_table.hpp>

namespace {

// The table is one shared object: a second call to get_pack_table returns the same address, and
// the end marker is never stored as a key.
TEST(PackTable, HoldsExactlyTheApiInstructions) {
    const tevra::pack_entry_table& table = tevra::get_pack_table();
    EXPECT_EQ(84u, table.size());
    EXPECT_FALSE(table.has_entry(PACK_TABLE_END_PI));
    EXPECT_EQ(&table, &tevra::get_pack_table());
}

TEST(PackTable, DataObjInpTextIsExact) {
    auto it = tevra::get_pack_table().find("DataObjInp_PI");
    ASSERT_NE(it, tevra::get_pack_table().end());
    EXPECT_EQ("str objPath[MAX_NAME_LEN]; int createMode; int openFlags; double offset; double dataSize; "
              "int numThreads; int oprType; struct *SpecColl_PI; struct KeyValPair_PI;",
              it->second.packInstruct);
    // MiscSvrInfo_PIG is a plain C string, so it is compared by content with EXPECT_STREQ rather
    // than EXPECT_EQ, which would compare pointers.
    EXPECT_STREQ("int serverType; int serverBootTime; str relVersion[NAME_LEN]; str apiVersion[NAME_LEN]; "
                 "str grixZone[NAME_LEN];",
                 MiscSvrInfo_PIG);
}

// The expected value is the character codes folded by multiplying by 31: 97·31² + 98·31 + 99 =
// 96354. The empty string yields the starting value 0.
TEST(PackTable, HashMultipliesBy31) {
    tevra::tevra_string_hash hash;
    EXPECT_EQ(96354u, hash("abc"));
    EXPECT_EQ(96354u, hash(std::string("abc")));
    EXPECT_EQ(uint64_t{0xff}, hash("\xff")); // bytes taken unsigned
    EXPECT_EQ(0u, hash(""));
}

TEST(PackTable, BuiltFromRecordsUpToTheEndMarker) {
    // The record after the end marker is never read, because construction stops at
    // PACK_TABLE_END_PI. Only A_PI and B_PI end up in the table.
    const packInstruct_t records[] = {
        {"A_PI", "int a;", clearInStruct_noop},
        {"B_PI", "str b[NAME_LEN];", clearInStruct_noop},
        {PACK_TABLE_END_PI, nullptr, clearInStruct_noop},
        {"C_PI", "int c;", clearInStruct_noop},
    };
    tevra::pack_entry_table table(records);
    EXPECT_EQ(2u, table.size());
    EXPECT_EQ("str b[NAME_LEN];", table["B_PI"].packInstruct);
    EXPECT_FALSE(table.has_entry("C_PI"));
}

} // namespace
