// Parameter arrays: adding, label conflicts, growth, copies, trimming,
// printing and arrays that arrive from the wire.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/error_codes.h>
#include <tevra/ms_param_util.h>
#include <tevra/pack.h>

namespace {

// Clears the array with its contents when the test scope ends, so early ASSERT returns do not
// leak. It must not be copied, since both copies would clear the same parameters.
struct owned_array {
    msParamArray_t array{};
    ~owned_array() { clearMsParamArray(&array, 1); }
};

// Reads a parameter's value as text. This is only meaningful for STR_MS_T parameters.
const char* text_of(msParamArray_t* array, const char* label)
{
    return static_cast<const char*>(getMspInOutStructByLabel(array, label));
}

TEST(MsParamArray, AddingALabelTwiceKeepsOneWhenTheTextsAgreeAndRefusesOtherwise)
{
    struct row {
        const char* second_type;
        const char* second_text;
        int status;
    };
    // Adding the same label and the same text again succeeds without adding a second entry. A
    // different text, or an integer under that label, is refused.
    const row rows[] = {
        {STR_MS_T, "same", 0},
        {STR_MS_T, "other", USER_PARAM_LABEL_ERR},
        {INT_MS_T, nullptr, USER_PARAM_LABEL_ERR},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.second_text ? r.second_text : r.second_type);
        owned_array a;
        // Writable arrays are used because the value argument is not const.
        char first[] = "same";
        ASSERT_EQ(addMsParam(&a.array, "x", STR_MS_T, first, nullptr), 0);
        if (r.second_text) {
            // Sixteen bytes hold the longest second text, "other".
            char second[16];
            std::strcpy(second, r.second_text);
            EXPECT_EQ(addMsParam(&a.array, "x", r.second_type, second, nullptr), r.status);
        }
        else {
            EXPECT_EQ(addIntParamToArray(&a.array, "x", 7), r.status);
        }
        // In every row the array keeps a single entry, still holding the first text.
        EXPECT_EQ(a.array.len, 1);
        EXPECT_STREQ(text_of(&a.array, "x"), "same");
    }
}

TEST(MsParamArray, NullInputsAndTypelessNeighboursAreHandled)
{
    // A null array and a null label are both refused.
    EXPECT_EQ(addMsParam(nullptr, "x", STR_MS_T, nullptr, nullptr), SYS_INTERNAL_NULL_INPUT_ERR);
    owned_array a;
    EXPECT_EQ(addMsParam(&a.array, nullptr, STR_MS_T, nullptr, nullptr), SYS_INTERNAL_NULL_INPUT_ERR);
    // A parameter without type or label must not break comparisons.
    ASSERT_EQ(addMsParam(&a.array, "typeless", nullptr, nullptr, nullptr), 0);
    // Freeing and nulling the label leaves slot 0 with neither label nor type. That slot must then
    // be skipped when labels are compared.
    std::free(a.array.msParam[0]->label);
    a.array.msParam[0]->label = nullptr;
    char text[] = "v";
    EXPECT_EQ(addMsParam(&a.array, "typeless", STR_MS_T, text, nullptr), 0);
    EXPECT_EQ(addMsParam(&a.array, "second", nullptr, nullptr, nullptr), 0);
    // "second" was added with a null type. A second add under the same label with STR_MS_T still
    // succeeds.
    EXPECT_EQ(addMsParam(&a.array, "second", STR_MS_T, text, nullptr), 0) << "a missing type is skipped, not compared";
    EXPECT_EQ(getMsParamByType(&a.array, INT_MS_T), nullptr);
    EXPECT_EQ(getMsParamByLabel(&a.array, "absent"), nullptr);
    EXPECT_EQ(getMsParamByLabel(nullptr, "x"), nullptr);
}

TEST(MsParamArray, GrowsInBlocksOfTenAndKeepsEveryParameter)
{
    owned_array a;
    // Twenty-five adds push the array past two boundaries of ten.
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(addIntParamToArray(&a.array, ("p" + std::to_string(i)).c_str(), i), 0);
    }
    ASSERT_EQ(a.array.len, 25);
    for (int i = 0; i < 25; ++i) {
        // The value is read through int* because addIntParamToArray stores an integer.
        const auto* value = static_cast<const int*>(getMspInOutStructByLabel(&a.array, ("p" + std::to_string(i)).c_str()));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, i);
    }
}

