/* Logging. Levels: 3 errors, 5 notices, 7 debugging; a level above 7 also
 * prints message headers and text bodies. The level comes from the
 * "tevra_log_level" setting (environment variable TEVRA_LOG_LEVEL wins).
 * Messages go to standard error. */
#ifndef TEVRA_LOG_H
#define TEVRA_LOG_H

#include <stdint.h>
#include <tevra/export.h>

#define LOG_ERROR 3
#define LOG_NOTICE 5
#define LOG_DEBUG 7
#define LOG_DEBUG8 8

TEVRA_BEGIN_C

TEVRA_EXPORT void grixLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
TEVRA_EXPORT void grixLogError(int level, int64_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
TEVRA_EXPORT int getGrixLogLevel(void);
/* Overrides the level for this process (tests, -v options). */
TEVRA_EXPORT void setGrixLogLevel(int level);

TEVRA_END_C

#ifdef __cplusplus
#include <string>
#include <tevra/error.hpp>
namespace tevra {
TEVRA_EXPORT void log(int level, const std::string& text);
TEVRA_EXPORT void log(int level, const char* text);
// Logs result() at level 5 for a success, 3 for a failure.
TEVRA_EXPORT void log(const error& result);
} // namespace tevra
#endif

#endif
