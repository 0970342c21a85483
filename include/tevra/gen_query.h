/* Generic-query records and helpers. */
#ifndef TEVRA_GEN_QUERY_H
#define TEVRA_GEN_QUERY_H

#include <tevra/export.h>
#include <tevra/key_value.h>

TEVRA_BEGIN_C

/* Selected columns: column number and option ("InxIvalPair_PI"). */
typedef struct InxIvalPair {
    int len;
    int* inx;
    int* value;
} inxIvalPair_t;

/* Conditions: column number and condition text ("InxValPair_PI"). */
typedef struct InxValPair {
    int len;
    int* inx;
    char** value;
} inxValPair_t;

typedef struct GenQueryInp {
    int maxRows;
    int continueInx;
    int rowOffset;
    int options;
    keyValPair_t condInput;
    inxIvalPair_t selectInp;
    inxValPair_t sqlCondInp;
} genQueryInp_t;
typedef genQueryInp_t GenQueryInp;

/* One result column: rowCnt values of len bytes each, back to back. */
typedef struct SqlResult {
    int attriInx;
    int len;
    char* value;
} sqlResult_t;
typedef sqlResult_t SqlResult;

#define MAX_SQL_ATTR 50

typedef struct GenQueryOut {
    int rowCnt;
    int attriCnt;
    int continueInx;
    int totalRowCount;
    sqlResult_t sqlResult[MAX_SQL_ATTR];
} genQueryOut_t;
typedef genQueryOut_t GenQueryOut;

TEVRA_EXPORT int addInxIval(inxIvalPair_t* selectList, int column, int option);
TEVRA_EXPORT int addInxVal(inxValPair_t* conditionList, int column, const char* condition);
TEVRA_EXPORT int clearGenQueryInp(genQueryInp_t* inp);
TEVRA_EXPORT int freeGenQueryOut(genQueryOut_t** outPtr);
TEVRA_EXPORT sqlResult_t* getSqlResultByInx(genQueryOut_t* out, int column);

TEVRA_END_C

#endif
