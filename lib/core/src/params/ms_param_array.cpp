// Parameter records and arrays: construction, deep copies, clearing,
// look-up, trimming and printing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/log.h>
#include <tevra/ms_param_util.h>
#include <tevra/pack.h>

#include "ms_param_internal.hpp"

namespace {

// Pointer arrays grow in steps of this many slots; reserve_one and replMsParamArray share the
// rounding.
constexpr int array_block = 10;

// Duplicates text, passing a null pointer through as null.
char* dup_or_null(const char* text)
{
    return text ? strdup(text) : nullptr;
}

// Makes room for one more pointer. The pointer array of an array built here
// has room for the next multiple of 10, but one unpacked from the wire has
// exactly len slots; realloc to the rounded size serves both.
int reserve_one(msParamArray_t* array)
{
    // Rounds up from len to the next multiple of 10 above it: len 0 or 9 gives 10 slots, and len
    // 10 gives 20.
    const size_t slots = (static_cast<size_t>(array->len) / array_block + 1) * array_block;
    // realloc runs on every call, even when the size does not change. On failure the old pointer
    // array is untouched and still belongs to the array.
    void* grown = std::realloc(array->msParam, slots * sizeof(msParam_t*));
    if (!grown) {
        return SYS_MALLOC_ERR;
    }
    array->msParam = static_cast<msParam_t**>(grown);
    // Slots from len onward are set to null, so unused slots never hold stale pointers.
    for (size_t i = static_cast<size_t>(array->len); i < slots; ++i) {
        array->msParam[i] = nullptr;
    }
    return 0;
}

// Frees a parameter value according to its type. A string, or a value with no type, is freed
// directly; any other type is released through freePackedStruct under its type name.
void free_value(void* value, const char* type)
{
    if (!value) {
        return;
    }
    if (!type || tevra::params::is_type(type, STR_MS_T)) {
        std::free(value);
        return;
    }
    freePackedStruct(value, type, nullptr);
}

// Logs one side of a duplicate-label clash: the string for a string value, otherwise only the type
// name.
void log_param(const char* prefix, const msParam_t* param)
{
    if (tevra::params::is_type(param->type, STR_MS_T) && param->inOutStruct) {
        grixLog(LOG_NOTICE, "addMsParam: %s string value = %s\n", prefix, static_cast<const char*>(param->inOutStruct));
    }
    else {
        grixLog(LOG_NOTICE, "addMsParam: %s param is of type: %s\n", prefix, param->type ? param->type : "(null)");
    }
}

// Tells compact what to do with each parameter it inspects.
enum class fate {
    keep,
    remove,      // cleared (the value freed as freeStruct says) and freed
    drop_record, // freed without freeing the value: its type is unknown
};

// Removes the parameters fate_of does not keep; the rest move down in order.
template <typename Fate>
void compact(msParamArray_t* array, int freeStruct, Fate fate_of)
{
    // Works in place and keeps order: kept pointers move down to index kept, so for [A, B, C] with
    // B removed the array becomes [A, C, null] with len 2. A null slot counts as drop_record, and
    // only its null pointer is freed.
    int kept = 0;
    for (int i = 0; i < array->len; ++i) {
        msParam_t* param = array->msParam[i];
        const fate f = param ? fate_of(*param) : fate::drop_record;
        if (f == fate::keep) {
            array->msParam[kept++] = param;
            continue;
        }
        if (param && f == fate::remove) {
            clearMsParam(param, freeStruct);
        }
        else if (param) {
            // The value is left alone here because its type is not known well enough to free it.
            std::free(param->label);
            std::free(param->type);
            freeBBuf(param->inpOutBuf);
        }
        std::free(param);
    }
    // Slots past the new length are nulled so that no freed record stays reachable.
    for (int i = kept; i < array->len; ++i) {
        array->msParam[i] = nullptr;
    }
    array->len = kept;
}

} // namespace

