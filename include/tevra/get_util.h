/* The download utility: data objects and collection trees to local files and
 * directories (or one object to standard output for the destination "-");
 * resumable from a collection restart file (-X) or a large-file restart file
 * (--lfrestart); retried after reconnecting (--retries).
 *
 * A download never leaves a partial file that looks complete under its
 * final name: it is written under a hidden temporary name beside the target
 * and renamed when complete (removed when it fails), except with
 * --lfrestart, where the file is written in place and its restart file,
 * which resumes it, stays beside it until it is complete. Names that come
 * from the server become local names only when they are one safe element
 * (not empty, ".", ".." and without "/"). With -K, an object the grid holds
 * no checksum for is not downloaded: the verification could not run.
 *
 * Every function returns 0 or a positive value on success and a negative
 * code on failure. */
#ifndef TEVRA_GET_UTIL_H
#define TEVRA_GET_UTIL_H

#include <stdint.h>

#include <tevra/data_object.h>
#include <tevra/export.h>
#include <tevra/grix_args.h>
#include <tevra/grix_env.h>
#include <tevra/grix_path.h>
#include <tevra/rc_comm.h>
#include <tevra/restart_file.h>

TEVRA_BEGIN_C

TEVRA_EXPORT int getUtil(rcComm_t** conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForGet(rcComm_t* conn, grixArguments_t* options, dataObjInp_t* dataObjInp,
                                grixRestart_t* restart);
TEVRA_EXPORT int getDataObjUtil(rcComm_t* conn, char* srcPath, char* targPath, int64_t srcSize,
                                unsigned int dataMode, grixArguments_t* options, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int getCollUtil(rcComm_t** conn, char* srcColl, char* targDir, grixEnv* env, grixArguments_t* options,
                             dataObjInp_t* dataObjInp, grixRestart_t* restart);

TEVRA_END_C

#endif
