// The two text forms of rule inputs: "++++"-separated key=value strings read
// into request records through keyword tables, and "%"-separated
// label=value lists read into string parameters.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/log.h>
#include <tevra/ms_param_util.h>

#include "ms_param_internal.hpp"

using tevra::params::copy_field;
using tevra::params::is_type;

namespace {

// Separates entries in a key=value string. getNextKeyValFromMsKeyValStr splits on it, and
// addKeyValToMspStr writes it before each pair it appends.
constexpr const char* entry_separator = "++++";

// Condition keywords every record accepts as plain pairs.
#define TEVRA_COMMON_CONDITION_KEYWORDS                                                                                \
    {COND_INPUT_FLAG, FORCE_FLAG_KW}, {COND_INPUT_FLAG, DEST_RESC_NAME_KW}, {COND_INPUT_FLAG, RESC_NAME_KW},            \
        {COND_INPUT_FLAG, DEF_RESC_NAME_KW}, {COND_INPUT_FLAG, REPL_NUM_KW}, {COND_INPUT_FLAG, ALL_KW},                \
        {COND_INPUT_FLAG, DATA_TYPE_KW}, {COND_INPUT_FLAG, REG_CHKSUM_KW}, {COND_INPUT_FLAG, VERIFY_CHKSUM_KW},        \
        {COND_INPUT_FLAG, RECURSIVE_OPR_KW}, {COND_INPUT_FLAG, FILE_PATH_KW}, {COND_INPUT_FLAG, COLLECTION_TYPE_KW},   \
        {COND_INPUT_FLAG, UNREG_KW}, {COND_INPUT_FLAG, ADMIN_KW}, {COND_INPUT_FLAG, TICKET_KW}

// A decimal (or, with base 0, prefixed) number that fits [low, high].
int parse_bounded(const char* text, int base, long long low, long long high, long long* out)
{
    // errno is cleared first, so an ERANGE seen below comes from this strtoll call and not from an
    // earlier one.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, base);
    // Rejects text with no digits and text with anything after the number ("42 " or "12abc"). Also
    // rejects long long overflow and values outside [low, high]; leading whitespace is still
    // accepted by strtoll. *out is written only on success.
    if (end == text || *end != '\0' || errno == ERANGE || value < low || value > high) {
        grixLogError(LOG_ERROR, USER_PARAM_TYPE_ERR, "parseMsKeyValStr: %s is not a number in range", text);
        return USER_PARAM_TYPE_ERR;
    }
    *out = value;
    return 0;
}

// Reads a base-10 int into field and leaves field unchanged on any error. For example, "0x10"
// fails because parsing stops at the x.
int parse_int_field(const char* text, int* field)
{
    long long value = 0;
    const int status = parse_bounded(text, 10, INT_MIN, INT_MAX, &value);
    if (status == 0) {
        *field = static_cast<int>(value);
    }
    return status;
}

// Each flag is found by substring search, so "O_WRONLY|O_CREAT|O_TRUNC" gives 1 | 0x40 | 0x200 =
// 0x241. O_RDWR is tested first and wins over O_WRONLY when both appear. Unlisted words add
// nothing and never cause an error, so text with no match gives 0.
int open_flags_of(const char* text)
{
    int flags = 0;
    if (std::strstr(text, "O_RDWR")) {
        flags |= 2;
    }
    else if (std::strstr(text, "O_WRONLY")) {
        flags |= 1;
    }
    if (std::strstr(text, "O_CREAT")) {
        flags |= 0x40;
    }
    if (std::strstr(text, "O_TRUNC")) {
        flags |= 0x200;
    }
    return flags;
}

// Returns the keyword's table flag when it is listed and at least one of its bits is in
// validKwFlags. A keyword missing from the table (flag 0) and one listed but not allowed for this
// caller both give BAD_KEYWORD_KW.
int check_keyword(const keyWdDef_t* table, const char* keyword, int validKwFlags)
{
    if (!keyword) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    const int flag = keywordFlag(table, keyword);
    if (flag == 0 || (flag & validKwFlags) == 0) {
        return BAD_KEYWORD_KW;
    }
    return flag;
}

// Puts one key and value into the record; returns 0 or a negative code.
using apply_fn = int (*)(void* record, int flag, const char* key, const char* value);

// Keys with their own case go to fields of dataObjInp_t. Every other accepted keyword, including
// the common condition keywords, is stored as a pair in condInput. Pairs are applied left to
// right, so for a field key given twice the later value wins.
int apply_data_obj(void* record, int flag, const char* key, const char* value)
{
    auto* in = static_cast<dataObjInp_t*>(record);
    switch (flag) {
    case CREATE_MODE_FLAG:
        return parse_int_field(value, &in->createMode);
    case OPEN_FLAGS_FLAG:
        // The flags are assigned, not OR-ed, so a later openFlags pair replaces the earlier flags.
        in->openFlags = open_flags_of(value);
        return 0;
    case DATA_SIZE_FLAGS: {
        long long size = 0;
        // Base 0 lets the size be written in hex or octal, so "0x400" is 1024. Negative sizes are
        // rejected, and dataSize keeps its old value on failure.
        const int status = parse_bounded(value, 0, 0, LLONG_MAX, &size);
        in->dataSize = status == 0 ? size : in->dataSize;
        return status;
    }
    case NUM_THREADS_FLAG:
        return parse_int_field(value, &in->numThreads);
    case OPR_TYPE_FLAG:
        return parse_int_field(value, &in->oprType);
    case OBJ_PATH_FLAG:
        return copy_field(in->objPath, sizeof in->objPath, value);
    default:
        // UNREG_KW also sets oprType, and a later oprType pair in the same string overwrites that
        // setting.
        if (std::strcmp(key, UNREG_KW) == 0) {
            in->oprType = 26;
        }
        return addKeyVal(&in->condInput, key, value);
    }
}

// Same pattern as apply_data_obj for collInp_t: flags, oprType and collName are fields, and
// everything else goes to condInput.
int apply_coll(void* record, int flag, const char* key, const char* value)
{
    auto* in = static_cast<collInp_t*>(record);
    switch (flag) {
    case COLL_FLAGS_FLAG:
        return parse_int_field(value, &in->flags);
    case OPR_TYPE_FLAG:
        return parse_int_field(value, &in->oprType);
    case COLL_NAME_FLAG:
        return copy_field(in->collName, sizeof in->collName, value);
    default:
        return addKeyVal(&in->condInput, key, value);
    }
}

// In StructFileExtAndRegInpKeyWd the keyword "collection" maps to COLL_NAME_FLAG, so that flag
// fills the collection field here rather than collName.
int apply_struct_file(void* record, int flag, const char* key, const char* value)
{
    auto* in = static_cast<structFileExtAndRegInp_t*>(record);
    switch (flag) {
    case COLL_FLAGS_FLAG:
        return parse_int_field(value, &in->flags);
    case OPR_TYPE_FLAG:
        return parse_int_field(value, &in->oprType);
    case OBJ_PATH_FLAG:
        return copy_field(in->objPath, sizeof in->objPath, value);
    case COLL_NAME_FLAG:
        return copy_field(in->collection, sizeof in->collection, value);
    default:
        return addKeyVal(&in->condInput, key, value);
    }
}

// Ties one keyword table to the function that applies its pairs, plus the two texts parse_into
// logs. Each public parse function keeps one of these as a static.
struct record_parser {
    const char* name;      // in the "no keyWd" message
    const char* null_text; // the null-input message
    const keyWdDef_t* table;
    apply_fn apply;
};

// Walks the parameter's string pair by pair, checking each key against the table and applying it
// to the record. It stops at the first bad key or failed apply. Pairs before that point stay
// applied, so the record may be half filled when a negative status comes back.
int parse_into(const record_parser& parser, msParam_t* param, void* record, const char* hint, int validKwFlags,
               char** outBadKeyWd)
{
    if (!param || !record) {
        grixLogError(LOG_ERROR, SYS_INTERNAL_NULL_INPUT_ERR, "%s", parser.null_text);
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // A parameter of another type is rejected without a log entry, while the null inputs above are
    // logged.
    if (!is_type(param->type, STR_MS_T)) {
        return USER_PARAM_TYPE_ERR;
    }
    // A string parameter with no text is not an error; the record is left as it was.
    if (!param->inOutStruct) {
        return 0;
    }
    parsedMsKeyValStr_t cursor;
    if (int status = initParsedMsKeyValStr(static_cast<const char*>(param->inOutStruct), &cursor); status < 0) {
        return status;
    }
    int status = 0;
    while (getNextKeyValFromMsKeyValStr(&cursor) >= 0) {
        const char* key = cursor.kwPtr;
        const char* value = cursor.valPtr;
        if (!key) {
            // An entry with no '=' needs a hint. With KEY_WORD_KW as the hint, the bare word
            // becomes a key with an empty value. Any other hint is used as the key with the word
            // as its value, so with hint "objPath" the entry /a/b sets objPath to /a/b.
            if (!hint) {
                grixLogError(LOG_ERROR, NO_KEY_WD_IN_MS_INP_STR, "%s: no keyWd for %s", parser.name, value);
                status = NO_KEY_WD_IN_MS_INP_STR;
                break;
            }
            if (std::strcmp(hint, KEY_WORD_KW) == 0) {
                key = value;
                value = "";
            }
            else {
                key = hint;
            }
        }
        const int flag = check_keyword(parser.table, key, validKwFlags);
        if (flag < 0) {
            // The bad key is duplicated for the caller, who owns the copy and must free it.
            if (outBadKeyWd && key) {
                *outBadKeyWd = strdup(key);
            }
            status = flag;
            break;
        }
        if (status = parser.apply(record, flag, key, value); status < 0) {
            break;
        }
    }
    // Reached on every path after a successful init, so the copy made by initParsedMsKeyValStr is
    // always freed.
    clearParsedMsKeyValStr(&cursor);
    return status;
}

} // namespace

namespace tevra::params {

// Splits text at each separator and drops empty pieces: "a%%b%" gives "a" and "b", and an empty
// text gives no pieces. The loop runs while start <= size so that the piece after the last
// separator is kept.
std::vector<std::string> split_list(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

// Copies text with its terminator into a field of size bytes, so a field of 8 holds at most 7
// characters. Longer text is refused and logged, and the field is left unchanged. Null text stores
// an empty string.
int copy_field(char* field, size_t size, const char* text)
{
    const size_t length = text ? std::strlen(text) : 0;
    if (length >= size) {
        grixLogError(LOG_ERROR, USER_STRLEN_TOOLONG, "parameter text of %zu bytes does not fit a field of %zu", length,
                     size);
        return USER_STRLEN_TOOLONG;
    }
    std::memcpy(field, text ? text : "", length + 1);
    return 0;
}

} // namespace tevra::params

extern "C" {

// Each keyword-to-flag table ends with a {0, nullptr} entry, which keywordFlag stops at.
const keyWdDef_t DataObjInpKeyWd[] = {
    {CREATE_MODE_FLAG, "createMode"}, {OPEN_FLAGS_FLAG, "openFlags"}, {DATA_SIZE_FLAGS, "dataSize"},
    {NUM_THREADS_FLAG, "numThreads"}, {OPR_TYPE_FLAG, "oprType"},     {OBJ_PATH_FLAG, "objPath"},
    TEVRA_COMMON_CONDITION_KEYWORDS,  {0, nullptr},
};

const keyWdDef_t CollInpKeyWd[] = {
    {COLL_FLAGS_FLAG, "flags"}, {OPR_TYPE_FLAG, "oprType"}, {COLL_NAME_FLAG, "collName"},
    TEVRA_COMMON_CONDITION_KEYWORDS, {0, nullptr},
};

const keyWdDef_t StructFileExtAndRegInpKeyWd[] = {
    {COLL_FLAGS_FLAG, "flags"}, {OPR_TYPE_FLAG, "oprType"}, {OBJ_PATH_FLAG, "objPath"},
    {COLL_NAME_FLAG, "collection"}, TEVRA_COMMON_CONDITION_KEYWORDS, {0, nullptr},
};

// Linear search by exact, case-sensitive match that returns the first listed flag. Returns 0 for
// an unknown keyword or for a null table or keyword.
int keywordFlag(const keyWdDef_t* table, const char* keyword)
{
    for (int i = 0; table && keyword && table[i].keyWd; ++i) {
        if (std::strcmp(table[i].keyWd, keyword) == 0) {
            return table[i].flag;
        }
    }
    return 0;
}

int chkDataObjInpKw(const char* keyword, int validKwFlags)
{
    return check_keyword(DataObjInpKeyWd, keyword, validKwFlags);
}

int chkCollInpKw(const char* keyword, int validKwFlags)
{
    return check_keyword(CollInpKeyWd, keyword, validKwFlags);
}

int chkStructFileExtAndRegInpKw(const char* keyword, int validKwFlags)
{
    return check_keyword(StructFileExtAndRegInpKeyWd, keyword, validKwFlags);
}

// Prepares a cursor over a private copy of text, because getNextKeyValFromMsKeyValStr writes
// terminators into the string it walks. Each successful call must be paired with
// clearParsedMsKeyValStr to free that copy.
int initParsedMsKeyValStr(const char* text, parsedMsKeyValStr_t* cursor)
{
    if (!text || !cursor) {
        grixLogError(LOG_ERROR, SYS_INTERNAL_NULL_INPUT_ERR,
                     "initParsedMsKeyValStr: input inpStr or parsedMsKeyValStr is NULL");
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    std::memset(cursor, 0, sizeof(*cursor));
    cursor->inpStr = strdup(text);
    if (!cursor->inpStr) {
        return SYS_MALLOC_ERR;
    }
    cursor->curPtr = cursor->inpStr;
    // endPtr marks the terminator; the walk ends when curPtr reaches it.
    cursor->endPtr = cursor->inpStr + std::strlen(cursor->inpStr);
    return 0;
}

int clearParsedMsKeyValStr(parsedMsKeyValStr_t* cursor)
{
    if (!cursor) {
        grixLogError(LOG_ERROR, SYS_INTERNAL_NULL_INPUT_ERR, "clearParsedMsKeyValStr: input parsedMsKeyValStr is NULL");
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // Frees the copy and zeroes the cursor, so later calls on it return NO_VALUES_FOUND.
    std::free(cursor->inpStr);
    std::memset(cursor, 0, sizeof(*cursor));
    return 0;
}

// Yields the next entry, with kwPtr and valPtr pointing into the cursor's copy; they stay valid
// until the cursor is cleared. Only the first '=' splits, so "a=b=c" gives key "a" and value
// "b=c". An entry with no '=' gives a null key and the whole entry as value, and an empty entry
// gives a null key and an empty value.
int getNextKeyValFromMsKeyValStr(parsedMsKeyValStr_t* cursor)
{
    if (!cursor) {
        grixLogError(LOG_ERROR, SYS_INTERNAL_NULL_INPUT_ERR,
                     "getNextKeyValFromMsKeyValStr: input parsedMsKeyValStr is NULL");
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    if (!cursor->curPtr || cursor->curPtr >= cursor->endPtr) {
        return NO_VALUES_FOUND;
    }
    char* entry = cursor->curPtr;
    // Writes a terminator over the separator and moves past its four characters. With no separator
    // left, the entry runs to the end and the next call finds nothing.
    char* next = std::strstr(entry, entry_separator);
    if (next) {
        *next = '\0';
        cursor->curPtr = next + std::strlen(entry_separator);
    }
    else {
        cursor->curPtr = cursor->endPtr;
    }
    // An entry that is exactly "null" ends the whole walk, even when more entries follow it.
    if (std::strcmp(entry, "null") == 0) {
        cursor->curPtr = cursor->endPtr;
        return NO_VALUES_FOUND;
    }
    char* equals = std::strchr(entry, '=');
    if (equals) {
        *equals = '\0';
        cursor->kwPtr = entry;
        cursor->valPtr = equals + 1;
    }
    else {
        cursor->kwPtr = nullptr;
        cursor->valPtr = entry;
    }
    return 0;
}

// Fills a dataObjInp_t from a "++++" string under DataObjInpKeyWd; hint, validKwFlags and
// outBadKeyWd behave as in parse_into.
int parseMsKeyValStrForDataObjInp(msParam_t* param, dataObjInp_t* record, const char* hint, int validKwFlags,
                                  char** outBadKeyWd)
{
    static const record_parser parser{"parseMsKeyValStrForDataObjInp",
                                      "parseMsKeyValStrForDataObjInp: input inpParam or dataObjInp is NULL",
                                      DataObjInpKeyWd, apply_data_obj};
    return parse_into(parser, param, record, hint, validKwFlags, outBadKeyWd);
}

int parseMsKeyValStrForCollInp(msParam_t* param, collInp_t* record, const char* hint, int validKwFlags,
                               char** outBadKeyWd)
{
    static const record_parser parser{"parseMsKeyValStrForCollInp",
                                      "parseMsKeyValStrForCollInp: input inpParam or collInp is NULL", CollInpKeyWd,
                                      apply_coll};
    return parse_into(parser, param, record, hint, validKwFlags, outBadKeyWd);
}

int parseMsKeyValStrForStructFileExtAndRegInp(msParam_t* param, structFileExtAndRegInp_t* record, const char* hint,
                                              int validKwFlags, char** outBadKeyWd)
{
    static const record_parser parser{"parseMsKeyValStrForStructFileExtAndRegInp",
                                      "parseMsKeyValStrForStructFile:inpParam or structFileInp is NULL",
                                      StructFileExtAndRegInpKeyWd, apply_struct_file};
    return parse_into(parser, param, record, hint, validKwFlags, outBadKeyWd);
}

// Appends one pair to outParam's string, first making outParam an empty string when it has no
// type. A parameter that is missing, not a string, or whose text is "null" counts as absent, and
// with both absent nothing changes. From "a=1", key "b" with value "2" gives "a=1++++b=2", the key
// alone gives "a=1++++b=", and the value alone gives "a=1++++2".
int addKeyValToMspStr(msParam_t* keyParam, msParam_t* valueParam, msParam_t* outParam)
{
    if ((!keyParam && !valueParam) || !outParam) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    if (!outParam->type) {
        fillStrInMsParam(outParam, "");
    }
    auto present = [](const msParam_t* param) -> const char* {
        const char* text = param && is_type(param->type, STR_MS_T) ? static_cast<const char*>(param->inOutStruct)
                                                                    : nullptr;
        return text && std::strcmp(text, "null") != 0 ? text : nullptr;
    };
    const char* key = present(keyParam);
    const char* value = present(valueParam);
    if (!key && !value) {
        return 0;
    }
    // The old text is copied into a std::string first, because fillStrInMsParam frees the old
    // value before storing the new one.
    std::string text = outParam->inOutStruct ? static_cast<const char*>(outParam->inOutStruct) : "";
    text += entry_separator;
    if (key) {
        text += key;
        text += "=";
    }
    if (value) {
        text += value;
    }
    return fillStrInMsParam(outParam, text.c_str());
}

// Reads "%"-separated label=value entries into string parameters; null text or "null" adds
// nothing. Entries without '=' are logged and skipped, and one leading backslash is dropped from a
// value, so the text a=1%b=\c adds a with "1" and b with "c". The first failed add stops the loop,
// and parameters added before it stay in the array.
int parseMsParamFromIRFile(msParamArray_t* array, const char* text)
{
    if (!text || std::strcmp(text, "null") == 0) {
        return 0;
    }
    for (const std::string& entry : tevra::params::split_list(text, '%')) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            grixLog(LOG_ERROR, "parseMsParamFromIRFile: inpParam %s format error", entry.c_str());
            continue;
        }
        const std::string label = entry.substr(0, equals);
        std::string value = entry.substr(equals + 1);
        if (!value.empty() && value[0] == '\\') {
            value.erase(0, 1);
        }
        // With copyFlag 0, a string value is duplicated by fillMsParam, so the local std::string
        // may go out of scope afterward.
        if (int status = addMsParamToArray(array, label.c_str(), STR_MS_T, value.data(), nullptr, 0); status < 0) {
            return status;
        }
    }
    return 0;
}

} // extern "C"