namespace tevra::params {

// Exact string comparison of type names; the result is false whenever either side is null.
bool is_type(const char* type, const char* wanted)
{
    return type && wanted && std::strcmp(type, wanted) == 0;
}

} // namespace tevra::params

using tevra::params::is_type;

extern "C" {

// Adds without copying: the array takes the value pointer as its own, except that a string value
// is duplicated.
int addMsParam(msParamArray_t* array, const char* label, const char* type, void* value, bytesBuf_t* byteBuffer)
{
    return addMsParamToArray(array, label, type, value, byteBuffer, 0);
}

int addMsParamToArray(msParamArray_t* array, const char* label, const char* type, void* value,
                      bytesBuf_t* byteBuffer, int copyFlag)
{
    if (!array || !label) {
        grixLogError(LOG_ERROR, SYS_INTERNAL_NULL_INPUT_ERR, "addMsParam: NULL msParamArray or label input");
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // Labels must be unique. A match where the old or the new type is null is logged and skipped,
    // and the scan goes on.
    for (int i = 0; i < array->len; ++i) {
        msParam_t* old = array->msParam[i];
        if (!old || !old->label || std::strcmp(old->label, label) != 0) {
            continue;
        }
        if (!old->type || !type) {
            grixLog(LOG_ERROR, "[%s] - type is null for [%s]", "addMsParamToArray", label);
            continue;
        }
        // Re-adding the same string under the same label is accepted as a no-op: nothing is stored
        // and the caller keeps its value.
        if (is_type(old->type, STR_MS_T) && is_type(type, STR_MS_T) && old->inOutStruct && value &&
            std::strcmp(static_cast<const char*>(old->inOutStruct), static_cast<const char*>(value)) == 0) {
            return 0;
        }
        grixLog(LOG_ERROR, "addMsParam: Two params have the same label %s", label);
        log_param("old", old);
        // A stack record built only to feed log_param; it owns nothing.
        const msParam_t incoming{const_cast<char*>(label), const_cast<char*>(type), value, nullptr};
        log_param("new", &incoming);
        return USER_PARAM_LABEL_ERR;
    }
    // Slots are reserved before the record is allocated, so a failed reserve leaves the array as
    // it was.
    if (int status = reserve_one(array); status < 0) {
        return status;
    }
    auto* param = static_cast<msParam_t*>(std::calloc(1, sizeof(msParam_t)));
    if (!param) {
        return SYS_MALLOC_ERR;
    }
    // copyFlag 0 stores the value and byteBuffer pointers themselves (strings excepted), handing
    // them to the array. Any other copyFlag makes deep copies of the value and buffer and leaves
    // the caller's own untouched.
    if (copyFlag == 0) {
        if (int status = fillMsParam(param, label, type, value, byteBuffer); status < 0) {
            std::free(param);
            return status;
        }
    }
    else {
        // A copy failure frees only the empty record; nothing is added to the array.
        if (int status = replInOutStruct(value, &param->inOutStruct, type); status < 0) {
            grixLogError(LOG_ERROR, status, "Error when calling replInOutStruct in %s",
                         "int addMsParamToArray(msParamArray_t *, const char *, const char *, void *, bytesBuf_t *, "
                         "int)");
            std::free(param);
            return status;
        }
        param->label = strdup(label);
        param->type = dup_or_null(type);
        param->inpOutBuf = replBytesBuf(byteBuffer);
    }
    array->msParam[array->len++] = param;
    return 0;
}

// The int is heap-allocated and owned by the array on success. It is freed here when the add
// fails, for instance on a duplicate label.
int addIntParamToArray(msParamArray_t* array, const char* label, int value)
{
    auto* number = static_cast<int*>(std::malloc(sizeof(int)));
    if (!number) {
        return SYS_MALLOC_ERR;
    }
    *number = value;
    const int status = addMsParamToArray(array, label, INT_MS_T, number, nullptr, 0);
    if (status < 0) {
        std::free(number);
    }
    return status;
}

// Sets a record's fields in place. A null label keeps the old label, while type is always replaced
// and may become null. The previous value and byte buffer pointers are overwritten without being
// freed, so a caller reusing a filled record must release them first. A string value is
// duplicated; any other value and the buffer are stored as given.
int fillMsParam(msParam_t* param, const char* label, const char* type, void* value, bytesBuf_t* byteBuffer)
{
    if (!param) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    if (label) {
        std::free(param->label);
        param->label = strdup(label);
    }
    std::free(param->type);
    param->type = dup_or_null(type);
    if (value && is_type(type, STR_MS_T)) {
        param->inOutStruct = strdup(static_cast<const char*>(value));
    }
    else {
        param->inOutStruct = value;
    }
    param->inpOutBuf = byteBuffer;
    return 0;
}

// Makes an independent copy of value in *outValue. Strings are copied with strdup; any other type
// is packed with the native protocol and unpacked into fresh memory. A null value gives a null
// copy and returns 0.
int replInOutStruct(void* value, void** outValue, const char* type)
{
    if (!outValue) {
        grixLogError(LOG_ERROR, SYS_INTERNAL_NULL_INPUT_ERR,
                     "replInOutStruct was called with a null pointer in outStruct");
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    *outValue = nullptr;
    if (!value) {
        return 0;
    }
    if (!type) {
        grixLogError(LOG_ERROR, SYS_INTERNAL_NULL_INPUT_ERR, "replInOutStruct was called with a null pointer in type");
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    if (is_type(type, STR_MS_T)) {
        *outValue = strdup(static_cast<const char*>(value));
        return *outValue ? 0 : SYS_MALLOC_ERR;
    }
    bytesBuf_t* packed = nullptr;
    int status = pack_struct(value, &packed, type, nullptr, 0, NATIVE_PROT, nullptr);
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "replInOutStruct: packStruct error for type %s", type);
        return status;
    }
    status = unpack_struct(packed, outValue, type, nullptr, NATIVE_PROT, nullptr);
    // The packed buffer only carries the data between the two calls and is freed whether or not
    // unpacking worked.
    freeBBuf(packed);
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "replInOutStruct: unpackStruct error for type %s", type);
        *outValue = nullptr;
        return status;
    }
    return 0;
}

