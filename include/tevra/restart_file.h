/* The collection restart file of the upload and download utilities (-X): how
 * many files of the collection in progress were finished, and the last one,
 * so that a later run skips exactly those. docs/protocol.md describes the
 * file. Every function returns 0 or a positive value on success and a
 * negative code on failure. */
#ifndef TEVRA_RESTART_FILE_H
#define TEVRA_RESTART_FILE_H

#include <tevra/export.h>
#include <tevra/grix_args.h>
#include <tevra/key_value.h>
#include <tevra/limits.h>
#include <tevra/rc_comm.h>

TEVRA_BEGIN_C

/* State bits of grixRestart_t.restartState. */
#define SKIP_ALL 0x1        /* the collection was finished by the earlier run */
#define LAST_DONE_PASSED 0x2 /* the last finished file has been passed */
#define RESTART_MATCHING 0x4 /* skipping the files the earlier run finished */
#define RESTART_RESUMED 0x8 /* resumed: everything from here on is done anew */

#define BULK_OPR_KIND "bulkOpr"
#define NON_BULK_OPR_KIND "nonBulkOpr"

typedef struct GrixRestart {
    char restartFile[MAX_NAME_LEN];
    int fd;                           /* > 0 while a restart file is open */
    int doneCnt;                      /* files the earlier run finished in collection */
    char collection[MAX_NAME_LEN];    /* the target collection in progress */
    char lastDonePath[MAX_NAME_LEN];  /* the last file finished */
    char oprType[NAME_LEN];           /* BULK_OPR_KIND or NON_BULK_OPR_KIND */
    int curCnt;                       /* files passed in this run in collection */
    int restartState;
    /* Kept beside the fields above since records name the whole run: */
    int sourcesDone;                  /* command-line sources finished, in order */
    int destinationFound;             /* 1: the destination was a collection (directory)
                                         when the run first resolved its targets */
    char plan[NAME_LEN];              /* digest of the sources and destination; empty:
                                         a fresh file, or one of an older format */
    char startedPath[MAX_NAME_LEN];   /* a file begun and not finished: the only copy
                                         a resumed run may remove */
    int legacy;                       /* 1: an older format that names no plan */
} grixRestart_t;

/* Opens (creating when missing, mode 0600) the restart file and fills the
 * record from what an earlier run wrote. A file this program did not write
 * gives SYS_INVALID_INPUT_PARAM. */
TEVRA_EXPORT int openRestartFile(const char* restartFile, grixRestart_t* restart);
/* Records that the files up to lastPath (curCnt of them) are finished; no
 * file is begun any more. */
TEVRA_EXPORT int writeRestartFile(grixRestart_t* restart, const char* lastPath);
/* Writes the record as it stands (plan, sources done, the file begun). */
TEVRA_EXPORT int saveRestartRecord(grixRestart_t* restart);
/* Sets the state for the collection targPath about to be walked: skip it
 * when the earlier run finished it, skip its finished files when the earlier
 * run stopped in it (or only had begun its first file), else do it all. */
TEVRA_EXPORT int setStateForRestart(grixRestart_t* restart, const char* targPath, grixArguments_t* options);
/* Counts one more finished file and records it. */
TEVRA_EXPORT int procAndWriteRestartFile(grixRestart_t* restart, const char* lastPath);
/* Closes the restart file; with removeFile non-zero also removes it (the
 * run finished). */
TEVRA_EXPORT int closeRestartFile(grixRestart_t* restart, int removeFile);
/* 1 to process targPath, 0 to skip it (finished by the earlier run), or
 * RESTART_OPR_FAILED when the walk does not meet the earlier run's record. */
TEVRA_EXPORT int chkStateForResume(rcComm_t* conn, grixRestart_t* restart, const char* targPath,
                                   grixArguments_t* options, int objType, keyValPair_t* condInput, int deleteFlag);
/* Removes the possibly partial copy of path when it is the file the
 * interrupted run had begun (startedPath), and marks the record resumed.
 * Nothing else is removed: a file the earlier run never began may be
 * somebody's own. */
TEVRA_EXPORT int setStateForResume(rcComm_t* conn, grixRestart_t* restart, const char* path, int objType,
                                   keyValPair_t* condInput, int deleteFlag);
/* Removes the copy at path (OBJ_DATA or OBJ_LOCAL_FILE) when it is the file
 * the interrupted run had begun, unless condInput carries forceFlag (the
 * transfer overwrites it) or the large-file restart finishes it; the mark is
 * used up. 1 when path was the begun file, else 0. */
TEVRA_EXPORT int removeStartedCopy(rcComm_t* conn, grixRestart_t* restart, const char* path, int objType,
                                   keyValPair_t* condInput);

TEVRA_END_C

#endif
