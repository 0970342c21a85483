/* The error stack: status-and-message records that a reply carries. */
#ifndef TEVRA_ERROR_STACK_H
#define TEVRA_ERROR_STACK_H

#include <tevra/export.h>
#include <tevra/limits.h>

TEVRA_BEGIN_C

typedef struct RErrMsg {
    int status;
    char msg[ERR_MSG_LEN];
} rErrMsg_t;

typedef struct RError {
    int len;
    rErrMsg_t** errMsg;
} rError_t;
typedef rError_t ErrorStack;

/* A stack holds at most this many records; further ones are dropped. */
#define MAX_ERROR_MESSAGES 100

TEVRA_EXPORT int addRErrorMsg(rError_t* stack, int status, const char* msg);
TEVRA_EXPORT int replErrorStack(const rError_t* from, rError_t* to);
TEVRA_EXPORT int freeRErrorContent(rError_t* stack);
TEVRA_EXPORT int freeRError(rError_t* stack);
TEVRA_EXPORT int printErrorStack(const rError_t* stack);

TEVRA_END_C

#ifdef __cplusplus
#include <string>
namespace tevra {
/* Removes the last record and returns its message; empty when there is none. */
TEVRA_EXPORT std::string pop_error_message(rError_t& stack);
} // namespace tevra
#endif

#endif