// Copies a byte buffer into a zeroed block 100 bytes larger than its length, so len 5 allocates
// 105 bytes and keeps len 5. An empty, null or bufferless input returns null, which is also the
// result when allocation fails.
bytesBuf_t* replBytesBuf(const bytesBuf_t* buffer)
{
    if (!buffer || buffer->len <= 0 || !buffer->buf) {
        return nullptr;
    }
    auto* copy = static_cast<bytesBuf_t*>(std::calloc(1, sizeof(bytesBuf_t)));
    if (!copy) {
        return nullptr;
    }
    copy->buf = std::calloc(1, static_cast<size_t>(buffer->len) + 100);
    if (!copy->buf) {
        std::free(copy);
        return nullptr;
    }
    std::memcpy(copy->buf, buffer->buf, static_cast<size_t>(buffer->len));
    copy->len = buffer->len;
    return copy;
}

// Fills to as a deep copy of from, writing over to's fields without freeing them, so to should
// start zeroed. A value that cannot be copied is only logged: the call still returns 0, with
// to->inOutStruct left null.
int replMsParam(msParam_t* from, msParam_t* to)
{
    if (!from || !to) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    if (int status = replInOutStruct(from->inOutStruct, &to->inOutStruct, from->type); status < 0) {
        grixLogError(LOG_ERROR, status, "Error when calling replInOutStruct in %s",
                     "int replMsParam(msParam_t *, msParam_t *)");
    }
    to->label = dup_or_null(from->label);
    to->type = dup_or_null(from->type);
    to->inpOutBuf = replBytesBuf(from->inpOutBuf);
    return 0;
}

