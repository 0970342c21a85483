/* The utilities that act on what is in the grid already: trim, remove,
 * empty the trash, copy, move, replicate, move physically. Each returns 0 (trim steps: the number of replicas
 * trimmed) or a negative code, the last failure of the run; failures a user
 * must hear of are reported through grixReportFailure (failure_report.h).
 * Sources of unknown kind are looked up first; a missing one is
 * USER_INPUT_PATH_ERR (-317000) and the run goes on. */
#ifndef TEVRA_GRID_UTILS_H
#define TEVRA_GRID_UTILS_H

#include <stdint.h>

#include <tevra/data_object.h>
#include <tevra/export.h>
#include <tevra/file_ops.h>
#include <tevra/gen_query.h>
#include <tevra/grix_args.h>
#include <tevra/grix_env.h>
#include <tevra/grix_path.h>
#include <tevra/rc_comm.h>
#include <tevra/restart_file.h>

TEVRA_BEGIN_C

/* What every trim of the process removed (or, with --dryrun, would remove):
 * bytes and objects, never reset. */
TEVRA_EXPORT extern int64_t TotalSizeTrimmed;
TEVRA_EXPORT extern int TotalTrimmed;

/* Trim: -N "copies", -M "tevraAdmin", -n "replNum", -S "rescName", --age
 * "age", --dryrun "dryrun"; unregister makes it operation type 26 (the
 * stored files stay). Collections need -r. Prints the totals line at the
 * end. */
