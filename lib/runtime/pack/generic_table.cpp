// GrixPackTable: the generic packing instructions (framing and start-up
// records, error stacks, key-value lists, byte buffers, generic queries,
// replicas, portals, parameters, restart info, statistics and the
// single-value instructions used as parameter types).
#include <tevra/pack.h>

extern "C" {

// Each entry is a name and the declaration text parsed in instruction.cpp; the third member is
// null throughout. Declarations use int, double, char and float scalars, "str x[SIZE]" inline
// text, "str *x" and "piStr *x" pointers, "str *x[n]" pointer arrays, "str *x(n)(w)" rows, "int
// *x(n)" and "bin *x(n)" arrays sized by an int field, "struct X" inline, "struct *X" links and
// "?t *x" typed by an earlier string field. The PACK_TABLE_END_PI entry ends the table, and
// find_text falls back to this table when another one lacks a name.
const packInstruct_t GrixPackTable[] = {
    {"MsgHeader_PI", "str type[HEADER_TYPE_LEN]; int msgLen; int errorLen; int bsLen; int intInfo;", nullptr},
    {"StartupPack_PI",
     "int protocol; int reconnFlag; int connectCnt; str proxyUser[NAME_LEN]; str proxyRcatZone[NAME_LEN]; "
     "str clientUser[NAME_LEN]; str clientRcatZone[NAME_LEN]; str relVersion[NAME_LEN]; str apiVersion[NAME_LEN]; "
     "str option[LONG_NAME_LEN];",
     nullptr},
    {"Version_PI",
     "int status; str relVersion[NAME_LEN]; str apiVersion[NAME_LEN]; int reconnPort; str reconnAddr[LONG_NAME_LEN]; "
     "int cookie;",
     nullptr},
    {"CS_NEG_PI", "int status; str result[MAX_NAME_LEN];", nullptr},
    {"RErrMsg_PI", "int status; str msg[ERR_MSG_LEN];", nullptr},
    {"RError_PI", "int count; struct *RErrMsg_PI[count];", nullptr},
    {"KeyValPair_PI", "int ssLen; str *keyWord[ssLen]; str *svalue[ssLen];", nullptr},
    {"InxIvalPair_PI", "int iiLen; int *inx(iiLen); int *ivalue(iiLen);", nullptr},
    {"InxValPair_PI", "int isLen; int *inx(isLen); str *svalue[isLen];", nullptr},
    {"BytesBuf_PI", "int buflen; bin *buf(buflen);", nullptr},
    {"BinBytesBuf_PI", "int buflen; bin *buf(buflen);", nullptr},
    {"GenQueryInp_PI",
     "int maxRows; int continueInx; int partialStartIndex; int options; struct KeyValPair_PI; "
     "struct InxIvalPair_PI; struct InxValPair_PI;",
     nullptr},
    {"SqlResult_PI", "int attriInx; int reslen; str *value(rowCnt)(reslen);", nullptr},
    {"GenQueryOut_PI",
     "int rowCnt; int attriCnt; int continueInx; int totalRowCount; struct SqlResult_PI[MAX_SQL_ATTR];", nullptr},
    {"RHostAddr_PI", "str hostAddr[LONG_NAME_LEN]; str zoneName[NAME_LEN]; int portNum; int dummyInt;", nullptr},
    {"SpecColl_PI",
     "int collClass; int type; str collection[MAX_NAME_LEN]; str objPath[MAX_NAME_LEN]; str resource[NAME_LEN]; "
     "str rescHier[MAX_NAME_LEN]; str phyPath[MAX_NAME_LEN]; str cacheDir[MAX_NAME_LEN]; int cacheDirty; "
     "int replNum;",
     nullptr},
    {"SubFile_PI",
     "struct RHostAddr_PI; str subFilePath[MAX_NAME_LEN]; int mode; int flags; double offset; struct *SpecColl_PI;",
     nullptr},
    {"DataObjInfo_PI",
     "str objPath[MAX_NAME_LEN]; str rescName[NAME_LEN]; str rescHier[MAX_NAME_LEN]; str dataType[NAME_LEN]; "
     "double dataSize; str chksum[NAME_LEN]; str version[NAME_LEN]; str filePath[MAX_NAME_LEN]; "
     "str dataOwnerName[NAME_LEN]; str dataOwnerZone[NAME_LEN]; int replNum; int replStatus; "
     "str statusString[NAME_LEN]; double dataId; double collId; int dataMapId; int flags; "
     "str dataComments[LONG_NAME_LEN]; str dataMode[SHORT_STR_LEN]; str dataExpiry[TIME_LEN]; "
     "str dataCreate[TIME_LEN]; str dataModify[TIME_LEN]; str dataAccess[NAME_LEN]; int dataAccessInx; "
     "int writeFlag; str destRescName[NAME_LEN]; str backupRescName[NAME_LEN]; str subPath[MAX_NAME_LEN]; "
     "struct *SpecColl_PI; int regUid; int otherFlags; struct KeyValPair_PI; str in_pdmo[MAX_NAME_LEN]; "
     "double rescId; struct *DataObjInfo_PI;",
     nullptr},
    {"DataOprInp_PI",
     "int oprType; int numThreads; int srcL3descInx; int destL3descInx; int srcRescTypeInx; int destRescTypeInx; "
     "double offset; double dataSize; struct KeyValPair_PI;",
     nullptr},
    {"PortList_PI", "int portNum; int cookie; int sock; int windowSize; str hostAddr[LONG_NAME_LEN];", nullptr},
    {"PortalOprOut_PI", "int status; int l1descInx; int numThreads; str chksum[NAME_LEN]; struct PortList_PI;",
     nullptr},
    {"CollOprStat_PI", "int filesCnt; int totalFileCnt; double bytesWritten; str lastObjPath[MAX_NAME_LEN];",
     nullptr},
    {"TransferStat_PI", "int numThreads; int flags; double bytesWritten;", nullptr},
    {"GrixObjStat_PI",
     "double objSize; int objType; int dataMode; str dataId[NAME_LEN]; str chksum[NAME_LEN]; "
     "str ownerName[NAME_LEN]; str ownerZone[NAME_LEN]; str createTime[TIME_LEN]; str modifyTime[TIME_LEN]; "
     "struct *SpecColl_PI; str rescHier[MAX_NAME_LEN];",
     nullptr},
    {"GrixStat_PI",
     "double st_size; int st_dev; int st_ino; int st_mode; int st_nlink; int st_uid; int st_gid; int st_rdev; "
     "int st_atim; int st_mtim; int st_ctim; int st_blksize; int st_blocks;",
     nullptr},
    {"GrixDirent_PI", "int d_offset; int d_ino; int d_reclen; int d_namlen; str d_name[LONG_NAME_LEN];", nullptr},
    {"DataSeg_PI", "double len; double offset;", nullptr},
    {"FileRestartInfo_PI",
     "str fileName[MAX_NAME_LEN]; str objPath[MAX_NAME_LEN]; int numSeg; int status; double fileSize; "
     "struct DataSeg_PI[MAX_RESTART_SEGMENTS];",
     nullptr},
    {"MsParam_PI", "str *label; piStr *type; ?type *inOutStruct; struct *BinBytesBuf_PI;", nullptr},
    {"MsParamArray_PI", "int paramLen; int oprType; struct *MsParam_PI[paramLen];", nullptr},
    {"TagStruct_PI", "int ssLen; str *preTag[ssLen]; str *postTag[ssLen]; str *keyWord[ssLen];", nullptr},
    {"XmsgTicketInfo_PI", "int sendTicket; int rcvTicket; int expireTime; int flag;", nullptr},
    {"SendXmsgInfo_PI",
     "int msgNumber; str msgType[HEADER_TYPE_LEN]; int numRcv; int flag; str *msg; str *miscInfo;", nullptr},
    {"RcvXmsgInp_PI", "int rcvTicket; int msgNumber; int seqNumber; str msgCondition[MAX_NAME_LEN];", nullptr},
    {"RcvXmsgOut_PI",
     "str msgType[HEADER_TYPE_LEN]; str sendUserName[NAME_LEN]; str sendAddr[NAME_LEN]; int msgNumber; "
     "int seqNumber; str *msg;",
     nullptr},
    // A catalog row to insert or delete: column numbers and value texts.
    {"GeneralUpdateInp_PI", "int type; struct InxValPair_PI;", nullptr},
    // One entry of a collection listing (the collection reader's collEnt_t).
    {"CollEnt_PI",
     "int objType; int replNum; int replStatus; int dataMode; double dataSize; str *collName; str *dataName; "
     "str *dataId; str *createTime; str *modifyTime; str *chksum; str *resource; str *resc_hier; str *phyPath; "
     "str *ownerName; str *dataType; struct SpecColl_PI;",
     nullptr},
    {"STR_PI", "str myStr;", nullptr},
    {"CHAR_PI", "char myChar;", nullptr},
    {"INT_PI", "int myInt;", nullptr},
    {"FLOAT_PI", "float myFloat;", nullptr},
    {"DOUBLE_PI", "double myDouble;", nullptr},
    {"BUF_LEN_PI", "int myInt;", nullptr},
    {PACK_TABLE_END_PI, nullptr, nullptr},
};

} // extern "C"
