// Conversions of parameters into request records, keywords and numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/error_codes.h>
#include <tevra/ms_param_util.h>

namespace {

// Builds a parameter labelled "p" with the given type and value and no buffer. The value is only
// pointed to, so it must outlive the parameter.
msParam_t param_of(const char* type, void* value)
{
    return msParam_t{const_cast<char*>("p"), const_cast<char*>(type), value, nullptr};
}

TEST(MsParamConvert, DataObjectInputFromEachAcceptedType)
{
    char path[] = "/z/home/u/a";
    char null_text[] = "null";
    // names supplies both parts, which join as "/z/home/u" + "/" + "b". half lacks the collection
    // name and is refused.
    keyValPair_t names{};
    addKeyVal(&names, COLL_NAME_KW, "/z/home/u");
    addKeyVal(&names, DATA_NAME_KW, "b");
    keyValPair_t half{};
    addKeyVal(&half, DATA_NAME_KW, "b");
    struct row {
        msParam_t param;
        int status;
        const char* path;
    };
    const row rows[] = {
        {param_of(STR_MS_T, path), 0, "/z/home/u/a"},
        {param_of(STR_MS_T, null_text), 0, ""},
        {param_of(KeyValPair_MS_T, &names), 0, "/z/home/u/b"},
        {param_of(KeyValPair_MS_T, &half), USER_PARAM_TYPE_ERR, nullptr},
        {param_of(INT_MS_T, path), USER_PARAM_TYPE_ERR, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path ? r.path : "failure");
        // A fresh cache per row. On success, out must point at it.
        dataObjInp_t cache{};
        dataObjInp_t* out = nullptr;
        msParam_t param = r.param;
        // The last argument 0 asks for no copy of a record-typed input.
        EXPECT_EQ(parseMspForDataObjInp(&param, &cache, &out, 0), r.status);
        if (r.path) {
            ASSERT_EQ(out, &cache);
            EXPECT_STREQ(out->objPath, r.path);
        }
    }
    clearKeyVal(&names);
    clearKeyVal(&half);

    dataObjInp_t record{};
    addKeyVal(&record.condInput, FORCE_FLAG_KW, "");
    msParam_t param = param_of(DataObjInp_MS_T, &record);
    dataObjInp_t* out = nullptr;
    // For a record with 0 and no cache, out points at the caller's record itself.
    ASSERT_EQ(parseMspForDataObjInp(&param, nullptr, &out, 0), 0);
    EXPECT_EQ(out, &record);
    dataObjInp_t cache{};
    // With 1 the record is copied into the cache. The condition list moves over, so the source's
    // len drops to 0.
    ASSERT_EQ(parseMspForDataObjInp(&param, &cache, &out, 1), 0);
    EXPECT_EQ(out, &cache);
    EXPECT_EQ(record.condInput.len, 0) << "the condition list passes to the copy";
    EXPECT_NE(getValByKey(&cache.condInput, FORCE_FLAG_KW), nullptr);
    clearKeyVal(&cache.condInput);
    // Asking for a copy while giving no cache is refused.
    EXPECT_EQ(parseMspForDataObjInp(&param, nullptr, &out, 1), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(parseMspForDataObjInp(nullptr, &cache, &out, 0), SYS_INTERNAL_NULL_INPUT_ERR);
}

TEST(MsParamConvert, TextsThatDoNotFitTheirFieldAreRefusedNotCut)
{
    // MAX_NAME_LEN + 1 characters leaves no room for the NUL in a MAX_NAME_LEN field. Each of the
    // three records refuses the text rather than cutting it.
    std::string long_text(MAX_NAME_LEN + 1, 'x');
    msParam_t param = param_of(STR_MS_T, long_text.data());
    dataObjInp_t data{};
    dataObjInp_t* data_out = nullptr;
    EXPECT_EQ(parseMspForDataObjInp(&param, &data, &data_out, 0), USER_STRLEN_TOOLONG);
    collInp_t coll{};
    collInp_t* coll_out = nullptr;
    EXPECT_EQ(parseMspForCollInp(&param, &coll, &coll_out, 0), USER_STRLEN_TOOLONG);
    dataObjCopyInp_t copy{};
    dataObjCopyInp_t* copy_out = nullptr;
    EXPECT_EQ(parseMspForDataObjCopyInp(&param, &copy, &copy_out), USER_STRLEN_TOOLONG);
    // LONG_NAME_LEN characters is one too many for the command field. After pop_back the text fits
    // exactly and is copied whole.
    std::string command(LONG_NAME_LEN, 'c');
    msParam_t command_param = param_of(STR_MS_T, command.data());
    execCmd_t exec{};
    execCmd_t* exec_out = nullptr;
    EXPECT_EQ(parseMspForExecCmdInp(&command_param, &exec, &exec_out), USER_STRLEN_TOOLONG);
    command.pop_back();
    command_param.inOutStruct = command.data();
    EXPECT_EQ(parseMspForExecCmdInp(&command_param, &exec, &exec_out), 0);
    EXPECT_EQ(std::strlen(exec_out->cmd), command.size());
}

TEST(MsParamConvert, CollectionAndCopyInputs)
{
    char name[] = "/z/home/u/c";
    msParam_t param = param_of(STR_MS_T, name);
    collInp_t* allocated = nullptr;
    // With no cache the function allocates the record, and the caller frees it with std::free.
    ASSERT_EQ(parseMspForCollInp(&param, nullptr, &allocated, 0), 0);
    EXPECT_STREQ(allocated->collName, name);
    std::free(allocated);

    dataObjInp_t source{};
    std::strcpy(source.objPath, "/z/home/u/src");
    source.dataSize = 9;
    addKeyVal(&source.condInput, REPL_NUM_KW, "1");
    msParam_t source_param = param_of(DataObjInp_MS_T, &source);
    dataObjCopyInp_t cache{};
    dataObjCopyInp_t* out = nullptr;
    // The data-object record fills srcDataObjInp with its path, size and conditions.
    ASSERT_EQ(parseMspForDataObjCopyInp(&source_param, &cache, &out), 0);
    EXPECT_STREQ(out->srcDataObjInp.objPath, "/z/home/u/src");
    EXPECT_EQ(out->srcDataObjInp.dataSize, 9);
    EXPECT_STREQ(getValByKey(&out->srcDataObjInp.condInput, REPL_NUM_KW), "1");
    clearKeyVal(&cache.srcDataObjInp.condInput);
    clearKeyVal(&source.condInput);
    int number = 1;
    msParam_t bad = param_of(INT_MS_T, &number);
    EXPECT_EQ(parseMspForDataObjCopyInp(&bad, &cache, &out), USER_PARAM_TYPE_ERR);
    EXPECT_EQ(parseMspForCollInp(&bad, nullptr, &allocated, 0), USER_PARAM_TYPE_ERR);
}

TEST(MsParamConvert, NumbersAreReadWithinTheirRange)
{
    char seven[] = "7";
    char negative[] = "-3";
    char null_text[] = "null";
    char huge[] = "99999999999";
    char word[] = "seven";
    int int_value = 12;
    long long fits = 40;
    long long too_wide = 1LL << 40;
    char letter = 'x';
    struct row {
        msParam_t param;
        int result;
    };
    // The result is either the number itself or a negative status. "-3" is accepted. "null" gives
    // SYS_NULL_INPUT. A value past int range fails, whether it comes as text or as a 2^40 double.
    // Char parameters are refused.
    const row rows[] = {
        {param_of(STR_MS_T, seven), 7},
        {param_of(STR_MS_T, negative), -3},
        {param_of(STR_MS_T, null_text), SYS_NULL_INPUT},
        {param_of(STR_MS_T, huge), USER_PARAM_TYPE_ERR},
        {param_of(STR_MS_T, word), USER_PARAM_TYPE_ERR},
        {param_of(INT_MS_T, &int_value), 12},
        {param_of(BUF_LEN_MS_T, &int_value), 12},
        {param_of(DOUBLE_MS_T, &fits), 40},
        {param_of(DOUBLE_MS_T, &too_wide), USER_PARAM_TYPE_ERR},
        {param_of(CHAR_MS_T, &letter), USER_PARAM_TYPE_ERR},
    };
    for (const row& r : rows) {
        msParam_t param = r.param;
        EXPECT_EQ(parseMspForPosInt(&param), r.result) << param.type;
    }
    EXPECT_EQ(parseMspForPosInt(nullptr), SYS_INTERNAL_NULL_INPUT_ERR);

    float f = 0;
    char real[] = "2.5";
    msParam_t real_param = param_of(STR_MS_T, real);
    // A float is read both from text and from an integer parameter. "null" gives SYS_NULL_INPUT.
    ASSERT_EQ(parseMspForFloat(&real_param, &f), 0);
    EXPECT_FLOAT_EQ(f, 2.5f);
    msParam_t int_param = param_of(INT_MS_T, &int_value);
    ASSERT_EQ(parseMspForFloat(&int_param, &f), 0);
    EXPECT_FLOAT_EQ(f, 12.0f);
    msParam_t null_param = param_of(STR_MS_T, null_text);
    EXPECT_EQ(parseMspForFloat(&null_param, &f), SYS_NULL_INPUT);
    double d = 0;
    msParam_t wide = param_of(DOUBLE_MS_T, &too_wide);
    // A double parameter holding 2^40 converts exactly, while an integer parameter is refused
    // here.
    ASSERT_EQ(parseMspForDouble(&wide, &d), 0);
    EXPECT_EQ(d, static_cast<double>(1LL << 40));
    EXPECT_EQ(parseMspForDouble(&int_param, &d), USER_PARAM_TYPE_ERR);
}

TEST(MsParamConvert, StringsAndConditionKeywords)
{
    char text[] = "demoResc";
    char null_text[] = "null";
    char mount[] = "mountPoint";
    char collection[] = "collection";
    int number = 1;
    msParam_t str = param_of(STR_MS_T, text);
    msParam_t null_str = param_of(STR_MS_T, null_text);
    msParam_t integer = param_of(INT_MS_T, &number);
    EXPECT_STREQ(parseMspForStr(&str), "demoResc");
    // "null" text and non-string parameters both give null.
    EXPECT_EQ(parseMspForStr(&null_str), nullptr);
    EXPECT_EQ(parseMspForStr(&integer), nullptr);

    keyValPair_t conditions{};
    // The text is stored under the given keyword. A "null" text or a null parameter adds nothing
    // and still returns 0, so RESC_NAME_KW stays absent.
    EXPECT_EQ(parseMspForCondInp(&str, &conditions, DEST_RESC_NAME_KW), 0);
    EXPECT_EQ(parseMspForCondInp(&null_str, &conditions, RESC_NAME_KW), 0);
    EXPECT_EQ(parseMspForCondInp(nullptr, &conditions, RESC_NAME_KW), 0);
    EXPECT_EQ(parseMspForCondInp(&integer, &conditions, RESC_NAME_KW), USER_PARAM_TYPE_ERR);
    // The text itself becomes a keyword with an empty value.
    EXPECT_EQ(parseMspForCondKw(&str, &conditions), 0);
    EXPECT_EQ(parseMspForCondKw(&integer, &conditions), USER_PARAM_TYPE_ERR);
    msParam_t mount_param = param_of(STR_MS_T, mount);
    msParam_t collection_param = param_of(STR_MS_T, collection);
    // "mountPoint" is stored as the COLLECTION_TYPE_KW value. "collection" sets COLLECTION_KW with
    // an empty value.
    EXPECT_EQ(parseMspForPhyPathReg(&mount_param, &conditions), 0);
    EXPECT_EQ(parseMspForPhyPathReg(&collection_param, &conditions), 0);
    EXPECT_STREQ(getValByKey(&conditions, DEST_RESC_NAME_KW), "demoResc");
    EXPECT_EQ(getValByKey(&conditions, RESC_NAME_KW), nullptr);
    EXPECT_STREQ(getValByKey(&conditions, "demoResc"), "");
    EXPECT_STREQ(getValByKey(&conditions, COLLECTION_TYPE_KW), "mountPoint");
    EXPECT_STREQ(getValByKey(&conditions, COLLECTION_KW), "");
    clearKeyVal(&conditions);
}

TEST(MsParamConvert, CommandOutputIsCopiedByItsLength)
{
    char bytes[] = {'o', 'k', '!'}; // not NUL-terminated, as a server may send it
    execCmdOut_t result{};
    // Only the first 2 of the 3 bytes are copied, and the copy is terminated, which gives "ok".
    result.stdoutBuf = {2, bytes};
    msParam_t param = param_of(ExecCmdOut_MS_T, &result);
    char* out = nullptr;
    ASSERT_EQ(getStdoutInExecCmdOut(&param, &out), 0);
    EXPECT_STREQ(out, "ok");
    std::free(out);
    // An empty stderr still yields an allocated empty string that must be freed.
    ASSERT_EQ(getStderrInExecCmdOut(&param, &out), 0);
    EXPECT_STREQ(out, "");
    std::free(out);
    msParam_t typeless = param_of(nullptr, &result);
    msParam_t wrong = param_of(STR_MS_T, bytes);
    msParam_t empty = param_of(ExecCmdOut_MS_T, nullptr);
    // A null parameter gives SYS_INVALID_INPUT_PARAM. A missing type or a missing value gives
    // SYS_INTERNAL_NULL_INPUT_ERR. A non-output type gives USER_PARAM_TYPE_ERR.
    EXPECT_EQ(getStdoutInExecCmdOut(nullptr, &out), SYS_INVALID_INPUT_PARAM);
    EXPECT_EQ(getStdoutInExecCmdOut(&typeless, &out), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(getStdoutInExecCmdOut(&wrong, &out), USER_PARAM_TYPE_ERR);
    EXPECT_EQ(getStdoutInExecCmdOut(&empty, &out), SYS_INTERNAL_NULL_INPUT_ERR);
}

} // namespace
