// Key-value lists, byte buffers and generic-query records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/bytes_buf.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/gen_query.h>
#include <tevra/key_value.h>

namespace {

// Frees the list at the end of a test, whatever the test did to it.
struct key_value_list {
    keyValPair_t list{};
    ~key_value_list() { clearKeyVal(&list); }
};

TEST(KeyValueList, AddGetAndReplace) {
    key_value_list kv;
    // A flag keyword with an empty value yields a non-null "", which callers tell apart from the
    // nullptr an absent key gives.
    ASSERT_EQ(addKeyVal(&kv.list, FORCE_FLAG_KW, ""), 0);
    ASSERT_EQ(addKeyVal(&kv.list, DEST_RESC_NAME_KW, "demoResc"), 0);
    EXPECT_EQ(kv.list.len, 2);
    ASSERT_NE(getValByKey(&kv.list, FORCE_FLAG_KW), nullptr);
    EXPECT_STREQ(getValByKey(&kv.list, FORCE_FLAG_KW), "");
    EXPECT_STREQ(getValByKey(&kv.list, DEST_RESC_NAME_KW), "demoResc");
    EXPECT_EQ(getValByKey(&kv.list, "absent"), nullptr);

    // Setting an existing key replaces its value instead of adding a pair.
    ASSERT_EQ(addKeyVal(&kv.list, DEST_RESC_NAME_KW, "otherResc"), 0);
    // Adding a key that is already present replaced its value, so the count stays at two.
    EXPECT_EQ(kv.list.len, 2);
    EXPECT_STREQ(getValByKey(&kv.list, DEST_RESC_NAME_KW), "otherResc");
}

TEST(KeyValueList, NullValueIsStoredAsFlag) {
    key_value_list kv;
    // A null value is stored as "", so the key still reads as present.
    ASSERT_EQ(addKeyVal(&kv.list, ALL_KW, nullptr), 0);
    ASSERT_NE(getValByKey(&kv.list, ALL_KW), nullptr);
    EXPECT_STREQ(getValByKey(&kv.list, ALL_KW), "");
}

TEST(KeyValueList, RemoveKeepsOrderOfOthers) {
    key_value_list kv;
    for (const char* key : {"a", "b", "c"}) {
        ASSERT_EQ(addKeyVal(&kv.list, key, key), 0);
    }
    // Removing the middle key shifts later pairs down, keeping a before c.
    EXPECT_EQ(rmKeyVal(&kv.list, "b"), 0);
    ASSERT_EQ(kv.list.len, 2);
    EXPECT_STREQ(kv.list.keyWord[0], "a");
    EXPECT_STREQ(kv.list.keyWord[1], "c");
    EXPECT_EQ(getValByKey(&kv.list, "b"), nullptr);

    // Removing an absent key succeeds and changes nothing.
    EXPECT_EQ(rmKeyVal(&kv.list, "absent"), 0);
    EXPECT_EQ(kv.list.len, 2);

    EXPECT_EQ(rmKeyVal(&kv.list, "a"), 0);
    EXPECT_EQ(rmKeyVal(&kv.list, "c"), 0);
    EXPECT_EQ(kv.list.len, 0);
    // An emptied list can be used again.
    EXPECT_EQ(addKeyVal(&kv.list, "d", "4"), 0);
    // A list emptied by removals takes new pairs again.
    EXPECT_STREQ(getValByKey(&kv.list, "d"), "4");
}

TEST(KeyValueList, ClearLeavesEmptyList) {
    key_value_list kv;
    ASSERT_EQ(addKeyVal(&kv.list, "a", "1"), 0);
    EXPECT_EQ(clearKeyVal(&kv.list), 0);
    EXPECT_EQ(kv.list.len, 0);
    // Clearing frees both arrays and nulls their pointers, so clearing again is a harmless no-op.
    EXPECT_EQ(kv.list.keyWord, nullptr);
    EXPECT_EQ(kv.list.value, nullptr);
    EXPECT_EQ(clearKeyVal(&kv.list), 0);
}

TEST(KeyValueList, ExtendsListAllocatedElsewhere) {
    // A list built by the unpacking step has arrays of exactly len entries.
    key_value_list kv;
    // These arrays hold exactly one entry, so addKeyVal must reallocate rather than assume spare
    // room; 1 + 25 pairs gives 26.
    kv.list.len = 1;
    kv.list.keyWord = static_cast<char**>(std::malloc(sizeof(char*)));
    kv.list.value = static_cast<char**>(std::malloc(sizeof(char*)));
    kv.list.keyWord[0] = strdup("a");
    kv.list.value[0] = strdup("1");
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(addKeyVal(&kv.list, ("k" + std::to_string(i)).c_str(), "v"), 0);
    }
    EXPECT_EQ(kv.list.len, 26);
    EXPECT_STREQ(getValByKey(&kv.list, "a"), "1");
    EXPECT_STREQ(getValByKey(&kv.list, "k24"), "v");
}

TEST(KeyValueList, ReplaceCopiesDeeplyAndReplacesTarget) {
    key_value_list from;
    key_value_list to;
    ASSERT_EQ(addKeyVal(&from.list, "a", "1"), 0);
    ASSERT_EQ(addKeyVal(&from.list, "b", ""), 0);
    ASSERT_EQ(addKeyVal(&to.list, "old", "x"), 0);

    ASSERT_EQ(replKeyVal(&from.list, &to.list), 0);
    EXPECT_EQ(to.list.len, 2);
    // replKeyVal drops every pair the target held before copying the source, so "old" is gone and
    // len is 2.
    EXPECT_EQ(getValByKey(&to.list, "old"), nullptr);
    EXPECT_STREQ(getValByKey(&to.list, "a"), "1");

    // The copy owns its texts.
    ASSERT_EQ(addKeyVal(&from.list, "a", "changed"), 0);
    // Changing the source after the copy leaves the target's value as "1".
    EXPECT_STREQ(getValByKey(&to.list, "a"), "1");

    // Copying a list onto itself succeeds and keeps its two pairs.
    EXPECT_EQ(replKeyVal(&from.list, &from.list), 0);
    EXPECT_EQ(from.list.len, 2);
}

