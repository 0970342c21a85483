/* The upload utility: local files and directory trees into the grid, one data
 * object per file and one collection per directory; small files of a tree
 * optionally packed into bulk requests; resumable from a collection restart
 * file (-X) or a large-file restart file (--lfrestart); retried after
 * reconnecting (--retries).
 *
 * Every function returns 0 or a positive value on success and a negative
 * code on failure. Failures a user must hear of are also reported through
 * grixReportFailure (failure_report.h). */
#ifndef TEVRA_PUT_UTIL_H
#define TEVRA_PUT_UTIL_H

#include <stdint.h>

#include <tevra/bytes_buf.h>
#include <tevra/data_object.h>
#include <tevra/export.h>
#include <tevra/grix_args.h>
#include <tevra/grix_env.h>
#include <tevra/grix_path.h>
#include <tevra/misc_structs.h>
#include <tevra/rc_comm.h>
#include <tevra/restart_file.h>

TEVRA_BEGIN_C

/* Bulk upload: files of at most MAX_BULK_OPR_FILE_SIZE bytes travel in
 * batches of at most MAX_NUM_BULK_OPR_FILES files; a batch is sent once it
 * holds that many or BULK_OPR_SIZE_THRESHOLD bytes. */
#define SMALL_FILE_PASS 1
#define LARGE_FILE_PASS 2
#define MAX_BULK_OPR_FILE_SIZE 4194304
#define MAX_NUM_BULK_OPR_FILES 50
#define BULK_OPR_SIZE_THRESHOLD 29360128
#define BULK_OPR_BUF_SIZE 33554432

typedef struct BulkUploadState {
    int bulkFlag;                      /* SMALL_FILE_PASS or LARGE_FILE_PASS */
    int count;                         /* files in the buffer */
    int forceFlagAdded;                /* "forceFlag" was added for this batch */
    int size;                          /* bytes in the buffer */
    char cachedTargPath[MAX_NAME_LEN]; /* target of the last file added */
    bytesBuf_t dataObjInpBBuf;         /* BULK_OPR_BUF_SIZE bytes in the small-file pass */
} BulkUploadState;

TEVRA_EXPORT int putUtil(rcComm_t** conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForPut(rcComm_t* conn, grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp,
                                bulkOprInp_t* bulkOprInp, grixRestart_t* restart);
TEVRA_EXPORT int putFileUtil(rcComm_t* conn, char* srcPath, char* targPath, int64_t srcSize,
                             grixArguments_t* options, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int putDirUtil(rcComm_t** conn, char* srcDir, char* targColl, grixEnv* env, grixArguments_t* options,
                            dataObjInp_t* dataObjInp, bulkOprInp_t* bulkOprInp, grixRestart_t* restart,
                            BulkUploadState* bulkState);
TEVRA_EXPORT int bulkPutDirUtil(rcComm_t** conn, char* srcDir, char* targColl, grixEnv* env,
                                grixArguments_t* options, dataObjInp_t* dataObjInp, bulkOprInp_t* bulkOprInp,
                                grixRestart_t* restart);
/* Adds one small file to the buffer and sends the batch when it is full:
 * the number of files sent, 0 when nothing was sent, or a failure. */
TEVRA_EXPORT int bulkPutFileUtil(rcComm_t* conn, char* srcPath, char* targPath, int64_t srcSize, int createMode,
                                 grixArguments_t* options, bulkOprInp_t* bulkOprInp, BulkUploadState* bulkState);
TEVRA_EXPORT int sendBulkPut(rcComm_t* conn, bulkOprInp_t* bulkOprInp, BulkUploadState* bulkState,
                             grixArguments_t* options);
TEVRA_EXPORT int clearBulkOprInfo(BulkUploadState* bulkState);
/* Adds "forceFlag" to the bulk input for a resumed batch and marks it. */
TEVRA_EXPORT int setForceFlagForRestart(bulkOprInp_t* bulkOprInp, BulkUploadState* bulkState);
/* The attribute table of a bulk input: one row per file (object path, mode,
 * checksum, end offset in the buffer), at most MAX_NUM_BULK_OPR_FILES. */
TEVRA_EXPORT int initAttriArrayOfBulkOprInp(bulkOprInp_t* bulkOprInp);
TEVRA_EXPORT int fillAttriArrayOfBulkOprInp(const char* objPath, int dataMode, const char* checksum, int64_t offset,
                                            bulkOprInp_t* bulkOprInp);
/* Frees the attribute table and the condition list of a bulk input. */
TEVRA_EXPORT int clearBulkOprInp(bulkOprInp_t* bulkOprInp);

TEVRA_EXPORT int setSessionTicket(rcComm_t* conn, const char* ticket);
/* A local directory name "root/user.phybun.N" that does not exist yet. */
TEVRA_EXPORT int getPhyBunDir(const char* rootDir, const char* userName, char* outPath);

TEVRA_END_C

#endif
