/* Reading a collection: its sub-collections and data objects one entry at a
 * time, through paged generic queries (at most MAX_GEN_QUERY_ROWS rows a
 * page; only one page of each kind is held at a time).
 *
 *     collHandle_t handle;
 *     collEnt_t entry;
 *     if (rclOpenCollection(conn, "/z/home/u", FLAG_LONG, &handle) >= 0) {
 *         while (rclReadCollection(conn, &handle, &entry) >= 0) { ... }
 *         rclCloseCollection(&handle);
 *     }
 *
 * rclReadCollection returns 0 with an entry, CAT_NO_ROWS_FOUND (-808000) at
 * the end, or another negative code; a failure of the first pass (the
 * sub-collections, or the data objects with FLAG_DATA_FIRST) is returned
 * when the second pass ends, never swallowed. Entries point into the
 * handle's current page: they stay valid until the next read or the close
 * and are not freed by the caller. Values pasted into query conditions are
 * escaped ("it's", "50%_done" are names, never query text), and rows that
 * are neither the collection nor below it are dropped. */
#ifndef TEVRA_COLLECTION_READER_H
#define TEVRA_COLLECTION_READER_H

#include <tevra/data_object.h>
#include <tevra/export.h>
#include <tevra/gen_query.h>
#include <tevra/grix_args.h>
#include <tevra/grix_path.h>
#include <tevra/misc_structs.h>
#include <tevra/rc_comm.h>

TEVRA_BEGIN_C

/* Reading flags. */
#define FLAG_LONG 0x1         /* data rows also carry resource, hierarchy, owner, replica number and status */
#define FLAG_VERY_LONG 0x2    /* as FLAG_LONG, plus physical path, checksum and data type */
#define FLAG_RECURSIVE 0x4    /* the whole subtree, not only direct members */
#define FLAG_DATA_FIRST 0x8   /* data objects before sub-collections */
#define FLAG_ALL_REPLICAS 0x10 /* one entry per replica instead of one per object */
#define FLAG_USE_COND_INPUT 0x20 /* the handle is not zeroed at open; its "rescName" restricts data rows */

typedef enum CollState {
    COLL_CLOSED = 0,
    COLL_OPENED = 1,
    COLL_DATA_OBJ_QUERIED = 2,
    COLL_COLL_OBJ_QUERIED = 3
} collState_t;

/* The three queries the reader makes, all called with the connection first. */
typedef struct CollQueryHandle {
    void* conn;
    int connType; /* 0: a client connection (rcComm_t) */
    int (*querySpecColl)(void* conn, dataObjInp_t* dataObjInp, genQueryOut_t** out);
    int (*genQuery)(void* conn, genQueryInp_t* genQueryInp, genQueryOut_t** out);
    int (*getHierFromLeafId)(void* conn, get_hier_inp_t* inp, get_hier_out_t** out);
} queryHandle_t;

/* One page of sub-collection rows; the value arrays are owned. */
typedef struct CollSqlResult {
    int rowCnt;
    int attriCnt;
    int continueInx;
    int totalRowCount;
    sqlResult_t collName;
    sqlResult_t collType;
    sqlResult_t collInfo1;
    sqlResult_t collInfo2;
    sqlResult_t collOwner;
    sqlResult_t createTime;
    sqlResult_t modifyTime;
} collSqlResult_t;

/* One page of data-object rows (one row per replica); the value arrays are
 * owned. */
typedef struct DataObjSqlResult {
    int rowCnt;
    int attriCnt;
    int continueInx;
    int totalRowCount;
    sqlResult_t collName;
    sqlResult_t dataName;
    sqlResult_t dataMode;
    sqlResult_t dataSize;
    sqlResult_t createTime;
    sqlResult_t modifyTime;
    sqlResult_t chksum;
    sqlResult_t replStatus;
    sqlResult_t dataId;
    sqlResult_t resource;
    sqlResult_t resc_hier;
    sqlResult_t phyPath;
    sqlResult_t ownerName;
    sqlResult_t replNum;
    sqlResult_t dataType;
} dataObjSqlResult_t;

