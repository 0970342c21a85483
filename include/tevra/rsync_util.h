/* The synchronisation utility: makes targets equal to sources in the
 * directions data object to local file, local file to data object and data
 * object to data object, and for whole trees. A pair is transferred when the
 * target is missing, when the sizes differ (-s: sizes only) or when the
 * checksums differ; where the grid holds no checksum to compare with, the
 * server compares (rcDataObjRsync). With -l nothing moves: each pair that
 * would be transferred is listed as "path   size   N". With --age MINUTES
 * sources older than that are skipped.
 *
 * Every function returns 0 or a positive value on success and a negative
 * code on failure. */
#ifndef TEVRA_RSYNC_UTIL_H
#define TEVRA_RSYNC_UTIL_H

#include <stdint.h>
#include <tevra/data_object.h>
#include <tevra/export.h>
#include <tevra/grix_args.h>
#include <tevra/grix_env.h>
#include <tevra/grix_path.h>
#include <tevra/rc_comm.h>

TEVRA_BEGIN_C

TEVRA_EXPORT int rsyncUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForRsync(grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int initCondForTevraToTevraRsync(grixEnv* env, grixArguments_t* options,
                                              dataObjCopyInp_t* dataObjCopyInp);

TEVRA_EXPORT int rsyncDataToFileUtil(rcComm_t* conn, grixPath_t* srcPath, grixPath_t* targPath,
                                     grixArguments_t* options, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int rsyncFileToDataUtil(rcComm_t* conn, grixPath_t* srcPath, grixPath_t* targPath,
                                     grixArguments_t* options, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int rsyncDataToDataUtil(rcComm_t* conn, grixPath_t* srcPath, grixPath_t* targPath,
                                     grixArguments_t* options, dataObjCopyInp_t* dataObjCopyInp);

TEVRA_EXPORT int rsyncCollToDirUtil(rcComm_t* conn, grixPath_t* srcPath, grixPath_t* targPath, grixEnv* env,
                                    grixArguments_t* options, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int rsyncDirToCollUtil(rcComm_t* conn, grixPath_t* srcPath, grixPath_t* targPath, grixEnv* env,
                                    grixArguments_t* options, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int rsyncCollToCollUtil(rcComm_t* conn, grixPath_t* srcPath, grixPath_t* targPath, grixEnv* env,
                                     grixArguments_t* options, dataObjCopyInp_t* dataObjCopyInp);

/* 0 when an object last modified at modifyTime (seconds since the epoch) is
 * at most ageMinutes old; else prints the "age" no-sync line and returns 1. */
TEVRA_EXPORT int ageExceeded(int ageMinutes, int64_t modifyTime, const char* path, int64_t size);

TEVRA_END_C

#endif