TEST(KeyValueList, NullArguments) {
    key_value_list kv;
    EXPECT_EQ(addKeyVal(nullptr, "a", "b"), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(addKeyVal(&kv.list, nullptr, "b"), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(getValByKey(nullptr, "a"), nullptr);
    EXPECT_EQ(getValByKey(&kv.list, nullptr), nullptr);
    EXPECT_EQ(rmKeyVal(nullptr, "a"), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(replKeyVal(nullptr, &kv.list), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(replKeyVal(&kv.list, nullptr), SYS_INTERNAL_NULL_INPUT_ERR);
    // Unlike the other calls, clearKeyVal treats a null list as nothing to do and returns 0.
    EXPECT_EQ(clearKeyVal(nullptr), 0);
}

TEST(BytesBuf, ClearZeroesAndFreeReleasesRecord) {
    // The record is built as {len, buf}; clearing frees the buffer and zeroes both fields, and
    // repeating it or passing null is accepted.
    bytesBuf_t buf{16, std::malloc(16)};
    EXPECT_EQ(clearBBuf(&buf), 0);
    EXPECT_EQ(buf.len, 0);
    EXPECT_EQ(buf.buf, nullptr);
    EXPECT_EQ(clearBBuf(&buf), 0);
    EXPECT_EQ(clearBBuf(nullptr), 0);

    // freeBBuf takes a heap record with its buffer, hence calloc, and accepts null.
    auto* heap = static_cast<bytesBuf_t*>(std::calloc(1, sizeof(bytesBuf_t)));
    heap->len = 8;
    heap->buf = std::malloc(8);
    EXPECT_EQ(freeBBuf(heap), 0);
    EXPECT_EQ(freeBBuf(nullptr), 0);
}

TEST(GenQuery, BuildAndClearInput) {
    genQueryInp_t inp{};
    // Each call appends one index and integer pair, kept in call order.
    ASSERT_EQ(addInxIval(&inp.selectInp, 501, 1), 0);
    ASSERT_EQ(addInxIval(&inp.selectInp, 403, 0), 0);
    // addInxVal pairs an index with a condition text.
    ASSERT_EQ(addInxVal(&inp.sqlCondInp, 501, "='/zone/home'"), 0);
    ASSERT_EQ(addKeyVal(&inp.condInput, ZONE_KW, "z"), 0);

    ASSERT_EQ(inp.selectInp.len, 2);
    EXPECT_EQ(inp.selectInp.inx[1], 403);
    EXPECT_EQ(inp.selectInp.value[0], 1);
    ASSERT_EQ(inp.sqlCondInp.len, 1);
    EXPECT_EQ(inp.sqlCondInp.inx[0], 501);
    EXPECT_STREQ(inp.sqlCondInp.value[0], "='/zone/home'");

    // Clearing empties all three lists of the input and nulls their arrays.
    EXPECT_EQ(clearGenQueryInp(&inp), 0);
    EXPECT_EQ(inp.selectInp.len, 0);
    EXPECT_EQ(inp.selectInp.inx, nullptr);
    EXPECT_EQ(inp.sqlCondInp.len, 0);
    EXPECT_EQ(inp.sqlCondInp.value, nullptr);
    EXPECT_EQ(inp.condInput.len, 0);

    EXPECT_EQ(addInxIval(nullptr, 1, 1), SYS_INTERNAL_NULL_INPUT_ERR);
    // A null condition text is refused, not stored as empty.
    EXPECT_EQ(addInxVal(&inp.sqlCondInp, 1, nullptr), SYS_INTERNAL_NULL_INPUT_ERR);
}

TEST(GenQuery, ResultLookupAndFree) {
    // calloc zeroes the whole record, including the sqlResult entries not filled in below.
    auto* out = static_cast<genQueryOut_t*>(std::calloc(1, sizeof(genQueryOut_t)));
    out->rowCnt = 2;
    out->attriCnt = 2;
    out->sqlResult[0] = {501, 8, strdup("a\0\0\0\0\0\0\0b")};
    out->sqlResult[1] = {403, 4, strdup("xyz")};

    // The lookup scans the first attriCnt columns for a matching index and returns that column.
    sqlResult_t* column = getSqlResultByInx(out, 403);
    ASSERT_NE(column, nullptr);
    EXPECT_STREQ(column->value, "xyz");
    EXPECT_EQ(getSqlResultByInx(out, 999), nullptr);
    EXPECT_EQ(getSqlResultByInx(nullptr, 403), nullptr);

    // A count beyond the fixed array from a bad reply is not followed.
    const int real_count = out->attriCnt;
    // An attriCnt larger than the sqlResult array still finds nothing, since the scan stays inside
    // the array.
    out->attriCnt = 100000;
    EXPECT_EQ(getSqlResultByInx(out, 999), nullptr);
    // The real count is restored before freeing so only the two filled columns are released.
    out->attriCnt = real_count;

    // freeGenQueryOut takes the address of the pointer and nulls it, so a second call, or a null
    // address, is a no-op.
    EXPECT_EQ(freeGenQueryOut(&out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(freeGenQueryOut(&out), 0);
    EXPECT_EQ(freeGenQueryOut(nullptr), 0);
}

} // namespace
