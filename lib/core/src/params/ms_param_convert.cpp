// Conversions of parameters into request records, condition keywords and
// numbers.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/log.h>
#include <tevra/ms_param_util.h>

#include "ms_param_internal.hpp"

using tevra::params::copy_field;
using tevra::params::is_type;

namespace {

// A null pointer is not the text "null" here and gives false, so callers that must refuse a null
// pointer test for it separately.
bool is_null_text(const char* text)
{
    return text && std::strcmp(text, "null") == 0;
}

// The payload is read as a C string with no type check; each caller tests for STR_MS_T before
// using it.
const char* text_of(const msParam_t* param)
{
    return static_cast<const char*>(param->inOutStruct);
}

// Logs the message and returns the same code, so callers can write "return null_param(...)" in one
// step.
int null_param(const char* message)
{
    grixLogError(LOG_ERROR, SYS_INTERNAL_NULL_INPUT_ERR, "%s", message);
    return SYS_INTERNAL_NULL_INPUT_ERR;
}

// The format must hold one %s, which receives the parameter's type name or "(null)" when the type
// is missing.
int unsupported(const char* format, const msParam_t* param)
{
    grixLogError(LOG_ERROR, USER_PARAM_TYPE_ERR, format, param->type ? param->type : "(null)");
    return USER_PARAM_TYPE_ERR;
}

// collection + "/" + name from a key-value list with both keys, bounded.
int path_from_names(const keyValPair_t* pairs, char* field, size_t size)
{
    // A null list or a missing key gives USER_PARAM_TYPE_ERR without a log line; only a present
    // collection and name build a path.
    const char* collection = pairs ? getValByKey(pairs, COLL_NAME_KW) : nullptr;
    const char* name = pairs ? getValByKey(pairs, DATA_NAME_KW) : nullptr;
    if (!collection || !name) {
        return USER_PARAM_TYPE_ERR;
    }
    // For example, collection "/zone/home" and name "a.txt" give "/zone/home/a.txt"; a path longer
    // than the field makes copy_field fail and leaves the field as it was.
    const std::string path = std::string(collection) + "/" + name;
    return copy_field(field, size, path.c_str());
}

// A decimal text as a 32-bit integer; text that is not a number, or one out
// of range, is refused rather than read as 0 or cut.
int parse_int(const char* text, int* out)
{
    if (!text) {
        return USER_PARAM_TYPE_ERR;
    }
    // strtoll sets errno only on failure, so it is cleared first; otherwise an older ERANGE would
    // refuse a valid number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // "12abc" stops at 'a' and "" leaves end at text, so both are refused; "3000000000" fits a
    // long long but exceeds INT_MAX and is refused too.
    if (end == text || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return USER_PARAM_TYPE_ERR;
    }
    *out = static_cast<int>(value);
    return 0;
}

// No null check: both callers test the text for null before calling.
int parse_real(const char* text, double* out)
{
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Text such as "1e999" overflows a double and sets ERANGE, so it is refused; text with
    // trailing characters is refused as in parse_int.
    if (end == text || *end != '\0' || errno == ERANGE) {
        return USER_PARAM_TYPE_ERR;
    }
    *out = value;
    return 0;
}

// Standard output or error of a remote command as a NUL-terminated copy.
int exec_cmd_out_part(msParam_t* param, char** out, bool standard_output)
{
    // The name is used only to prefix the log messages below.
    static const char* const name = "get_stdout_or_stderr_from_ExecCmdOut_impl";
    if (!param || !out) {
        grixLogError(LOG_ERROR, SYS_INVALID_INPUT_PARAM, "%s :: Invalid input parameter.", name);
        return SYS_INVALID_INPUT_PARAM;
    }
    if (!param->type) {
        grixLogError(LOG_ERROR, SYS_INTERNAL_NULL_INPUT_ERR, "%s :: Missing type information.", name);
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    if (!is_type(param->type, ExecCmdOut_MS_T)) {
        grixLogError(LOG_ERROR, USER_PARAM_TYPE_ERR, "%s :: Unsupported type [%s].", name, param->type);
        return USER_PARAM_TYPE_ERR;
    }
    const auto* result = static_cast<const execCmdOut_t*>(param->inOutStruct);
    if (!result) {
        grixLogError(LOG_ERROR, SYS_INTERNAL_NULL_INPUT_ERR, "%s :: ExecCmdOut is not available.", name);
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    const bytesBuf_t& part = standard_output ? result->stdoutBuf : result->stderrBuf;
    // A null buffer or a length of zero or less yields an empty string rather than an error.
    const size_t length = part.buf && part.len > 0 ? static_cast<size_t>(part.len) : 0;
    // One extra byte for the terminating NUL; the caller owns the copy and releases it with
    // free(). On failure *out is left untouched.
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) {
        return SYS_MALLOC_ERR;
    }
    // The copy is skipped when length is 0 because part.buf may then be null.
    if (length > 0) {
        std::memcpy(copy, part.buf, length);
    }
    // The server's buffer need not end with a NUL, so the copy is terminated here; a NUL inside
    // the data still ends the C string early.
    copy[length] = '\0';
    *out = copy;
    return 0;
}

} // namespace

extern "C" {

// Three input types are accepted. A string or key-value list fills the zeroed cache with only
// objPath set; a DataObjInp record is either returned as is or moved into the cache when
// outputToCache is set. A null type makes is_type false, so it ends in the unsupported-type error.
int parseMspForDataObjInp(msParam_t* param, dataObjInp_t* cache, dataObjInp_t** out, int outputToCache)
{
    if (!param || !out) {
        return null_param("parseMspForDataObjInp: input inpParam is NULL");
    }
    static const char* const no_cache = "parseMspForDataObjInp: input dataObjInpCache is NULL";
    if (is_type(param->type, STR_MS_T)) {
        if (!cache) {
            return null_param(no_cache);
        }
        // Zeroing first means every field except objPath is empty; a null payload or the text
        // "null" leaves an all-zero record, which still counts as success.
        std::memset(cache, 0, sizeof(*cache));
        if (param->inOutStruct && !is_null_text(text_of(param))) {
            // On a too-long path the cache has already been cleared, but *out is not set.
            if (int status = copy_field(cache->objPath, sizeof cache->objPath, text_of(param)); status < 0) {
                return status;
            }
        }
        *out = cache;
        return 0;
    }
    if (is_type(param->type, DataObjInp_MS_T)) {
        auto* record = static_cast<dataObjInp_t*>(param->inOutStruct);
        if (!record) {
            return null_param("parseMspForDataObjInp: input inpParam is NULL");
        }
        if (outputToCache) {
            if (!cache) {
                return null_param(no_cache);
            }
            *cache = *record;
            // After the struct copy both records would refer to the same condInput arrays;
            // clearing the record's copy leaves the cache as the only holder.
            std::memset(&record->condInput, 0, sizeof(record->condInput));
            *out = cache;
        }
        else {
            *out = record;
        }
        return 0;
    }
    if (is_type(param->type, KeyValPair_MS_T)) {
        if (!cache) {
            return null_param(no_cache);
        }
        std::memset(cache, 0, sizeof(*cache));
        // The path is built from the COLL_NAME_KW and DATA_NAME_KW entries of the list.
        if (int status = path_from_names(static_cast<const keyValPair_t*>(param->inOutStruct), cache->objPath,
                                         sizeof cache->objPath);
            status < 0) {
            return status;
        }
        *out = cache;
        return 0;
    }
    return unsupported("parseMspForDataObjInp: Unsupported input Param1 type %s", param);
}

// Like parseMspForDataObjInp, but a string may be parsed without a cache: a zeroed record is then
// allocated, and the caller owns it and must free() it.
int parseMspForCollInp(msParam_t* param, collInp_t* cache, collInp_t** out, int outputToCache)
{
    if (!param || !out) {
        return null_param("parseMspForCollInp: input inpParam is NULL");
    }
    if (is_type(param->type, STR_MS_T)) {
        collInp_t* target = cache ? cache : static_cast<collInp_t*>(std::calloc(1, sizeof(collInp_t)));
        if (!target) {
            return SYS_MALLOC_ERR;
        }
        // Needed for a supplied cache; for a calloc'd record it changes nothing.
        std::memset(target, 0, sizeof(*target));
        if (param->inOutStruct && !is_null_text(text_of(param))) {
            if (int status = copy_field(target->collName, sizeof target->collName, text_of(param)); status < 0) {
                // Only the record allocated here is freed; a caller's cache stays with the caller.
                if (!cache) {
                    std::free(target);
                }
                return status;
            }
        }
        *out = target;
        return 0;
    }
    if (is_type(param->type, CollInp_MS_T)) {
        auto* record = static_cast<collInp_t*>(param->inOutStruct);
        if (!record) {
            return null_param("parseMspForCollInp: input inpParam is NULL");
        }
        if (outputToCache) {
            if (!cache) {
                return null_param("parseMspForCollInp: input inpParam is NULL");
            }
            *cache = *record;
            // Clearing the record's condInput leaves the cache as the only holder of the copied
            // pointers.
            std::memset(&record->condInput, 0, sizeof(record->condInput));
            *out = cache;
        }
        else {
            *out = record;
        }
        return 0;
    }
    return unsupported("parseMspForCollInp: Unsupported input Param1 type %s", param);
}

// A DataObjCopyInp payload is passed through unchanged. The other three accepted types fill only
// srcDataObjInp of the zeroed cache, and the destination half stays all zero.
int parseMspForDataObjCopyInp(msParam_t* param, dataObjCopyInp_t* cache, dataObjCopyInp_t** out)
{
    if (!param || !out) {
        return null_param("parseMspForDataObjCopyInp: input inpParam is NULL");
    }
    if (is_type(param->type, DataObjCopyInp_MS_T)) {
        if (!param->inOutStruct) {
            return null_param("parseMspForDataObjCopyInp: input inpParam is NULL");
        }
        *out = static_cast<dataObjCopyInp_t*>(param->inOutStruct);
        return 0;
    }
    // The type is checked before the cache, so an unsupported type reports a type error even when
    // no cache is given.
    const bool known = is_type(param->type, STR_MS_T) || is_type(param->type, DataObjInp_MS_T) ||
                       is_type(param->type, KeyValPair_MS_T);
    if (!known) {
        return unsupported("parseMspForDataObjCopyInp: Unsupported input Param1 type %s", param);
    }
    if (!cache) {
        return null_param("parseMspForDataObjCopyInp: input inpParam is NULL");
    }
    std::memset(cache, 0, sizeof(*cache));
    dataObjInp_t& source = cache->srcDataObjInp;
    int status = 0;
    if (is_type(param->type, STR_MS_T)) {
        // A null payload leaves objPath empty and still succeeds.
        status = param->inOutStruct ? copy_field(source.objPath, sizeof source.objPath, text_of(param)) : 0;
    }
    else if (is_type(param->type, DataObjInp_MS_T)) {
        const auto* record = static_cast<const dataObjInp_t*>(param->inOutStruct);
        if (record) {
            source = *record;
            // The copied condInput pointers are cleared before replKeyVal fills source.condInput
            // from the record's list, so the record keeps its own list. A null record leaves the
            // source all zero.
            std::memset(&source.condInput, 0, sizeof(source.condInput));
            status = replKeyVal(&record->condInput, &source.condInput);
        }
    }
    else {
        status = path_from_names(static_cast<const keyValPair_t*>(param->inOutStruct), source.objPath,
                                 sizeof source.objPath);
    }
    // On failure the cache may be partly filled, but *out is not set.
    if (status < 0) {
        return status;
    }
    *out = cache;
    return 0;
}

// A missing parameter is not an error: it returns 0 and adds nothing. Otherwise the string becomes
// the value of the given keyword, unless it is null or "null", and addKeyVal's status is returned.
int parseMspForCondInp(msParam_t* param, keyValPair_t* conditions, const char* keyword)
{
    if (!param) {
        return 0;
    }
    if (!is_type(param->type, STR_MS_T)) {
        return unsupported("parseMspForCondInp: Unsupported input Param type %s", param);
    }
    if (param->inOutStruct && !is_null_text(text_of(param))) {
        return addKeyVal(conditions, keyword, text_of(param));
    }
    return 0;
}

// Here the text itself is the keyword, stored with an empty value; an empty, null or "null" text
// adds nothing.
int parseMspForCondKw(msParam_t* param, keyValPair_t* conditions)
{
    if (!param) {
        return null_param("parseMspForCondKw: input inpParam is NULL");
    }
    if (!is_type(param->type, STR_MS_T)) {
        return unsupported("parseMspForCondKw: Unsupported input Param type %s", param);
    }
    const char* text = text_of(param);
    if (text && *text && !is_null_text(text)) {
        return addKeyVal(conditions, text, "");
    }
    return 0;
}

// Only four texts have an effect: COLLECTION_KW is added as a keyword with an empty value, and
// "mountPoint", "linkPoint" or "unmount" become the value of COLLECTION_TYPE_KW. Any other text is
// ignored with status 0.
int parseMspForPhyPathReg(msParam_t* param, keyValPair_t* conditions)
{
    if (!param) {
        return null_param("parseMspForPhyPathReg: input inpParam is NULL");
    }
    if (!is_type(param->type, STR_MS_T)) {
        return unsupported("parseMspForCondKw: Unsupported input Param type %s", param);
    }
    const char* text = text_of(param);
    if (!text) {
        return 0;
    }
    if (std::strcmp(text, COLLECTION_KW) == 0) {
        return addKeyVal(conditions, COLLECTION_KW, "");
    }
    for (const char* kind : {"mountPoint", "linkPoint", "unmount"}) {
        if (std::strcmp(text, kind) == 0) {
            return addKeyVal(conditions, COLLECTION_TYPE_KW, text);
        }
    }
    return 0;
}

// The number itself is the return value, so a negative input such as -3 cannot be told apart from
// an error code; negatives are only logged at debug level.
int parseMspForPosInt(msParam_t* param)
{
    if (!param) {
        return null_param("parseMspForPosInt: input inpParam is NULL");
    }
    int value = 0;
    if (is_type(param->type, STR_MS_T)) {
        // "null" gives SYS_NULL_INPUT, while a null pointer goes on to parse_int and gives
        // USER_PARAM_TYPE_ERR.
        if (is_null_text(text_of(param))) {
            return SYS_NULL_INPUT;
        }
        if (int status = parse_int(text_of(param), &value); status < 0) {
            grixLogError(LOG_ERROR, status, "parseMspForPosInt: %s is not a 32-bit number",
                         text_of(param) ? text_of(param) : "(null)");
            return status;
        }
    }
    else if (is_type(param->type, INT_MS_T) || is_type(param->type, BUF_LEN_MS_T)) {
        if (!param->inOutStruct) {
            return null_param("parseMspForPosInt: input inpParam is NULL");
        }
        value = *static_cast<const int*>(param->inOutStruct);
    }
    else if (is_type(param->type, DOUBLE_MS_T)) {
        if (!param->inOutStruct) {
            return null_param("parseMspForPosInt: input inpParam is NULL");
        }
        // The DOUBLE_MS_T payload is read as a long long and range-checked: 5000000000 exceeds
        // INT_MAX and is refused rather than cut.
        const long long wide = *static_cast<const long long*>(param->inOutStruct);
        if (wide < INT_MIN || wide > INT_MAX) {
            grixLogError(LOG_ERROR, USER_PARAM_TYPE_ERR, "parseMspForPosInt: %lld does not fit 32 bits", wide);
            return USER_PARAM_TYPE_ERR;
        }
        value = static_cast<int>(wide);
    }
    else {
        return unsupported("parseMspForPosInt: Unsupported input Param type %s", param);
    }
    if (value < 0) {
        grixLog(LOG_DEBUG, "parseMspForPosInt: parsed int %d is negative", value);
    }
    return value;
}

// Returns the parameter's own string, not a copy, so the caller must not free it. A null result
// covers errors, a null payload and the text "null" alike.
char* parseMspForStr(msParam_t* param)
{
    if (!param) {
        grixLog(LOG_ERROR, "parseMspForStr: input inpParam is NULL");
        return nullptr;
    }
    if (!is_type(param->type, STR_MS_T)) {
        grixLog(LOG_ERROR, "parseMspForStr: inpParam type %s is not STR_MS_T", param->type ? param->type : "(null)");
        return nullptr;
    }
    char* text = static_cast<char*>(param->inOutStruct);
    return is_null_text(text) ? nullptr : text;
}

int parseMspForFloat(msParam_t* param, float* out)
{
    if (!param || !out) {
        return null_param("parseMspForFloat: input inpParam is NULL");
    }
    if (is_type(param->type, STR_MS_T)) {
        if (is_null_text(text_of(param))) {
            return SYS_NULL_INPUT;
        }
        double value = 0;
        // The 3.4e38 bound keeps the narrowing to float finite: "1e39" parses as a double but is
        // refused.
        if (!text_of(param) || parse_real(text_of(param), &value) < 0 || std::fabs(value) > 3.4e38) {
            return USER_PARAM_TYPE_ERR;
        }
        *out = static_cast<float>(value);
        return 0;
    }
    // For non-string types the payload is checked before the type, so an unknown type with no
    // payload reports null input rather than a type error.
    if (!param->inOutStruct) {
        return null_param("parseMspForFloat: input inpParam is NULL");
    }
    if (is_type(param->type, INT_MS_T)) {
        *out = static_cast<float>(*static_cast<const int*>(param->inOutStruct));
        return 0;
    }
    if (is_type(param->type, FLOAT_MS_T)) {
        *out = *static_cast<const float*>(param->inOutStruct);
        return 0;
    }
    return unsupported("parseMspForPosFloat: Unsupported input Param type %s", param);
}

int parseMspForDouble(msParam_t* param, double* out)
{
    if (!param || !out) {
        return null_param("parseMspForDouble: input inpParam is NULL");
    }
    if (is_type(param->type, STR_MS_T)) {
        if (is_null_text(text_of(param))) {
            return SYS_NULL_INPUT;
        }
        // On a parse failure parse_real leaves *out unchanged.
        return text_of(param) ? parse_real(text_of(param), out) : USER_PARAM_TYPE_ERR;
    }
    if (is_type(param->type, DOUBLE_MS_T) && param->inOutStruct) {
        *out = static_cast<double>(*static_cast<const long long*>(param->inOutStruct));
        return 0;
    }
    grixLogError(LOG_ERROR, USER_PARAM_TYPE_ERR, "%s: Unsupported input Param type %s", "parseMspForDouble",
                 param->type ? param->type : "(null)");
    return USER_PARAM_TYPE_ERR;
}

int parseMspForExecCmdInp(msParam_t* param, execCmd_t* cache, execCmd_t** out)
{
    if (!param || !out) {
        return null_param("parseMspForExecCmdInp: input inpParam is NULL");
    }
    if (is_type(param->type, STR_MS_T)) {
        if (!cache) {
            return null_param("parseMspForExecCmdInp: input inpParam is NULL");
        }
        std::memset(cache, 0, sizeof(*cache));
        // Unlike the other string cases, the text "null" is copied into cmd as is; a null payload
        // leaves cmd empty.
        if (param->inOutStruct) {
            if (int status = copy_field(cache->cmd, sizeof cache->cmd, text_of(param)); status < 0) {
                return status;
            }
        }
        *out = cache;
        return 0;
    }
    // An ExecCmd parameter with no payload is reported as an unsupported type.
    if (is_type(param->type, ExecCmd_MS_T) && param->inOutStruct) {
        *out = static_cast<execCmd_t*>(param->inOutStruct);
        return 0;
    }
    return unsupported("parseMspForExecCmdInp: Unsupported input Param1 type %s", param);
}

int getStdoutInExecCmdOut(msParam_t* param, char** out)
{
    // The returned string is a new allocation that the caller must free().
    return exec_cmd_out_part(param, out, true);
}

int getStderrInExecCmdOut(msParam_t* param, char** out)
{
    // Same as getStdoutInExecCmdOut, but for the error stream.
    return exec_cmd_out_part(param, out, false);
}

} // extern "C"