// Builds to as a deep copy of from, rounding the pointer array to the same 10-slot steps as
// reserve_one so that later additions fit. A negative length counts as 0, and per-parameter copy
// errors are only logged.
int replMsParamArray(msParamArray_t* from, msParamArray_t* to)
{
    if (!from || !to) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    std::memset(to, 0, sizeof(*to));
    const int count = from->len > 0 ? from->len : 0;
    const size_t slots = (static_cast<size_t>(count) / array_block + 1) * array_block;
    to->msParam = static_cast<msParam_t**>(std::calloc(slots, sizeof(msParam_t*)));
    if (!to->msParam) {
        return SYS_MALLOC_ERR;
    }
    for (int i = 0; i < count; ++i) {
        to->msParam[i] = static_cast<msParam_t*>(std::calloc(1, sizeof(msParam_t)));
        if (!to->msParam[i]) {
            // len is set to the number of records made so far, so clearMsParamArray can free them
            // after this failure.
            to->len = i;
            return SYS_MALLOC_ERR;
        }
        if (int status = replMsParam(from->msParam[i], to->msParam[i]); status < 0) {
            grixLogError(LOG_ERROR, status, "Error when calling replMsParam in %s",
                         "int replMsParamArray(msParamArray_t *, msParamArray_t *)");
        }
    }
    to->len = count;
    to->oprType = from->oprType;
    return 0;
}

// Each generated setter allocates the new value before touching the parameter, so an allocation
// failure leaves the parameter unchanged. It then frees the old value according to the old type
// and stores the new value and type. A null parameter returns 0.
#define FILL_SCALAR(name, ctype, type_name)                                                                             \
    int name(msParam_t* param, ctype value)                                                                           \
    {                                                                                                                  \
        if (!param) {                                                                                                  \
            return 0;                                                                                                  \
        }                                                                                                              \
        auto* stored = static_cast<ctype*>(std::malloc(sizeof(ctype)));                                                \
        if (!stored) {                                                                                                 \
            return SYS_MALLOC_ERR;                                                                                     \
        }                                                                                                              \
        *stored = value;                                                                                               \
        free_value(param->inOutStruct, param->type);                                                                   \
        std::free(param->type);                                                                                        \
        param->inOutStruct = stored;                                                                                   \
        param->type = strdup(type_name);                                                                               \
        return 0;                                                                                                      \
    }
FILL_SCALAR(fillIntInMsParam, int, INT_MS_T)
FILL_SCALAR(fillFloatInMsParam, float, FLOAT_MS_T)
FILL_SCALAR(fillDoubleInMsParam, long long, DOUBLE_MS_T)
FILL_SCALAR(fillCharInMsParam, char, CHAR_MS_T)
#undef FILL_SCALAR

int fillStrInMsParam(msParam_t* param, const char* text)
{
    if (!param) {
        return 0;
    }
    // The old value is freed according to its old type before the new string replaces it. A null
    // text leaves a string-typed parameter with a null value.
    free_value(param->inOutStruct, param->type);
    std::free(param->type);
    param->inOutStruct = dup_or_null(text);
    param->type = strdup(STR_MS_T);
    return 0;
}

// Stores length as an int value, then renames its type to BUF_LEN_MS_T.
int fillBufLenInMsParam(msParam_t* param, int length, bytesBuf_t* byteBuffer)
{
    if (!param) {
        return 0;
    }
    if (int status = fillIntInMsParam(param, length); status < 0) {
        return status;
    }
    std::free(param->type);
    param->type = strdup(BUF_LEN_MS_T);
    // The old buffer is freed only when it is not the one being stored, so passing the parameter's
    // own buffer back does not free it.
    if (param->inpOutBuf != byteBuffer) {
        freeBBuf(param->inpOutBuf);
    }
    param->inpOutBuf = byteBuffer;
    return 0;
}

// Returns the first record whose label matches exactly, skipping null slots, or null when none
// does.
msParam_t* getMsParamByLabel(msParamArray_t* array, const char* label)
{
    if (!array || !label) {
        return nullptr;
    }
    for (int i = 0; i < array->len; ++i) {
        msParam_t* param = array->msParam[i];
        if (param && param->label && std::strcmp(param->label, label) == 0) {
            return param;
        }
    }
    return nullptr;
}

