// The client API table: built-in descriptions, plug-in APIs and the packing
// instructions they name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/pack.h>

#include "core/src/api/api_descriptions.hpp"
#include "hello_api.h"
#include "scripted_peer.hpp"

namespace {

// Scans GrixPackTable linearly and stops at an entry with a null name or the PACK_TABLE_END_PI
// marker, so the marker itself never matches.
bool in_generic_table(const std::string& name)
{
    for (const packInstruct_t* r = GrixPackTable; r->name && std::strcmp(r->name, PACK_TABLE_END_PI) != 0; ++r) {
        if (name == r->name) {
            return true;
        }
    }
    return false;
}

// A name counts as known when it is in the generic table or in the table returned by
// get_pack_table.
bool resolvable(const std::string& name)
{
    return in_generic_table(name) || tevra::get_pack_table().has_entry(name);
}

class ApiTable : public ::testing::Test {
  protected:
    // Runs once before the suite, so every test sees tables that are already filled.
    static void SetUpTestSuite() { tevra::test::prepare_client_tables(); }
};

// A null instruction in a description must match an empty string in the table.
// find_api_description must return the very same description object, compared by address. Number 1
// must have no description.
TEST_F(ApiTable, EveryBuiltInDescriptionIsInTheClientTable)
{
    auto& table = tevra::get_client_api_table();
    for (const tevra::api_description& d : tevra::builtin_api_descriptions()) {
        SCOPED_TRACE(d.name);
        auto it = table.find(static_cast<uint64_t>(d.number));
        ASSERT_NE(table.end(), it);
        EXPECT_EQ(d.in_bs_flag, it->second->inBsFlag);
        EXPECT_EQ(d.out_bs_flag, it->second->outBsFlag);
        EXPECT_EQ(d.in_pack_instruction ? d.in_pack_instruction : "", it->second->inPackInstruct);
        EXPECT_EQ(d.out_pack_instruction ? d.out_pack_instruction : "", it->second->outPackInstruct);
        EXPECT_EQ(d.number, apiTableLookup(d.number));
        EXPECT_EQ(&d, tevra::find_api_description(d.number));
    }
    EXPECT_EQ(nullptr, tevra::find_api_description(1));
}

// Every non-empty input or output instruction of every API, built-in or plug-in, must resolve.
TEST_F(ApiTable, EveryNamedInstructionIsKnownToThePackingEngine)
{
    for (const auto& [number, entry] : tevra::get_client_api_table()) {
        SCOPED_TRACE(entry->name);
        for (const std::string& name : {entry->inPackInstruct, entry->outPackInstruct}) {
            if (!name.empty()) {
                EXPECT_TRUE(resolvable(name)) << name << " of API " << number;
            }
        }
    }
}

TEST_F(ApiTable, HelloPluginAddsItsApiAndInstructions)
{
    auto& table = tevra::get_client_api_table();
    auto it = table.find(HELLO_API_NUMBER);
    ASSERT_NE(table.end(), it);
    EXPECT_EQ(HELLO_INP_PI, it->second->inPackInstruct);
    EXPECT_EQ(HELLO_OUT_PI, it->second->outPackInstruct);
    ASSERT_TRUE(tevra::get_pack_table().has_entry(HELLO_OUT_PI));
    EXPECT_EQ(HELLO_OUT_PI_TEXT, tevra::get_pack_table()[HELLO_OUT_PI].packInstruct);
}

// 10.5 is exactly representable in binary, so an exact comparison is valid even after the value
// passes through the XML text form.
TEST_F(ApiTable, HelloOutputKeepsItsFloatingPointValueInBothProtocols)
{
    for (TevraProtocol protocol : {NATIVE_PROT, XML_PROT}) {
        helloOut_t out{};
        out._this = 42;
        std::snprintf(out._that, sizeof out._that, "hello, world.");
        out._other = 10.5;
        bytesBuf_t* packed = nullptr;
        ASSERT_EQ(0, pack_struct(&out, &packed, HELLO_OUT_PI, GrixPackTable, 0, protocol, nullptr));
        void* back = nullptr;
        ASSERT_EQ(0, unpack_struct(packed, &back, HELLO_OUT_PI, GrixPackTable, protocol, nullptr));
        const auto* copy = static_cast<helloOut_t*>(back);
        EXPECT_EQ(42, copy->_this);
        EXPECT_STREQ("hello, world.", copy->_that);
        EXPECT_EQ(10.5, copy->_other);
        freeBBuf(packed);
        free(back);
    }
}

// Four concurrent reloads must leave the table at its earlier size, so loading again adds no
// duplicate entries.
TEST_F(ApiTable, FillingAgainFromManyThreadsChangesNothing)
{
    const size_t before = tevra::get_client_api_table().size();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] { load_client_api_plugins(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(before, tevra::get_client_api_table().size());
}

// With false as its third argument, the filled table must hold exactly the built-in count and no
// hello API.
TEST_F(ApiTable, SeparateTableWithoutPluginsHoldsOnlyBuiltIns)
{
    tevra::api_entry_table table;
    tevra::pack_entry_table pack;
    EXPECT_TRUE(tevra::init_api_table(table, pack, false).ok());
    EXPECT_EQ(tevra::builtin_api_descriptions().size(), table.size());
    EXPECT_FALSE(table.has_entry(HELLO_API_NUMBER));
}

} // namespace
