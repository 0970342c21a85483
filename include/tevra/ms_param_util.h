/* Parameter records and arrays exchanged with rules: construction, copying,
 * clearing, printing, conversion into request records, and the two text
 * forms ("++++"-separated key=value strings and "%"-separated label=value
 * input lists).
 *
 * Ownership: an array owns its parameters; a parameter owns its label, type,
 * value and byte buffer. Functions return 0 or a negative code. Values that
 * must go into a fixed-size field and do not fit fail with
 * USER_STRLEN_TOOLONG rather than being cut; numbers that do not fit their
 * field fail with USER_PARAM_TYPE_ERR. */
#ifndef TEVRA_MS_PARAM_UTIL_H
#define TEVRA_MS_PARAM_UTIL_H

#include <stddef.h>
#include <tevra/condition_keywords.h>
#include <tevra/data_object.h>
#include <tevra/export.h>
#include <tevra/file_ops.h>
#include <tevra/misc_structs.h>
#include <tevra/ms_param.h>

TEVRA_BEGIN_C

/* Labels of the parameters by which a server asks the client to act. */
#define CL_PUT_ACTION "CL_PUT_ACTION"
#define CL_GET_ACTION "CL_GET_ACTION"
#define CL_ZONE_OPR_INX "CL_ZONE_OPR_INX"

/* ---- Construction and copying ---- */
TEVRA_EXPORT int addMsParam(msParamArray_t* array, const char* label, const char* type, void* value,
                            bytesBuf_t* byteBuffer);
/* copyFlag 0: the value and buffer are taken over (a "STR_PI" value is
 * duplicated); otherwise deep copies are made. A failure leaves the array as
 * it was and the caller still owns what it passed. */
TEVRA_EXPORT int addMsParamToArray(msParamArray_t* array, const char* label, const char* type, void* value,
                                   bytesBuf_t* byteBuffer, int copyFlag);
TEVRA_EXPORT int addIntParamToArray(msParamArray_t* array, const char* label, int value);
TEVRA_EXPORT int fillMsParam(msParam_t* param, const char* label, const char* type, void* value,
                             bytesBuf_t* byteBuffer);
/* Deep copy of one value of the given type into *outValue. */
TEVRA_EXPORT int replInOutStruct(void* value, void** outValue, const char* type);
TEVRA_EXPORT bytesBuf_t* replBytesBuf(const bytesBuf_t* buffer);
TEVRA_EXPORT int replMsParam(msParam_t* from, msParam_t* to);
TEVRA_EXPORT int replMsParamArray(msParamArray_t* from, msParamArray_t* to);

/* ---- Setting values in place (a null parameter is ignored) ---- */
TEVRA_EXPORT int fillIntInMsParam(msParam_t* param, int value);
TEVRA_EXPORT int fillFloatInMsParam(msParam_t* param, float value);
TEVRA_EXPORT int fillDoubleInMsParam(msParam_t* param, long long value);
TEVRA_EXPORT int fillCharInMsParam(msParam_t* param, char value);
TEVRA_EXPORT int fillStrInMsParam(msParam_t* param, const char* text);
TEVRA_EXPORT int fillBufLenInMsParam(msParam_t* param, int length, bytesBuf_t* byteBuffer);

/* ---- Look-up and removal ---- */
TEVRA_EXPORT msParam_t* getMsParamByLabel(msParamArray_t* array, const char* label);
TEVRA_EXPORT msParam_t* getMsParamByType(msParamArray_t* array, const char* type);
TEVRA_EXPORT void* getMspInOutStructByLabel(msParamArray_t* array, const char* label);
TEVRA_EXPORT int rmMsParamByLabel(msParamArray_t* array, const char* label, int freeStruct);
TEVRA_EXPORT int clearMsParam(msParam_t* param, int freeStruct);
TEVRA_EXPORT int resetMsParam(msParam_t* param);
TEVRA_EXPORT int clearMsParamArray(msParamArray_t* array, int freeStruct);
/* Clears the array and frees the record itself (arrays made by unpacking). */
TEVRA_EXPORT int freeMsParamArray(msParamArray_t* array);
TEVRA_EXPORT int trimMsParamArray(msParamArray_t* array, const char* outParamDesc);

/* ---- Printing ---- */
TEVRA_EXPORT int writeMsParam(char* buffer, size_t length, const msParam_t* param);
TEVRA_EXPORT int printMsParam(msParamArray_t* array);