// Returns the first record of exactly this type, or null when none has it.
msParam_t* getMsParamByType(msParamArray_t* array, const char* type)
{
    if (!array || !type) {
        return nullptr;
    }
    for (int i = 0; i < array->len; ++i) {
        msParam_t* param = array->msParam[i];
        if (param && is_type(param->type, type)) {
            return param;
        }
    }
    return nullptr;
}

// Returns null both when no record has the label and when the matching record has no value.
void* getMspInOutStructByLabel(msParamArray_t* array, const char* label)
{
    msParam_t* param = getMsParamByLabel(array, label);
    return param ? param->inOutStruct : nullptr;
}

// Removes every record with the label, not only the first, clearing each with freeStruct and
// keeping the rest in order.
int rmMsParamByLabel(msParamArray_t* array, const char* label, int freeStruct)
{
    if (!array || !label) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    compact(array, freeStruct, [label](const msParam_t& param) {
        return param.label && std::strcmp(param.label, label) == 0 ? fate::remove : fate::keep;
    });
    return 0;
}

// Frees the label, type and byte buffer, then zeroes the record so it can be filled again; the
// record itself is not freed. The value is freed when freeStruct is positive, and string values
// are freed whatever freeStruct says. Otherwise the value stays with the caller.
int clearMsParam(msParam_t* param, int freeStruct)
{
    if (!param) {
        return 0;
    }
    if (freeStruct > 0 || is_type(param->type, STR_MS_T)) {
        free_value(param->inOutStruct, param->type);
    }
    std::free(param->label);
    std::free(param->type);
    freeBBuf(param->inpOutBuf);
    std::memset(param, 0, sizeof(*param));
    return 0;
}

// Unlike clearMsParam, frees the value whatever its type and keeps the label. The result is a
// labelled record with no type, value or buffer.
int resetMsParam(msParam_t* param)
{
    if (!param) {
        return 0;
    }
    free_value(param->inOutStruct, param->type);
    std::free(param->type);
    freeBBuf(param->inpOutBuf);
    param->type = nullptr;
    param->inOutStruct = nullptr;
    param->inpOutBuf = nullptr;
    return 0;
}

// Clears and frees each record and the pointer array, then zeroes the array so it can be reused;
// the msParamArray_t itself is not freed.
int clearMsParamArray(msParamArray_t* array, int freeStruct)
{
    if (!array) {
        return 0;
    }
    for (int i = 0; i < array->len; ++i) {
        clearMsParam(array->msParam[i], freeStruct);
        std::free(array->msParam[i]);
    }
    std::free(array->msParam);
    std::memset(array, 0, sizeof(*array));
    return 0;
}

// Clears with freeStruct 1 so that every value is freed, then frees the array struct. That struct
// must therefore come from malloc, calloc or realloc.
int freeMsParamArray(msParamArray_t* array)
{
    clearMsParamArray(array, 1);
    std::free(array);
    return 0;
}

// Keeps only records whose label appears in the "%"-separated outParamDesc, freeing the values of
// the rest. A list holding exactly ALL_MS_PARAM_KW keeps everything, and a null or empty list
// keeps nothing. Records with no type or an empty type are freed without their value. For "x%y",
// the records labelled x and y remain, in their original order.
int trimMsParamArray(msParamArray_t* array, const char* outParamDesc)
{
    if (!array) {
        return 0;
    }
    const std::vector<std::string> keep = tevra::params::split_list(outParamDesc ? outParamDesc : "", '%');
    if (keep.size() == 1 && keep[0] == ALL_MS_PARAM_KW) {
        return 0;
    }
    compact(array, 1, [&keep](const msParam_t& param) {
        if (!param.type || param.type[0] == '\0') {
            return fate::drop_record;
        }
        for (const std::string& name : keep) {
            if (param.label && name == param.label) {
                return fate::keep;
            }
        }
        return fate::remove;
    });
    return 0;
}

} // extern "C"
