/* Request and reply records of data-object and collection operations.
 *
 * Each record is the in-memory form of the packing instruction named in its
 * comment: fields in instruction order, natural alignment ("double" fields
 * are 64-bit integers). The layouts are checked against the engine's
 * computed layouts by the pack unit tests. */
#ifndef TEVRA_DATA_OBJECT_H
#define TEVRA_DATA_OBJECT_H

#include <stdint.h>

#include <tevra/key_value.h>
#include <tevra/limits.h>
#include <tevra/rc_comm.h>

TEVRA_BEGIN_C

typedef int64_t grixLong_t;

/* Host and zone of a server ("RHostAddr_PI"). */
typedef struct GrixHostAddr {
    char hostAddr[LONG_NAME_LEN];
    char zoneName[NAME_LEN];
    int portNum;
    int dummyInt;
} grixHostAddr_t;

/* Special-collection record ("SpecColl_PI"). collClass: 0 none, 1 linked
 * collection, 2 mounted collection, 3 structured file. */
typedef struct SpecColl {
    int collClass;
    int type;
    char collection[MAX_NAME_LEN];
    char objPath[MAX_NAME_LEN];
    char resource[NAME_LEN];
    char rescHier[MAX_NAME_LEN];
    char phyPath[MAX_NAME_LEN];
    char cacheDir[MAX_NAME_LEN];
    int cacheDirty;
    int replNum;
} specColl_t;
typedef specColl_t SpecColl;

/* "DataObjInp_PI" */
typedef struct DataObjInp {
    char objPath[MAX_NAME_LEN];
    int createMode;
    int openFlags;
    grixLong_t offset;
    grixLong_t dataSize;
    int numThreads;
    int oprType;
    specColl_t* specColl;
    keyValPair_t condInput;
} dataObjInp_t;
typedef dataObjInp_t DataObjInp;

/* "OpenedDataObjInp_PI" */
typedef struct OpenedDataObjInp {
    int l1descInx;
    int len;
    int whence;
    int oprType;
    grixLong_t offset;
    grixLong_t bytesWritten;
    keyValPair_t condInput;
} openedDataObjInp_t;
typedef openedDataObjInp_t OpenedDataObjInp;

/* "DataObjCopyInp_PI": source, then destination. */
typedef struct DataObjCopyInp {
    dataObjInp_t srcDataObjInp;
    dataObjInp_t destDataObjInp;
} dataObjCopyInp_t;
typedef dataObjCopyInp_t DataObjCopyInp;

/* "DataOprInp_PI" */
typedef struct DataOprInp {
    int oprType;
    int numThreads;
    int srcL3descInx;
    int destL3descInx;
    int srcRescTypeInx;
    int destRescTypeInx;
    grixLong_t offset;
    grixLong_t dataSize;
    keyValPair_t condInput;
} dataOprInp_t;
typedef dataOprInp_t DataOprInp;

/* Where a portal listens ("PortList_PI"). */
typedef struct PortList {
    int portNum;
    int cookie;
    int sock;
    int windowSize;
    char hostAddr[LONG_NAME_LEN];
} portList_t;

/* Portal description returned by put and get ("PortalOprOut_PI"). */
typedef struct PortalOprOut {
    int status;
    int l1descInx;
    int numThreads;
    char chksum[NAME_LEN];
    portList_t portList;
} portalOprOut_t;
typedef portalOprOut_t portalOprOut;
typedef portalOprOut_t PortalOprOut;

/* "DataCopyInp_PI" */
typedef struct DataCopyInp {
    dataOprInp_t dataOprInp;
    portalOprOut_t portalOprOut;
} dataCopyInp_t;
typedef dataCopyInp_t DataCopyInp;

