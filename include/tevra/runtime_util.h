/* Small services of the runtime: local file facts, 64-bit byte order,
 * local time text and the progress callback. */
#ifndef TEVRA_RUNTIME_UTIL_H
#define TEVRA_RUNTIME_UTIL_H

#include <stdint.h>
#include <time.h>

#include <tevra/error_name.h>
#include <tevra/export.h>

TEVRA_BEGIN_C

struct OperProgress;

/* Called with the progress record of a utility run or a transfer. */
typedef void (*guiProgressCallback)(struct OperProgress* progress);

/* Set by an embedding program that shows progress; null when nobody
 * listens. */
TEVRA_EXPORT extern guiProgressCallback gGuiProgressCB;

/* Size of a local file, or UNIX_FILE_STAT_ERR - errno when it cannot be
 * stat'ed (SYS_INTERNAL_NULL_INPUT_ERR for a null path). */
TEVRA_EXPORT int64_t getFileSize(const char* path);
/* The st_mode bits of a local path, or a negative code as for getFileSize. */
TEVRA_EXPORT int getPathStMode(const char* path);

/* 64-bit host to network order and back. Return 0, or
 * SYS_INTERNAL_NULL_INPUT_ERR for a null output. */
TEVRA_EXPORT int myHtonll(int64_t value, int64_t* out);
TEVRA_EXPORT int myNtohll(int64_t value, int64_t* out);

/* Writes the broken-down time as "YYYY-MM-DD.hh:mm:ss" into timeStr, which
 * must hold TIME_LEN bytes. 0, or SYS_INTERNAL_NULL_INPUT_ERR. */
TEVRA_EXPORT int getLocalTimeStr(const struct tm* localTime, char* timeStr);

TEVRA_END_C

#endif
