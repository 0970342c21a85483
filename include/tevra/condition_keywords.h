/* Condition keywords: the keys that requests carry in their key-value lists
 * (keyValPair_t). An empty value marks a flag that is present. This is the one
 * list of them; client code, utilities and the reference server name keys
 * only through these constants. */
#ifndef TEVRA_CONDITION_KEYWORDS_H
#define TEVRA_CONDITION_KEYWORDS_H

/* Transfer and replica selection. */
#define FORCE_FLAG_KW "forceFlag"           /* overwrite or force the operation (flag) */
#define REG_CHKSUM_KW "regChksum"           /* compute and register the checksum (flag) */
#define VERIFY_CHKSUM_KW "verifyChksum"     /* verify after transfer (flag, or the local checksum) */
#define VERIFY_BY_SIZE_KW "verifyBySize"    /* compare by size only (flag) */
#define DEST_RESC_NAME_KW "destRescName"    /* destination resource name */
#define DEF_RESC_NAME_KW "defRescName"      /* default resource name */
#define RESC_NAME_KW "rescName"             /* resource that selects replicas */
#define BACKUP_RESC_NAME_KW "backupRescName" /* backup resource name */
#define REPL_NUM_KW "replNum"               /* replica number (decimal text) */
#define ALL_KW "all"                        /* apply to all replicas (flag) */
#define UPDATE_REPL_KW "updateRepl"         /* update existing replicas (flag) */
#define COPIES_KW "copies"                  /* number of replicas to keep (decimal text) */
#define AGE_KW "age"                        /* minimum age in minutes (decimal text) */
#define DRYRUN_KW "dryrun"                  /* report only, change nothing (flag) */
#define PURGE_CACHE_KW "purgeCache"         /* purge the cache copy afterwards (flag) */
#define RECURSIVE_OPR_KW "recursiveOpr"    /* operate on a whole collection tree (flag) */
#define DATA_TYPE_KW "dataType"             /* "generic", "tar file", "gzipTar", ... */
#define DATA_SIZE_KW "dataSize"             /* size in bytes (decimal text) */
#define DATA_INCLUDED_KW "dataIncluded"     /* the data travels in the byte stream (flag) */
#define LOCK_TYPE_KW "lockType"             /* READ_LOCK_TYPE or WRITE_LOCK_TYPE */
#define TICKET_KW "ticket"                  /* access ticket text */
#define ZONE_KW "zone"                      /* zone name (hint) */
#define TRANSLATED_PATH_KW "translatedPath" /* the path is translated already (flag) */

/* Special collections, registration, mounts and bundles. */
#define COLLECTION_TYPE_KW "collectionType" /* see the collection type values below */
#define COLLECTION_KW "collection"          /* collection path of a registration or mount */
#define FILE_PATH_KW "filePath"             /* physical file path */
#define EXCLUDE_FILE_KW "excludeFile"       /* name pattern left out of a registration */
#define REG_REPL_KW "regRepl"               /* register as a further replica (flag) */
#define SEL_OBJ_TYPE_KW "selObjType"        /* "collection" or "dataObj" */
#define MAX_BUN_SIZE_KW "maxBunSize"        /* maximum bundle size */
#define MAX_SUB_FILE_KW "maxSubFile"        /* maximum number of files in a bundle */
#define EMPTY_BUNDLE_ONLY_KW "emptyBundleOnly" /* remove only empty bundles (flag) */

/* Bulk upload. */
#define METADATA_INCLUDED_KW "metadataIncluded" /* metadata travels with the request (flag) */
#define ACL_INCLUDED_KW "aclIncluded"       /* access entries travel with the request (flag) */
#define BULK_OPR_KW "bulkOpr"               /* bulk operation (flag) */

/* Synchronisation. */
#define RSYNC_MODE_KW "rsyncMode"           /* one of the RSYNC_MODE values below */
#define RSYNC_CHKSUM_KW "rsyncChksum"       /* local checksum compared by synchronisation */
#define RSYNC_DEST_PATH_KW "rsyncDestPath"  /* destination path of a synchronisation */

/* UDP blast transfer. */
#define RBUDP_TRANSFER_KW "rbudpTransfer"   /* use the UDP transfer (flag) */
#define RBUDP_SEND_RATE_KW "rbudpSendRate"  /* send rate */
#define RBUDP_PACK_SIZE_KW "rbudpPackSize"  /* packet size */

/* Administration and trash. */
#define ADMIN_KW "tevraAdmin"               /* act with administrator rights (flag) */
#define RM_TRASH_KW "tevraRmTrash"          /* remove trash (flag) */
#define ADMIN_RM_TRASH_KW "tevraAdminRmTrash" /* remove other users' trash as administrator (flag) */

/* Miscellaneous. */
#define VERY_VERBOSE_KW "veryVerbose"       /* very verbose output (flag) */
#define KEY_VALUE_PASSTHROUGH_KW "key_value_passthrough" /* free-form text passed to the server */
#define LOCAL_PATH_KW "localPath"           /* local path of a client-side put or get action */
#define DATA_NAME_KW "DATA_NAME"            /* object name in a parameter's key-value list */
#define COLL_NAME_KW "COLL_NAME"            /* collection name in a parameter's key-value list */

/* Keys of parameter and restart records that travel beside the condition
 * lists. */
#define NON_BULK_OPR_KW "nonBulkOpr"        /* restart record of an upload that is not bulk */
#define ALL_MS_PARAM_KW "allMsParam"        /* parameter list entry that keeps every parameter */
#define KEY_WORD_KW "keyWord"               /* hint: the value of a key-value entry is itself the key */
#define UNREG_KW "unreg"                    /* data-object record: unregister (operation type 26) */

/* Values of some keywords. */
#define READ_LOCK_TYPE "readLockType"
#define WRITE_LOCK_TYPE "writeLockType"
#define LINK_POINT_STR "linkPoint"
#define MOUNT_POINT_STR "mountPoint"
#define TAR_STRUCT_FILE_STR "tarStructFile"
#define MSSO_STRUCT_FILE_STR "mssoStructFile"
#define HAAW_STRUCT_FILE_STR "haawStructFile"
#define UNMOUNT_STR "unmount"
#define RSYNC_LOCAL_TO_GRID "LOCAL_TO_TEVRA"
#define RSYNC_GRID_TO_LOCAL "TEVRA_TO_LOCAL"
#define RSYNC_GRID_TO_GRID "TEVRA_TO_TEVRA"
#define SEL_OBJ_TYPE_COLLECTION "collection" /* values of SEL_OBJ_TYPE_KW */
#define SEL_OBJ_TYPE_DATA_OBJ "dataObj"
#define INHERIT_PAR_SPEC_COLL_STR "inheritParentSpecColl" /* collection type of a special-collection row */
/* Values of DATA_TYPE_KW. */
#define GENERIC_DT_STR "generic"
#define TAR_DT_STR "tar file"
#define MSSO_DT_STR "msso file"
#define GZIP_TAR_DT_STR "gzipTar"
#define BZIP2_TAR_DT_STR "bzip2Tar"
#define ZIP_DT_STR "zipFile"
#define TAR_BUNDLE_DT_STR "tar bundle"
#define GZIP_TAR_BUNDLE_DT_STR "gzipTar bundle"
#define BZIP2_TAR_BUNDLE_DT_STR "bzip2Tar bundle"
#define ZIP_BUNDLE_DT_STR "zipFile bundle"

#endif