TEST(MsParamArray, AnArrayUnpackedFromTheWireTakesFurtherParameters)
{
    // The wire form carries exactly len pointers; adding must not write past them.
    owned_array a;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(addIntParamToArray(&a.array, ("p" + std::to_string(i)).c_str(), i), 0);
    }
    bytesBuf_t* packed = nullptr;
    // The array is packed with the "MsParamArray_PI" instruction in native protocol. unpack_struct
    // then allocates a fresh array from those bytes.
    ASSERT_EQ(pack_struct(&a.array, &packed, "MsParamArray_PI", nullptr, 0, NATIVE_PROT, nullptr), 0);
    void* out = nullptr;
    ASSERT_EQ(unpack_struct(packed, &out, "MsParamArray_PI", nullptr, NATIVE_PROT, nullptr), 0);
    freeBBuf(packed);
    auto* received = static_cast<msParamArray_t*>(out);
    ASSERT_EQ(received->len, 3);
    // Nine adds take len from 3 to 12. Growth must therefore start from an unpacked list that
    // holds only three pointers.
    for (int i = 3; i < 12; ++i) {
        ASSERT_EQ(addIntParamToArray(received, ("p" + std::to_string(i)).c_str(), i), 0);
    }
    EXPECT_EQ(received->len, 12);
    // Both an unpacked entry and an added one must still be readable.
    EXPECT_EQ(*static_cast<int*>(getMspInOutStructByLabel(received, "p1")), 1);
    EXPECT_EQ(*static_cast<int*>(getMspInOutStructByLabel(received, "p11")), 11);
    // received is not held in an owned_array, so it is released here.
    freeMsParamArray(received);
}

TEST(MsParamArray, CopiesAreDeepAndIndependent)
{
    owned_array a;
    // A zero-filled heap record with one condition becomes the value of "obj".
    auto* record = static_cast<dataObjInp_t*>(std::calloc(1, sizeof(dataObjInp_t)));
    std::strcpy(record->objPath, "/z/home/u/a");
    addKeyVal(&record->condInput, LOCAL_PATH_KW, "a.txt");
    ASSERT_EQ(addMsParam(&a.array, "obj", DataObjInp_MS_T, record, nullptr), 0);
    char text[] = "hello";
    // The buffer holds the 5 bytes of "hello", without the NUL.
    bytesBuf_t buffer{5, text};
    ASSERT_EQ(addMsParamToArray(&a.array, "s", STR_MS_T, text, &buffer, 1), 0);

    owned_array copy;
    ASSERT_EQ(replMsParamArray(&a.array, &copy.array), 0);
    ASSERT_EQ(copy.array.len, 2);
    auto* copied = static_cast<dataObjInp_t*>(getMspInOutStructByLabel(&copy.array, "obj"));
    // A different pointer, with equal path and condition, shows the record itself was duplicated.
    ASSERT_NE(copied, record);
    EXPECT_STREQ(copied->objPath, "/z/home/u/a");
    EXPECT_STREQ(getValByKey(&copied->condInput, LOCAL_PATH_KW), "a.txt");
    const msParam_t* s = getMsParamByLabel(&copy.array, "s");
    ASSERT_NE(s->inpOutBuf, nullptr);
    EXPECT_EQ(s->inpOutBuf->len, 5);
    // The bytes are compared with memcmp because the copied buffer has no NUL.
    EXPECT_EQ(std::memcmp(s->inpOutBuf->buf, "hello", 5), 0);

    owned_array empty_copy;
    msParamArray_t empty{};
    // Copying an empty array still yields a non-null parameter list with len 0.
    ASSERT_EQ(replMsParamArray(&empty, &empty_copy.array), 0);
    EXPECT_EQ(empty_copy.array.len, 0);
    EXPECT_NE(empty_copy.array.msParam, nullptr);
}

