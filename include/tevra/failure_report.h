/* Failures meant for the person at the terminal.
 *
 * The command utilities log what the library's log carries and, for every
 * failure a user must hear of (a file that could not be uploaded, a
 * collection that could not be made), also report it here once. A program
 * that prints one line per failure sets a callback; without one a report is
 * only counted. */
#ifndef TEVRA_FAILURE_REPORT_H
#define TEVRA_FAILURE_REPORT_H

#include <tevra/export.h>

TEVRA_BEGIN_C

typedef struct GrixFailure {
    int status;            /* the negative code */
    const char* what;      /* what failed, as a phrase: "cannot upload" */
    const char* gridPath;  /* the object or collection concerned, or null */
    const char* localPath; /* the local file or directory concerned, or null */
    const char* note;      /* what was kept or what to do, or null */
} grixFailure_t;

typedef void (*grixFailureCallback)(const grixFailure_t* failure);

/* Sets (or, with null, clears) the callback; returns the previous one. */
TEVRA_EXPORT grixFailureCallback setGrixFailureCallback(grixFailureCallback callback);
/* Counts the failure and hands it to the callback, if any; 1 when a
 * callback took it, else 0. */
TEVRA_EXPORT int grixReportFailure(int status, const char* what, const char* gridPath, const char* localPath,
                                    const char* note);
/* How many failures were reported in this process so far. */
TEVRA_EXPORT unsigned long grixFailureCount(void);

TEVRA_END_C

#endif
