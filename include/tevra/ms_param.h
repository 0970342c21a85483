/* Labelled, typed parameters exchanged with rules: the records only. The
 * type of a parameter is the name of the packing instruction of its value
 * ("STR_PI", "INT_PI", "DataObjInp_PI", ...). */
#ifndef TEVRA_MS_PARAM_H
#define TEVRA_MS_PARAM_H

#include <tevra/bytes_buf.h>
#include <tevra/export.h>

TEVRA_BEGIN_C

#define STR_MS_T "STR_PI"
#define INT_MS_T "INT_PI"
#define CHAR_MS_T "CHAR_PI"
#define FLOAT_MS_T "FLOAT_PI"
#define DOUBLE_MS_T "DOUBLE_PI"
#define BUF_LEN_MS_T "BUF_LEN_PI"
#define KeyValPair_MS_T "KeyValPair_PI"
#define TagStruct_MS_T "TagStruct_PI"
#define ExecCmdOut_MS_T "ExecCmdOut_PI"
#define ExecCmd_MS_T "ExecCmd_PI"
#define DataObjInp_MS_T "DataObjInp_PI"
#define DataObjCopyInp_MS_T "DataObjCopyInp_PI"
#define CollInp_MS_T "CollInpNew_PI"

/* "MsParam_PI": the value's instruction is named by type at run time. */
typedef struct MsParam {
    char* label;
    char* type;
    void* inOutStruct;
    bytesBuf_t* inpOutBuf;
} msParam_t;
typedef msParam_t MsParam;

/* "MsParamArray_PI"; msParam has room for a multiple of 10 pointers. */
typedef struct MsParamArray {
    int len;
    int oprType;
    msParam_t** msParam;
} msParamArray_t;
typedef msParamArray_t MsParamArray;

/* Tag list ("TagStruct_PI"): len parallel texts. */
typedef struct TagStruct {
    int len;
    char** preTag;
    char** postTag;
    char** keyWord;
} tagStruct_t;

TEVRA_END_C

#endif