TEST(MsParamArray, ReplInOutStructRejectsMissingOutputAndType)
{
    int value = 3;
    void* out = nullptr;
    // A null output slot or a null type is refused.
    EXPECT_EQ(replInOutStruct(&value, nullptr, INT_MS_T), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(replInOutStruct(&value, &out, nullptr), SYS_INTERNAL_NULL_INPUT_ERR);
    // A null input succeeds and leaves the output null.
    EXPECT_EQ(replInOutStruct(nullptr, &out, INT_MS_T), 0);
    EXPECT_EQ(out, nullptr);
    // An unknown instruction name gives a negative status.
    EXPECT_LT(replInOutStruct(&value, &out, "NoSuchInstruction_PI"), 0);
    // A null buffer and a zero-length buffer both copy to null.
    EXPECT_EQ(replBytesBuf(nullptr), nullptr);
    bytesBuf_t empty{0, nullptr};
    EXPECT_EQ(replBytesBuf(&empty), nullptr);
}

TEST(MsParamArray, FillersReplaceTheValueAndType)
{
    msParam_t param{};
    // The label is duplicated on the heap because clearMsParam with 1 is expected to release and
    // null it at the end.
    param.label = strdup("p");
    ASSERT_EQ(fillStrInMsParam(&param, "text"), 0);
    EXPECT_STREQ(param.type, STR_MS_T);
    ASSERT_EQ(fillIntInMsParam(&param, 5), 0);
    EXPECT_STREQ(param.type, INT_MS_T);
    EXPECT_EQ(*static_cast<int*>(param.inOutStruct), 5);
    // The double type stores a 64-bit integer. 2^40 = 1099511627776 is read back as long long, a
    // value beyond int range.
    ASSERT_EQ(fillDoubleInMsParam(&param, 1LL << 40), 0);
    EXPECT_EQ(*static_cast<long long*>(param.inOutStruct), 1LL << 40);
    ASSERT_EQ(fillCharInMsParam(&param, 'c'), 0);
    ASSERT_EQ(fillFloatInMsParam(&param, 1.5f), 0);
    auto* buffer = static_cast<bytesBuf_t*>(std::calloc(1, sizeof(bytesBuf_t)));
    // The buffer pointer is attached as given, and the type becomes BUF_LEN_MS_T.
    ASSERT_EQ(fillBufLenInMsParam(&param, 9, buffer), 0);
    EXPECT_STREQ(param.type, BUF_LEN_MS_T);
    EXPECT_EQ(param.inpOutBuf, buffer);
    EXPECT_EQ(fillIntInMsParam(nullptr, 1), 0);
    // A reset clears the type and keeps the label.
    resetMsParam(&param);
    EXPECT_STREQ(param.label, "p");
    EXPECT_EQ(param.type, nullptr);
    clearMsParam(&param, 1);
    EXPECT_EQ(param.label, nullptr);
}

TEST(MsParamArray, TrimKeepsNamedParametersAndDropsTypelessOnes)
{
    struct row {
        const char* desc;
        int kept;
        const char* present;
        const char* absent;
    };
    // "allMsParam" keeps all three parameters, the typeless one included. A "%"-separated list
    // keeps the named labels only, and an empty description keeps none.
    const row rows[] = {
        {"allMsParam", 3, "typeless", nullptr},
        {"p1", 1, "p1", "p2"},
        {"p1%p2", 2, "p2", "typeless"},
        {"", 0, nullptr, "p1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.desc);
        owned_array a;
        addIntParamToArray(&a.array, "p1", 1);
        addIntParamToArray(&a.array, "p2", 2);
        addMsParam(&a.array, "typeless", nullptr, nullptr, nullptr);
        ASSERT_EQ(trimMsParamArray(&a.array, r.desc), 0);
        EXPECT_EQ(a.array.len, r.kept);
        if (r.present) {
            EXPECT_NE(getMsParamByLabel(&a.array, r.present), nullptr);
        }
        if (r.absent) {
            EXPECT_EQ(getMsParamByLabel(&a.array, r.absent), nullptr);
        }
    }
}

TEST(MsParamArray, RemovingByLabelTakesEveryMatchAndMovesTheRestDown)
{
    owned_array a;
    addIntParamToArray(&a.array, "a", 1);
    addIntParamToArray(&a.array, "b", 2);
    addIntParamToArray(&a.array, "c", 3);
    // Removing "b" shifts "c" down to index 1. Removing an absent label succeeds and changes
    // nothing.
    ASSERT_EQ(rmMsParamByLabel(&a.array, "b", 1), 0);
    ASSERT_EQ(a.array.len, 2);
    EXPECT_STREQ(a.array.msParam[1]->label, "c");
    EXPECT_EQ(rmMsParamByLabel(&a.array, "absent", 1), 0);
    EXPECT_EQ(a.array.len, 2);
}

TEST(MsParamPrint, WritesEachTypeInItsFormat)
{
    int number = 42;
    char text[] = "value";
    keyValPair_t pairs{};
    addKeyVal(&pairs, "k", "v");
    char out_bytes[] = {'o', 'u', 't', 'X'}; // no NUL: the length bounds it
    execCmdOut_t command{};
    // The length of 3 bounds the printed text, so only "out" appears and the trailing 'X' is left
    // out.
    command.stdoutBuf = {3, out_bytes};
    bytesBuf_t attached{12, out_bytes};
    struct row {
        msParam_t param;
        const char* expected;
    };
    // Strings and integers print as "label: value". Key-value pairs print a count line, then one
    // indented line per pair. Command output prints without a newline. A null value with an
    // attached buffer prints only the buffer length, and a float prints nothing.
    const row rows[] = {
        {{const_cast<char*>("s"), const_cast<char*>(STR_MS_T), text, nullptr}, "s: value\n"},
        {{const_cast<char*>("i"), const_cast<char*>(INT_MS_T), &number, nullptr}, "i: 42\n"},
        {{const_cast<char*>("kv"), const_cast<char*>(KeyValPair_MS_T), &pairs, nullptr}, "KVpairs kv: 1\n       k = v\n"},
        {{const_cast<char*>("c"), const_cast<char*>(ExecCmdOut_MS_T), &command, nullptr}, "STDOUT = out"},
        {{const_cast<char*>("n"), const_cast<char*>(INT_MS_T), nullptr, &attached}, "    outBuf: buf length = 12\n"},
        {{const_cast<char*>("f"), const_cast<char*>(FLOAT_MS_T), &number, nullptr}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.expected);
        // The buffer starts empty so that a row which writes nothing compares equal to "".
        char buffer[200] = "";
        EXPECT_EQ(writeMsParam(buffer, sizeof buffer, &r.param), 0);
        EXPECT_STREQ(buffer, r.expected);
    }
    char small[8] = "";
    // Eight bytes cannot hold the key-value output. The call reports the length failure and leaves
    // the buffer empty.
    EXPECT_EQ(writeMsParam(small, sizeof small, &rows[2].param), USER_STRLEN_TOOLONG);
    EXPECT_STREQ(small, "");
    // pairs is cleared only now because rows[2] points at it.
    clearKeyVal(&pairs);
}

} // namespace
