// Key-value strings, the three record parsers and "%"-separated input lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <tevra/error_codes.h>
#include <tevra/ms_param_util.h>

namespace {

using pair_list = std::vector<std::pair<std::string, std::string>>;

pair_list read_pairs(const char* text)
{
    parsedMsKeyValStr_t cursor;
    EXPECT_EQ(initParsedMsKeyValStr(text, &cursor), 0);
    pair_list pairs;
    // The loop stops at the first nonzero status. That status marks the end of the entries or a
    // "null" entry.
    while (getNextKeyValFromMsKeyValStr(&cursor) == 0) {
        // kwPtr is null for an entry without "=". The rows expect "b=" to give an empty value, so
        // valPtr is read as text for every entry returned with status 0.
        pairs.emplace_back(cursor.kwPtr ? cursor.kwPtr : "<none>", cursor.valPtr);
    }
    clearParsedMsKeyValStr(&cursor);
    return pairs;
}

TEST(MsKeyValStr, SplitsEntriesIntoKeysAndValues)
{
    struct row {
        const char* text;
        pair_list pairs;
    };
    // Entries are split on "++++". "b=" gives key b with an empty value. "c" has no "=" and so has
    // no key. "null" and "" give no entries at all. A "null" entry ends the walk, so "b=2" after
    // it is never reached. Only the first "=" splits an entry, so "x=y=z" keeps "y=z" as its
    // value.
    const row rows[] = {
        {"a=1++++b=++++c", {{"a", "1"}, {"b", ""}, {"<none>", "c"}}},
        {"null", {}},
        {"", {}},
        {"a=1++++null++++b=2", {{"a", "1"}}},
        {"x=y=z", {{"x", "y=z"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(read_pairs(r.text), r.pairs);
    }
    // All three cursor calls refuse a null argument with the same status.
    EXPECT_EQ(initParsedMsKeyValStr(nullptr, nullptr), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(getNextKeyValFromMsKeyValStr(nullptr), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(clearParsedMsKeyValStr(nullptr), SYS_INTERNAL_NULL_INPUT_ERR);
}

// Wraps an owned std::string as a STR_MS_T parameter. inOutStruct points into this object's own
// text, so the wrapper must outlive every use of param. It must not be copied either, because a
// copy's param would still point into the source's buffer.
struct str_param {
    std::string text;
    msParam_t param{};
    explicit str_param(std::string t) : text(std::move(t))
    {
        // The type field is a plain char*, so the constant type name needs a const_cast.
        param.type = const_cast<char*>(STR_MS_T);
        param.inOutStruct = text.data();
    }
};

TEST(MsKeyValStr, DataObjectRecordTakesFieldsAndConditions)
{
    // Record fields and condition keywords share one string. forceFlag and unreg carry empty
    // values.
    str_param in("objPath=/z/home/u/f++++openFlags=O_WRONLYO_CREATO_TRUNC++++createMode=420++++dataSize=0x10"
                 "++++numThreads=4++++forceFlag=++++unreg=");
    dataObjInp_t record{};
    ASSERT_EQ(parseMsKeyValStrForDataObjInp(&in.param, &record, nullptr, ALL_KEYWORD_FLAGS, nullptr), 0);
    EXPECT_STREQ(record.objPath, "/z/home/u/f");
    // The three open flags are written with no separator and all of them are read. The expected
    // sum 0x241 assumes the flag values 1, 0x40 and 0x200.
    EXPECT_EQ(record.openFlags, 1 + 0x40 + 0x200);
    EXPECT_EQ(record.createMode, 420);
    // The hex text "0x10" is read as 16.
    EXPECT_EQ(record.dataSize, 16);
    EXPECT_EQ(record.numThreads, 4);
    // The text names no oprType key, yet 26 is expected, so the parser sets this field on its own.
    EXPECT_EQ(record.oprType, 26);
    EXPECT_NE(getValByKey(&record.condInput, FORCE_FLAG_KW), nullptr);
    // The parser adds entries to condInput, and the caller must clear them.
    clearKeyVal(&record.condInput);
}

TEST(MsKeyValStr, RecordParsersRefuseWhatDoesNotFit)
{
    // This path is ten characters longer than MAX_NAME_LEN, so it cannot fit the objPath field.
    const std::string long_path(MAX_NAME_LEN + 10, 'p');
    struct row {
        std::string text;
        const char* hint;
        int flags;
        int status;
        const char* bad_keyword;
    };
    // Each row names a way the parser refuses input. An unknown key is reported through the
    // bad-keyword output. CREATE_MODE_FLAG alone does not allow objPath. Bare text with no hint
    // has no keyword, but a hint of "objPath" or KEY_WORD_KW turns it into that field or into a
    // condition keyword. An overlong path fails on length. An overflowing number, a word and a
    // negative size fail on type.
    const row rows[] = {
        {"noSuchKey=1", nullptr, ALL_KEYWORD_FLAGS, BAD_KEYWORD_KW, "noSuchKey"},
        {"objPath=/a", nullptr, CREATE_MODE_FLAG, BAD_KEYWORD_KW, "objPath"},
        {"/z/home/u/f", nullptr, ALL_KEYWORD_FLAGS, NO_KEY_WD_IN_MS_INP_STR, nullptr},
        {"/z/home/u/f", "objPath", ALL_KEYWORD_FLAGS, 0, nullptr},
        {"forceFlag", KEY_WORD_KW, ALL_KEYWORD_FLAGS, 0, nullptr},
        {"objPath=" + long_path, nullptr, ALL_KEYWORD_FLAGS, USER_STRLEN_TOOLONG, nullptr},
        {"createMode=99999999999", nullptr, ALL_KEYWORD_FLAGS, USER_PARAM_TYPE_ERR, nullptr},
        {"numThreads=four", nullptr, ALL_KEYWORD_FLAGS, USER_PARAM_TYPE_ERR, nullptr},
        {"dataSize=-1", nullptr, ALL_KEYWORD_FLAGS, USER_PARAM_TYPE_ERR, nullptr},
    };
    for (const row& r : rows) {
        // The trace is cut to 40 characters so the long-path row stays readable.
        SCOPED_TRACE(r.text.substr(0, 40));
        str_param in(r.text);
        dataObjInp_t record{};
        // On a refused keyword, bad receives a heap copy of it. It is freed below, and freeing a
        // pointer that stayed null does nothing.
        char* bad = nullptr;
        EXPECT_EQ(parseMsKeyValStrForDataObjInp(&in.param, &record, r.hint, r.flags, &bad), r.status);
        if (r.bad_keyword) {
            ASSERT_NE(bad, nullptr);
            EXPECT_STREQ(bad, r.bad_keyword);
        }
        std::free(bad);
        // The record is cleared after every row, failing ones included, because conditions may
        // have been added before the refusal.
        clearKeyVal(&record.condInput);
    }
    dataObjInp_t record{};
    // An INT_MS_T parameter with a null value is refused on its type alone. Only string parameters
    // are parsed.
    msParam_t number{nullptr, const_cast<char*>(INT_MS_T), nullptr, nullptr};
    EXPECT_EQ(parseMsKeyValStrForDataObjInp(&number, &record, nullptr, ALL_KEYWORD_FLAGS, nullptr),
              USER_PARAM_TYPE_ERR);
    EXPECT_EQ(parseMsKeyValStrForDataObjInp(nullptr, &record, nullptr, ALL_KEYWORD_FLAGS, nullptr),
              SYS_INTERNAL_NULL_INPUT_ERR);
}

TEST(MsKeyValStr, CollectionAndStructuredFileRecords)
{
    str_param coll("collName=/z/home/u/c++++flags=3++++oprType=7++++forceFlag=");
    collInp_t collection{};
    ASSERT_EQ(parseMsKeyValStrForCollInp(&coll.param, &collection, nullptr, ALL_KEYWORD_FLAGS, nullptr), 0);
    EXPECT_STREQ(collection.collName, "/z/home/u/c");
    EXPECT_EQ(collection.flags, 3);
    EXPECT_EQ(collection.oprType, 7);
    clearKeyVal(&collection.condInput);

    str_param file("objPath=/z/b.tar++++collection=/z/out++++flags=1");
    structFileExtAndRegInp_t structured{};
    ASSERT_EQ(parseMsKeyValStrForStructFileExtAndRegInp(&file.param, &structured, nullptr, ALL_KEYWORD_FLAGS,
                                                        nullptr),
              0);
    EXPECT_STREQ(structured.objPath, "/z/b.tar");
    EXPECT_STREQ(structured.collection, "/z/out");
    EXPECT_EQ(structured.flags, 1);
    // The check functions map a keyword to its flag. objPath is no collection keyword. For a data
    // object it returns OBJ_PATH_FLAG itself.
    EXPECT_EQ(chkCollInpKw("objPath", ALL_KEYWORD_FLAGS), BAD_KEYWORD_KW);
    EXPECT_EQ(chkStructFileExtAndRegInpKw(nullptr, ALL_KEYWORD_FLAGS), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(chkDataObjInpKw("objPath", ALL_KEYWORD_FLAGS), OBJ_PATH_FLAG);
}

TEST(MsKeyValStr, AddKeyValAppendsEntries)
{
    str_param key("k");
    str_param value("v");
    str_param null_text("null");
    msParam_t out{};
    // out starts zeroed, and the first call produces "++++k=v". Every entry, including the first,
    // is prefixed with "++++".
    ASSERT_EQ(addKeyValToMspStr(&key.param, &value.param, &out), 0);
    // A null key appends the bare value, "++++v".
    ASSERT_EQ(addKeyValToMspStr(nullptr, &value.param, &out), 0);
    // A key and a value that both read "null" append nothing.
    ASSERT_EQ(addKeyValToMspStr(&null_text.param, &null_text.param, &out), 0);
    EXPECT_STREQ(static_cast<const char*>(out.inOutStruct), "++++k=v++++v");
    EXPECT_EQ(addKeyValToMspStr(nullptr, nullptr, &out), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(addKeyValToMspStr(&key.param, nullptr, nullptr), SYS_INTERNAL_NULL_INPUT_ERR);
    // Passing 1 also releases the text the calls built.
    clearMsParam(&out, 1);
}

TEST(MsParamInputList, PercentSeparatedEntriesBecomeStringParameters)
{
    msParamArray_t array{};
    // Entries are split on "%" and each one reads "label=value". The backslash in "\x=y" is
    // dropped and the text after the first "=" is kept, which gives "x=y". "broken" has no "=" and
    // is skipped, so only three parameters result.
    ASSERT_EQ(parseMsParamFromIRFile(&array, "*a=1%*b=\\x=y%broken%*c="), 0);
    ASSERT_EQ(array.len, 3);
    EXPECT_STREQ(static_cast<const char*>(getMspInOutStructByLabel(&array, "*a")), "1");
    EXPECT_STREQ(static_cast<const char*>(getMspInOutStructByLabel(&array, "*b")), "x=y");
    EXPECT_STREQ(static_cast<const char*>(getMspInOutStructByLabel(&array, "*c")), "");
    // "null" and a null text are both accepted and add nothing.
    EXPECT_EQ(parseMsParamFromIRFile(&array, "null"), 0);
    EXPECT_EQ(parseMsParamFromIRFile(&array, nullptr), 0);
    // Giving the existing label "*a" a different text is refused, and the array keeps its three
    // entries.
    EXPECT_EQ(parseMsParamFromIRFile(&array, "*a=2"), USER_PARAM_LABEL_ERR);
    EXPECT_EQ(array.len, 3);
    clearMsParamArray(&array, 1);
}

} // namespace