typedef struct CollHandle {
    collState_t state;
    int flags;
    int rowInx;
    grixObjStat_t* grixObjStat;
    queryHandle_t queryHandle;
    genQueryInp_t genQueryInp;
    dataObjInp_t dataObjInp;
    dataObjSqlResult_t dataObjSqlResult;
    collSqlResult_t collSqlResult;
    char linkedObjPath[MAX_NAME_LEN];
    char prevdataId[NAME_LEN];
    int firstPassStatus; /* a failure of the first pass, returned when the second ends */
} collHandle_t;

/* One entry. The texts point into the handle's page unless the entry was
 * made to own them (clearCollEnt frees those). */
typedef struct CollEnt {
    objType_t objType;
    int replNum;
    int replStatus;
    unsigned int dataMode;
    grixLong_t dataSize;
    char* collName;
    char* dataName;
    char* dataId;
    char* createTime;
    char* modifyTime;
    char* chksum;
    char* resource;
    char* resc_hier;
    char* phyPath;
    char* ownerName;
    char* dataType;
    specColl_t specColl;
} collEnt_t;

TEVRA_EXPORT int rclInitQueryHandle(queryHandle_t* queryHandle, rcComm_t* conn);
TEVRA_EXPORT int rclOpenCollection(rcComm_t* conn, const char* collection, int flags, collHandle_t* collHandle);
TEVRA_EXPORT int rclReadCollection(rcComm_t* conn, collHandle_t* collHandle, collEnt_t* collEnt);
TEVRA_EXPORT int rclCloseCollection(collHandle_t* collHandle);
/* Frees what the handle holds (and its special-collection record when
 * freeSpecColl is non-zero); a query still open on the server is closed. */
TEVRA_EXPORT int clearCollHandle(collHandle_t* collHandle, int freeSpecColl);
/* Length of the collection path (or the linked path) that entry names start
 * with. */
TEVRA_EXPORT int getOpenedCollLen(collHandle_t* collHandle);
/* FLAG_VERY_LONG with -L, FLAG_LONG with -l, else 0. */
TEVRA_EXPORT int setQueryFlag(grixArguments_t* options);
/* The select list of a data query for flags. */
TEVRA_EXPORT int setQueryInpForData(int flags, genQueryInp_t* genQueryInp);
/* The condition text that selects collection and everything below it. */
TEVRA_EXPORT int genAllInCollQCond(const char* collection, char* condition, int conditionLen);
TEVRA_EXPORT int clearCollEnt(collEnt_t* collEnt);
TEVRA_EXPORT int freeCollEnt(collEnt_t* collEnt);

/* Catalog queries of the listing commands; outputs belong to the caller
 * (freeGenQueryOut). zoneHint may be null. */
TEVRA_EXPORT int queryDataObjAcl(rcComm_t* conn, const char* dataId, const char* zoneHint, genQueryOut_t** out);
TEVRA_EXPORT int queryCollAcl(rcComm_t* conn, const char* collection, const char* zoneHint, genQueryOut_t** out);
TEVRA_EXPORT int queryCollInheritance(rcComm_t* conn, const char* collection, genQueryOut_t** out);
TEVRA_EXPORT int queryCollAclSpecific(rcComm_t* conn, const char* collection, const char* zoneHint,
                                      genQueryOut_t** out);
/* The type of zoneName into zoneType (MAX_NAME_LEN bytes). */
TEVRA_EXPORT int getZoneType(rcComm_t* conn, const char* zoneHint, const char* zoneName, char* zoneType);
/* The zone a query is about, pointing into genQueryInp, or null. */
TEVRA_EXPORT const char* getZoneHintForGenQuery(genQueryInp_t* genQueryInp);
TEVRA_EXPORT int get_resc_hier_from_leaf_id(queryHandle_t* queryHandle, grixLong_t rescId, char* hierOut);

TEVRA_END_C

#endif
