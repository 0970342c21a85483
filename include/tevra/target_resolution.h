/* The catalog side of command-line paths: what a path is in the catalog, one
 * target per source, and collections made along a path.
 *
 * Every function returns 0 or a positive value on success and a negative
 * code on failure. */
#ifndef TEVRA_TARGET_RESOLUTION_H
#define TEVRA_TARGET_RESOLUTION_H

#include <tevra/export.h>
#include <tevra/grix_path.h>
#include <tevra/rc_comm.h>

TEVRA_BEGIN_C

/* Operations of resolveGrixTarget. */
#define PUT_OPR_TARGET 1   /* upload, download and copy */
#define MOVE_OPR_TARGET 13 /* move: never creates a destination collection */
#define RSYNC_OPR_TARGET 14

/* Looks grixPath->resolvedPath up in the catalog and returns its objStatus:
 * STATE_MISSING (also for an object of another kind than a preset objType)
 * or STATE_PRESENT with objType, size, mode, id and checksum filled and the
 * stat result kept in statResult. A failed look-up other than "does not
 * exist" returns its code. */
TEVRA_EXPORT int getGrixObjType(rcComm_t* conn, grixPath_t* grixPath);
/* Fills grixPathInp->targPath, one target per source, for the operation.
 * Composed targets that do not fit their buffer give USER_PATH_EXCEEDS_MAX;
 * several sources into a missing local destination fail with
 * USER_FILE_DOES_NOT_EXIST before anything is made. */
TEVRA_EXPORT int resolveGrixTarget(rcComm_t* conn, grixPathInp_t* grixPathInp, int oprType);
/* Makes one collection; one that exists already counts as made. */
TEVRA_EXPORT int mkColl(rcComm_t* conn, const char* collection);
/* Makes destColl and every missing collection between it and startColl. */
TEVRA_EXPORT int mkCollR(rcComm_t* conn, const char* startColl, const char* destColl);

TEVRA_END_C

#endif
