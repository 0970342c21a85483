/* Symbolic names of error codes, and the split of a code into its base and
 * its errno part.
 *
 * A code that involves an operating-system error is reported as the base
 * minus errno: -510002 is UNIX_FILE_OPEN_ERR (-510000) with errno 2. */
#ifndef TEVRA_ERROR_NAME_H
#define TEVRA_ERROR_NAME_H

#include <stdint.h>
#include <tevra/export.h>

TEVRA_BEGIN_C

/* Name returned for codes that are not in the table. */
#define TEVRA_UNKNOWN_ERROR_NAME "UNKNOWN_ERROR_CODE"

/* The symbolic name of code, e.g. "UNIX_FILE_OPEN_ERR" for -510002. When
 * subName is not null it receives the name of the errno part ("ENOENT"),
 * or "" when there is none. Both texts are static: never free them. A code
 * that is neither in the table nor a base of the table with an errno part
 * gives TEVRA_UNKNOWN_ERROR_NAME; 0 gives "SUCCESS". */
TEVRA_EXPORT const char* grixErrorName(int64_t code, const char** subName);

/* The errno part of code: -510002 gives 2. 0 for codes that carry none. */
TEVRA_EXPORT int getErrno(int64_t code);

/* code without its errno part: -510002 gives -510000. */
TEVRA_EXPORT int64_t getTevraErrno(int64_t code);

TEVRA_END_C

#endif