TEVRA_EXPORT int trimUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForTrim(grixArguments_t* options, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int trimDataObjUtil(rcComm_t* conn, char* srcPath, grixArguments_t* options, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int trimCollUtil(rcComm_t* conn, char* srcColl, grixEnv* env, grixArguments_t* options,
                              dataObjInp_t* dataObjInp);

/* Remove: data objects, and with -r collections through the server's
 * recursive removal (to the trash unless -f). unregister keeps the stored
 * files; --dryrun is refused (-318000); -f passes over missing sources. */
TEVRA_EXPORT int rmUtil(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForRm(grixArguments_t* options, dataObjInp_t* dataObjInp, collInp_t* collInp);
TEVRA_EXPORT int rmDataObjUtil(rcComm_t* conn, char* srcPath, grixArguments_t* options, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int rmCollUtil(rcComm_t* conn, char* srcColl, grixArguments_t* options, collInp_t* collInp);

/* Empty the trash: the sources, or without any the user's trash collection
 * (-M with -u USER or --orphan for other trash; -z ZONE; --age MINUTES). */
TEVRA_EXPORT int rmtrashUtil(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForRmtrash(grixArguments_t* options, dataObjInp_t* dataObjInp, collInp_t* collInp);
TEVRA_EXPORT int rmtrashDataObjUtil(rcComm_t* conn, char* srcPath, grixArguments_t* options,
                                    dataObjInp_t* dataObjInp);
TEVRA_EXPORT int rmtrashCollUtil(rcComm_t* conn, char* srcColl, grixArguments_t* options, collInp_t* collInp);

/* Copy: data objects and, with -r, collection trees to new logical paths
 * (server-side). -f overwrites, -k/-K checksums, -R the resource, -D the
 * data type, -N threads. A collection is never copied into itself
 * (-339000). Targets are resolved unless paths->targetsResolved. */
TEVRA_EXPORT int cpUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForCp(grixEnv* env, grixArguments_t* options, dataObjCopyInp_t* dataObjCopyInp,
                               grixRestart_t* restart);
TEVRA_EXPORT int cpFileUtil(rcComm_t* conn, char* srcPath, char* targPath, int64_t srcSize, grixArguments_t* options,
                            dataObjCopyInp_t* dataObjCopyInp);
TEVRA_EXPORT int cpCollUtil(rcComm_t* conn, char* srcColl, char* targColl, grixEnv* env, grixArguments_t* options,
                            dataObjCopyInp_t* dataObjCopyInp, grixRestart_t* restart);

/* Move (rename) data objects and collections; a missing destination
 * collection is never made. */
TEVRA_EXPORT int mvUtil(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForMv(dataObjCopyInp_t* dataObjRenameInp);
TEVRA_EXPORT int mvObjUtil(rcComm_t* conn, char* srcPath, char* targPath, objType_t objType,
                           grixArguments_t* options, dataObjCopyInp_t* dataObjRenameInp);

/* Replicate to another resource (-R, else the default resource, else the
 * server's choice); -S the source resource, -n the source replica; -r for
 * collections. An existing replica is SYS_COPY_ALREADY_IN_RESC (-46000). */
TEVRA_EXPORT int replUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForRepl(grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp,
                                 grixRestart_t* restart);
TEVRA_EXPORT int replDataObjUtil(rcComm_t* conn, char* srcPath, int64_t srcSize, grixArguments_t* options,
                                 dataObjInp_t* dataObjInp);
TEVRA_EXPORT int replCollUtil(rcComm_t* conn, char* srcColl, grixEnv* env, grixArguments_t* options,
                              dataObjInp_t* dataObjInp, grixRestart_t* restart);

/* Physical move of replicas to the resource -R (required by the server). */
TEVRA_EXPORT int phymvUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForPhymv(grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int phymvDataObjUtil(rcComm_t* conn, char* srcPath, grixArguments_t* options, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int phymvCollUtil(rcComm_t* conn, char* srcColl, grixEnv* env, grixArguments_t* options,
                               dataObjInp_t* dataObjInp);

/* Removes empty collections. A missing path or one that is no collection is
 * USER_INPUT_PATH_ERR (-317000), a collection with members
 * CAT_COLLECTION_NOT_EMPTY; the result is the first failure. With
 * parentsFlag the parents named in the typed path follow, up to the first
 * that has to stay (only the named collection's failure counts). */
TEVRA_EXPORT int rmdirUtil(rcComm_t* conn, grixArguments_t* options, int parentsFlag, int count, grixPath_t paths[]);
TEVRA_EXPORT int rmdirCollUtil(rcComm_t* conn, grixArguments_t* options, int parentsFlag, grixPath_t path);

/* Consistency check of local files (a server's storage seen locally)
 * against the data objects registered for them. A relative path is taken
 * from the working directory, as the catalog holds absolute ones. The query
 * builder fills a generic query for a physical path and host whose first
 * four result columns are the data name, collection name, data size and
 * checksum. A size mismatch prints a CORRUPTION line and gives -154000, a
 * checksum mismatch (-K) -314000, each also reported as a failure naming the
 * file and its object; a failed query is returned. -r descends. */
typedef int (*SetGenQueryInpFromPhysicalPath)(genQueryInp_t* genQueryInp, const char* physicalPath,
                                              const char* hostName);
/* The query builder of vfsck: the object whose replica on hostName is
 * stored at physicalPath, every name escaped in the conditions. Returns 0. */
TEVRA_EXPORT int setGenQueryInpFromPhysicalPath(genQueryInp_t* genQueryInp, const char* physicalPath,
                                                const char* hostName);
TEVRA_EXPORT int fsckObj(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths,
                         SetGenQueryInpFromPhysicalPath queryBuilder, const char* hostname);
TEVRA_EXPORT int fsckObjDir(rcComm_t* conn, grixArguments_t* options, const char* inpPath,
                            SetGenQueryInpFromPhysicalPath queryBuilder, const char* hostname);
TEVRA_EXPORT int chkObjConsistency(rcComm_t* conn, grixArguments_t* options, const char* inpPath,
                                   SetGenQueryInpFromPhysicalPath queryBuilder, const char* hostname);
/* -1 when localDir lies inside or above a directory mounted as a collection. */
TEVRA_EXPORT int checkIsMount(rcComm_t* conn, const char* localDir);

/* Scan: local files (one source, -r descends) that no replica on hostname
 * is registered for ("... is not registered in Tevra"), or for a logical
 * path the replicas whose physical file is missing on its server ("Physical
 * file ... is missing ..."). Administrators only: others get -13000. */
TEVRA_EXPORT int scanObj(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths, const char* hostname);
TEVRA_EXPORT int scanObjDir(rcComm_t* conn, grixArguments_t* options, const char* inpPath, const char* hostname);
TEVRA_EXPORT int scanObjCol(rcComm_t* conn, grixArguments_t* options, const char* inpPath);
TEVRA_EXPORT int chkObjExist(rcComm_t* conn, const char* inpPath, const char* hostname);
TEVRA_EXPORT int statPhysFile(rcComm_t* conn, genQueryOut_t* genQueryOut2);

/* Structured files: -x extracts the archive data object (the source) into
 * the collection (the destination); -c creates it from the collection and
 * --add adds the collection to it. -D the format ("t"/"tar", "g"/"gzip",
 * "b"/"bzip2", "z"/"zip"; -126000 for others), -R the resource, -f
 * overwrites. -x with -c, or neither -x nor -c nor --add, is -1 before any
 * request; a failed source is remembered and the run goes on. */
TEVRA_EXPORT int bunUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForBunOpr(grixEnv* env, grixArguments_t* options, structFileExtAndRegInp_t* input);

/* Physical bundles: packs the data objects of each collection (a source
 * that is not one ends the run with -317000) into bundle files on the
 * resource -R (required), at most -N objects and -s bytes per bundle. */
TEVRA_EXPORT int phybunUtil(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForPhybunOpr(grixArguments_t* options, structFileExtAndRegInp_t* input);
/* Registration: the file or directory (-C) at the one source, a path on
 * the server's storage, becomes the data object or collection at the
 * destination. -D "dataType" (else "generic"), -f "forceFlag", -R
 * "destRescName" (else the default resource), -G needs -R, --repl
 * "regRepl", --exclude-from "excludeFile", -k "regChksum" or else -K
 * "verifyChksum". An existing destination without -f or --repl is
 * CAT_NAME_EXISTS_AS_DATAOBJ (-834000); more than one source
 * USER_INPUT_PATH_ERR (-317000); a replica with nothing to add it to
 * CAT_UNKNOWN_COLLECTION (-814000). */
TEVRA_EXPORT int regUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForReg(grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp);

/* Mounts: -m KIND mounts the source at the destination collection
 * ("collectionType" by kind: f/filesystem "mountPoint", l/link
 * "linkPoint", t/tar "tarStructFile", m/msso "mssoStructFile", h/haaw
 * "haawStructFile"); -U unmounts each source (and wins over -m); -s or -p
 * alone brings each mounted source up to date. -p also sets bit 1 of the
 * operation type. Neither -U, -m, -p nor -s: USER_INPUT_OPTION_ERR
 * (-318000). */
TEVRA_EXPORT int mcollUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths);
TEVRA_EXPORT int initCondForMcoll(grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp);

TEVRA_END_C

#endif