/* One replica; next links a list of replicas ("DataObjInfo_PI"). */
typedef struct DataObjInfo {
    char objPath[MAX_NAME_LEN];
    char rescName[NAME_LEN];
    char rescHier[MAX_NAME_LEN];
    char dataType[NAME_LEN];
    grixLong_t dataSize;
    char chksum[NAME_LEN];
    char version[NAME_LEN];
    char filePath[MAX_NAME_LEN];
    char dataOwnerName[NAME_LEN];
    char dataOwnerZone[NAME_LEN];
    int replNum;
    int replStatus;
    char statusString[NAME_LEN];
    grixLong_t dataId;
    grixLong_t collId;
    int dataMapId;
    int flags;
    char dataComments[LONG_NAME_LEN];
    char dataMode[SHORT_STR_LEN];
    char dataExpiry[TIME_LEN];
    char dataCreate[TIME_LEN];
    char dataModify[TIME_LEN];
    char dataAccess[NAME_LEN];
    int dataAccessInx;
    int writeFlag;
    char destRescName[NAME_LEN];
    char backupRescName[NAME_LEN];
    char subPath[MAX_NAME_LEN];
    specColl_t* specColl;
    int regUid;
    int otherFlags;
    keyValPair_t condInput;
    char in_pdmo[MAX_NAME_LEN];
    grixLong_t rescId;
    struct DataObjInfo* next;
} dataObjInfo_t;
typedef dataObjInfo_t DataObjInfo;

/* "ModDataObjMeta_PI" */
typedef struct ModDataObjMetaInp {
    dataObjInfo_t* dataObjInfo;
    keyValPair_t* regParam;
} modDataObjMeta_t;
typedef modDataObjMeta_t ModDataObjMetaInp;

/* "RegReplica_PI" */
typedef struct RegReplicaInp {
    dataObjInfo_t* srcDataObjInfo;
    dataObjInfo_t* destDataObjInfo;
    keyValPair_t condInput;
} regReplica_t;
typedef regReplica_t RegReplicaInp;

/* "UnregDataObj_PI" */
typedef struct UnregDataObj {
    dataObjInfo_t* dataObjInfo;
    keyValPair_t* condInput;
} unregDataObj_t;
typedef unregDataObj_t UnregDataObj;

/* "ChkObjPermAndStat_PI" */
typedef struct ChkObjPermAndStat {
    char objPath[MAX_NAME_LEN];
    char permission[NAME_LEN];
    int flags;
    int status;
    keyValPair_t condInput;
} chkObjPermAndStat_t;
typedef chkObjPermAndStat_t ChkObjPermAndStat;

/* "OpenStat_PI" */
typedef struct OpenStat {
    grixLong_t dataSize;
    char dataType[NAME_LEN];
    char dataMode[SHORT_STR_LEN];
    int l3descInx;
    int replStatus;
    int rescTypeInx;
    int replNum;
} openStat_t;
typedef openStat_t OpenStat;

/* "CollInpNew_PI" */
typedef struct CollInp {
    char collName[MAX_NAME_LEN];
    int flags;
    int oprType;
    keyValPair_t condInput;
} collInp_t;
typedef collInp_t CollInp;

/* Progress of a collection operation ("CollOprStat_PI"). */
typedef struct CollOprStat {
    int filesCnt;
    int totalFileCnt;
    grixLong_t bytesWritten;
    char lastObjPath[MAX_NAME_LEN];
} collOprStat_t;
typedef collOprStat_t CollectionOperationStat;

/* Object-stat result ("GrixObjStat_PI"). objType holds an objType_t value. */
typedef struct GrixObjStat {
    grixLong_t objSize;
    int objType;
    int dataMode;
    char dataId[NAME_LEN];
    char chksum[NAME_LEN];
    char ownerName[NAME_LEN];
    char ownerZone[NAME_LEN];
    char createTime[TIME_LEN];
    char modifyTime[TIME_LEN];
    specColl_t* specColl;
    char rescHier[MAX_NAME_LEN];
} grixObjStat_t;
typedef grixObjStat_t GrixObjStat;

TEVRA_END_C

#endif