/* ---- Conversions ---- */
TEVRA_EXPORT int parseMspForDataObjInp(msParam_t* param, dataObjInp_t* cache, dataObjInp_t** out, int outputToCache);
TEVRA_EXPORT int parseMspForCollInp(msParam_t* param, collInp_t* cache, collInp_t** out, int outputToCache);
TEVRA_EXPORT int parseMspForDataObjCopyInp(msParam_t* param, dataObjCopyInp_t* cache, dataObjCopyInp_t** out);
TEVRA_EXPORT int parseMspForCondInp(msParam_t* param, keyValPair_t* conditions, const char* keyword);
TEVRA_EXPORT int parseMspForCondKw(msParam_t* param, keyValPair_t* conditions);
TEVRA_EXPORT int parseMspForPhyPathReg(msParam_t* param, keyValPair_t* conditions);
TEVRA_EXPORT int parseMspForPosInt(msParam_t* param);
TEVRA_EXPORT char* parseMspForStr(msParam_t* param);
TEVRA_EXPORT int parseMspForFloat(msParam_t* param, float* out);
TEVRA_EXPORT int parseMspForDouble(msParam_t* param, double* out);
TEVRA_EXPORT int parseMspForExecCmdInp(msParam_t* param, execCmd_t* cache, execCmd_t** out);
TEVRA_EXPORT int getStdoutInExecCmdOut(msParam_t* param, char** out);
TEVRA_EXPORT int getStderrInExecCmdOut(msParam_t* param, char** out);

/* ---- Key-value strings: "key=value++++value++++null" ---- */
typedef struct ParsedMsKeyValStr {
    char* inpStr;
    char* endPtr;
    char* curPtr;
    char* kwPtr;
    char* valPtr;
} parsedMsKeyValStr_t;
typedef parsedMsKeyValStr_t ParsedMsKeyValStr;

TEVRA_EXPORT int initParsedMsKeyValStr(const char* text, parsedMsKeyValStr_t* cursor);
TEVRA_EXPORT int clearParsedMsKeyValStr(parsedMsKeyValStr_t* cursor);
TEVRA_EXPORT int getNextKeyValFromMsKeyValStr(parsedMsKeyValStr_t* cursor);

/* One record keyword and the flag that says how its value is used. */
typedef struct KeyWdDef {
    int flag;
    const char* keyWd;
} keyWdDef_t;

/* Tables end with a record whose name is null. */
TEVRA_EXPORT extern const keyWdDef_t DataObjInpKeyWd[];
TEVRA_EXPORT extern const keyWdDef_t CollInpKeyWd[];
TEVRA_EXPORT extern const keyWdDef_t StructFileExtAndRegInpKeyWd[];

/* Value uses of the keyword flags. */
#define CREATE_MODE_FLAG 0x4000
#define OPEN_FLAGS_FLAG 0x8000
#define DATA_SIZE_FLAGS 0x20000
#define NUM_THREADS_FLAG 0x40000
#define OPR_TYPE_FLAG 0x80000
#define OBJ_PATH_FLAG 0x100000
#define COLL_NAME_FLAG 0x200000
#define COLL_FLAGS_FLAG 0x10000
#define COND_INPUT_FLAG 0x1
#define ALL_KEYWORD_FLAGS 0x7fffffff

/* The flag of keyword in table, or 0 when it is not there. */
TEVRA_EXPORT int keywordFlag(const keyWdDef_t* table, const char* keyword);
TEVRA_EXPORT int chkDataObjInpKw(const char* keyword, int validKwFlags);
TEVRA_EXPORT int chkCollInpKw(const char* keyword, int validKwFlags);
TEVRA_EXPORT int chkStructFileExtAndRegInpKw(const char* keyword, int validKwFlags);

TEVRA_EXPORT int parseMsKeyValStrForDataObjInp(msParam_t* param, dataObjInp_t* record, const char* hintForMissingKw,
                                               int validKwFlags, char** outBadKeyWd);
TEVRA_EXPORT int parseMsKeyValStrForCollInp(msParam_t* param, collInp_t* record, const char* hintForMissingKw,
                                            int validKwFlags, char** outBadKeyWd);
TEVRA_EXPORT int parseMsKeyValStrForStructFileExtAndRegInp(msParam_t* param, structFileExtAndRegInp_t* record,
                                                           const char* hintForMissingKw, int validKwFlags,
                                                           char** outBadKeyWd);
TEVRA_EXPORT int addKeyValToMspStr(msParam_t* keyParam, msParam_t* valueParam, msParam_t* outParam);
/* Adds one "STR_PI" parameter per "label=value" entry of a "%"-separated
 * list; a leading backslash of a value is dropped. */
TEVRA_EXPORT int parseMsParamFromIRFile(msParamArray_t* array, const char* text);

TEVRA_END_C

#endif
