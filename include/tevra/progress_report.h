/* Timing lines of finished transfers, "no sync required" lines, the progress
 * report built from a connection's progress record, and the totals a run
 * counts before it starts. Lines go to standard output. */
#ifndef TEVRA_PROGRESS_REPORT_H
#define TEVRA_PROGRESS_REPORT_H

#include <stdint.h>
#include <sys/time.h>

#include <tevra/export.h>
#include <tevra/grix_args.h>
#include <tevra/rc_comm.h>

TEVRA_BEGIN_C

/* "   name  MiB | sec | thr | MiB/s" for a finished transfer of size bytes
 * (taken from localFile when size is negative; only the seconds when it is
 * still negative). */
TEVRA_EXPORT int printTiming(rcComm_t* conn, const char* objPath, int64_t size, const char* localFile,
                             const struct timeval* startTime, const struct timeval* endTime);
TEVRA_EXPORT int printTime(const char* path, const struct timeval* startTime, const struct timeval* endTime);
TEVRA_EXPORT int printNoSync(const char* path, int64_t size, const char* reason);
/* Prints the progress report of progress; returns null. */
TEVRA_EXPORT void* vCommandProgStat(operProgress_t* progress);
/* Adds every data object below collection to the totals of progress. */
TEVRA_EXPORT int getCollSizeForProgStat(rcComm_t* conn, const char* collection, operProgress_t* progress);
/* Adds every regular file below localDir to the totals of progress. */
TEVRA_EXPORT int getDirSizeForProgStat(grixArguments_t* options, const char* localDir, operProgress_t* progress);
/* Seconds between two times, borrowing a second for negative microseconds. */
TEVRA_EXPORT float elapsedSeconds(const struct timeval* startTime, const struct timeval* endTime);

TEVRA_END_C

#endif
