/*
 * Holds the built-in table of API descriptions and looks entries up by number. Each entry gives an
 * API number, the packing instruction of its input, an input flag, the instruction of its output,
 * an output flag, and the client call's name. The input flag is set on calls such as 502
 * rcFileWrite and 606 rcDataObjPut, and the output flag on calls such as 505 rcFileRead and 608
 * rcDataObjGet. A compile-time check rejects the table unless its numbers strictly increase, which
 * the binary search in find_api_description depends on.
 */
#include "core/src/api/api_descriptions.hpp"

#include <algorithm>

namespace tevra {
namespace {

// none marks an absent instruction: 700 rcGetMiscSvrInfo sends no input structure, and 501
// rcFileOpen expects no output structure.
constexpr const char* none = nullptr;

// Instruction names are keys of the generic table or of the API pack table.
// Kept sorted by number: find_api_description() searches it by halves.
constexpr api_description descriptions[] = {
    {500, "fileOpenInp_PI", 0, "fileCreateOut_PI", 0, "rcFileCreate"},
    {501, "fileOpenInp_PI", 0, none, 0, "rcFileOpen"},
    {502, "fileWriteInp_PI", 1, none, 0, "rcFileWrite"},
    {503, "fileCloseInp_PI", 0, none, 0, "rcFileClose"},
    {504, "fileLseekInp_PI", 0, "fileLseekOut_PI", 0, "rcFileLseek"},
    {505, "fileReadInp_PI", 0, none, 1, "rcFileRead"},
    {506, "fileUnlinkInp_PI", 0, none, 0, "rcFileUnlink"},
    {507, "fileMkdirInp_PI", 0, none, 0, "rcFileMkdir"},
    {508, "fileChmodInp_PI", 0, none, 0, "rcFileChmod"},
    {509, "fileRmdirInp_PI", 0, none, 0, "rcFileRmdir"},
    {510, "fileStatInp_PI", 0, "GrixStat_PI", 0, "rcFileStat"},
    {514, "fileGetFsFreeSpaceInp_PI", 0, "fileGetFsFreeSpaceOut_PI", 0, "rcFileGetFsFreeSpace"},
    {515, "fileOpendirInp_PI", 0, none, 0, "rcFileOpendir"},
    {516, "fileClosedirInp_PI", 0, none, 0, "rcFileClosedir"},
    {517, "fileReaddirInp_PI", 0, "GrixDirent_PI", 0, "rcFileReaddir"},
    {518, "fileOpenInp_PI", 1, "filePutOut_PI", 0, "rcFilePut"},
    {519, "fileOpenInp_PI", 0, none, 1, "rcFileGet"},
    {520, "fileChksumInp_PI", 0, "fileChksumOut_PI", 0, "rcFileChksum"},
    {521, "fileOpenInp_PI", 0, none, 0, "rcChkNVPathPerm"},
    {522, "fileRenameInp_PI", 0, "fileRenameOut_PI", 0, "rcFileRename"},
    {523, "fileOpenInp_PI", 0, none, 0, "rcFileTruncate"},
    {524, "fileStageSyncInp_PI", 0, none, 0, "rcFileStageToCache"},
    {525, "fileStageSyncInp_PI", 0, "fileSyncOut_PI", 0, "rcFileSyncToArch"},
    {601, "DataObjInp_PI", 0, none, 0, "rcDataObjCreate"},
    {602, "DataObjInp_PI", 0, none, 0, "rcDataObjOpen"},
    {606, "DataObjInp_PI", 1, "PortalOprOut_PI", 0, "rcDataObjPut"},
    {607, "DataOprInp_PI", 0, "PortalOprOut_PI", 0, "rcDataPut"},
    {608, "DataObjInp_PI", 0, "PortalOprOut_PI", 1, "rcDataObjGet"},
    {609, "DataOprInp_PI", 0, "PortalOprOut_PI", 0, "rcDataGet"},
    {611, "DataCopyInp_PI", 0, none, 0, "rcDataCopy"},
    {614, "simpleQueryInp_PI", 0, "simpleQueryOut_PI", 0, "rcSimpleQuery"},
    {615, "DataObjInp_PI", 0, none, 0, "rcDataObjUnlink"},
    {619, "DataObjInfo_PI", 0, "DataObjInfo_PI", 0, "rcRegDataObj"},
    {620, "UnregDataObj_PI", 0, none, 0, "rcUnregDataObj"},
    {621, "RegReplica_PI", 0, none, 0, "rcRegReplica"},
    {622, "ModDataObjMeta_PI", 0, none, 0, "rcModDataObjMeta"},
    {623, "RULE_EXEC_SUBMIT_INP_PI", 0, "STR_PI", 0, "rcRuleExecSubmit"},
    {624, "RULE_EXEC_DEL_INP_PI", 0, none, 0, "rcRuleExecDel"},
    {625, "ExecMyRuleInp_PI", 0, "MsParamArray_PI", 0, "rcExecMyRule"},
    {626, "INT_PI", 0, none, 0, "rcOprComplete"},
    {627, "DataObjCopyInp_PI", 0, none, 0, "rcDataObjRename"},
    {628, "DataObjInp_PI", 0, "MsParamArray_PI", 0, "rcDataObjRsync"},
    {629, "DataObjInp_PI", 0, "STR_PI", 0, "rcDataObjChksum"},
    {630, "DataObjInp_PI", 0, none, 0, "rcPhyPathReg"},
    {632, "DataObjInp_PI", 0, none, 0, "rcDataObjTrim"},
    {633, "DataObjInp_PI", 0, "GrixObjStat_PI", 0, "rcObjStat"},
    {635, "SubFile_PI", 0, none, 0, "rcSubStructFileCreate"},
    {636, "SubFile_PI", 0, none, 0, "rcSubStructFileOpen"},
    {637, "SubStructFileFdOpr_PI", 0, none, 1, "rcSubStructFileRead"},
    {638, "SubStructFileFdOpr_PI", 1, none, 0, "rcSubStructFileWrite"},
    {639, "SubStructFileFdOpr_PI", 0, none, 0, "rcSubStructFileClose"},
    {640, "SubFile_PI", 0, none, 0, "rcSubStructFileUnlink"},
    {641, "SubFile_PI", 0, "GrixStat_PI", 0, "rcSubStructFileStat"},
    {643, "SubStructFileLseekInp_PI", 0, "fileLseekOut_PI", 0, "rcSubStructFileLseek"},
    {644, "SubStructFileRenameInp_PI", 0, none, 0, "rcSubStructFileRename"},
    {645, "DataObjInp_PI", 0, "GenQueryOut_PI", 0, "rcQuerySpecColl"},
    {647, "SubFile_PI", 0, none, 0, "rcSubStructFileMkdir"},
    {648, "SubFile_PI", 0, none, 0, "rcSubStructFileRmdir"},
    {649, "SubFile_PI", 0, none, 0, "rcSubStructFileOpendir"},
    {650, "SubStructFileFdOpr_PI", 0, "GrixDirent_PI", 0, "rcSubStructFileReaddir"},
    {651, "SubStructFileFdOpr_PI", 0, none, 0, "rcSubStructFileClosedir"},
    {652, "DataObjInp_PI", 0, none, 0, "rcDataObjTruncate"},
    {653, "SubFile_PI", 0, none, 0, "rcSubStructFileTruncate"},
    {654, "GetXmsgTicketInp_PI", 0, "XmsgTicketInfo_PI", 0, "rcGetXmsgTicket"},
    {655, "SendXmsgInp_PI", 0, none, 0, "rcSendXmsg"},
    {656, "RcvXmsgInp_PI", 0, "RcvXmsgOut_PI", 0, "rcRcvXmsg"},
    {657, "SubFile_PI", 0, none, 1, "rcSubStructFileGet"},
    {658, "SubFile_PI", 1, none, 0, "rcSubStructFilePut"},
    {659, "DataObjInp_PI", 0, none, 0, "rcSyncMountedColl"},
    {660, "StructFileOprInp_PI", 0, none, 0, "rcStructFileSync"},
    {661, "INT_PI", 0, none, 0, "rcCloseCollection"},
    {664, "StructFileOprInp_PI", 0, none, 0, "rcStructFileExtract"},
    {665, "StructFileExtAndRegInp_PI", 0, none, 0, "rcStructFileExtAndReg"},
    {666, "StructFileExtAndRegInp_PI", 0, none, 0, "rcStructFileBundle"},
    {667, "ChkObjPermAndStat_PI", 0, none, 0, "rcChkObjPermAndStat"},
    {668, "DataObjInp_PI", 0, "RHostAddr_PI", 0, "rcGetRemoteZoneResc"},
    {669, "DataObjInp_PI", 0, "OpenStat_PI", 0, "rcDataObjOpenAndStat"},
    {670, "INT_PI", 0, none, 1, "rcL3FileGetSingleBuf"},
    {671, "INT_PI", 1, none, 0, "rcL3FilePutSingleBuf"},
    {672, "DataObjInp_PI", 0, "OpenStat_PI", 0, "rcDataObjCreateAndStat"},
    {673, "OpenedDataObjInp_PI", 0, none, 0, "rcDataObjClose"},
    {674, "OpenedDataObjInp_PI", 0, "fileLseekOut_PI", 0, "rcDataObjLseek"},
    {675, "OpenedDataObjInp_PI", 0, none, 1, "rcDataObjRead"},
    {676, "OpenedDataObjInp_PI", 1, none, 0, "rcDataObjWrite"},
    {677, "CollInpNew_PI", 0, "CollOprStat_PI", 0, "rcCollRepl"},
    {678, "CollInpNew_PI", 0, none, 0, "rcOpenCollection"},
    {679, "CollInpNew_PI", 0, "CollOprStat_PI", 0, "rcRmColl"},
    {680, "CollInpNew_PI", 0, none, 0, "rcModColl"},
    {681, "CollInpNew_PI", 0, none, 0, "rcCollCreate"},
    {682, "DataObjInp_PI", 0, none, 0, "rcDataObjUnlock"},
    {683, "CollInpNew_PI", 0, none, 0, "rcRegColl"},
    {684, "StructFileExtAndRegInp_PI", 0, none, 0, "rcPhyBundleColl"},
    {685, "DataObjInp_PI", 0, none, 0, "rcUnbunAndRegPhyBunfile"},
    {686, "DataObjInp_PI", 0, "STR_PI", 0, "rcGetHostForPut"},
    {687, "getRescQuotaInp_PI", 0, "rescQuota_PI", 0, "rcGetRescQuota"},
    {688, "GenQueryOut_PI", 0, "GenQueryOut_PI", 0, "rcBulkDataObjReg"},
    {689, "BulkOprInp_PI", 1, none, 0, "rcBulkDataObjPut"},
    {690, "ProcStatInp_PI", 0, "GenQueryOut_PI", 0, "rcProcStat"},
    {691, "fileReadInp_PI", 0, none, 1, "rcStreamRead"},
    {692, "ExecCmd_PI", 0, "ExecCmdOut_PI", 0, "rcExecCmd"},
    {693, "fileCloseInp_PI", 0, none, 0, "rcStreamClose"},
    {694, "DataObjInp_PI", 0, "STR_PI", 0, "rcGetHostForGet"},
    {695, "DataObjInp_PI", 0, "TransferStat_PI", 0, "rcDataObjRepl"},
    {696, "DataObjCopyInp_PI", 0, "TransferStat_PI", 0, "rcDataObjCopy"},
    {697, "DataObjInp_PI", 0, "TransferStat_PI", 0, "rcDataObjPhymv"},
    {699, "DataObjInp_PI", 0, none, 0, "rcDataObjLock"},
    {700, none, 0, "MiscSvrInfo_PI", 0, "rcGetMiscSvrInfo"},
    {701, "generalAdminInp_PI", 0, none, 0, "rcGeneralAdmin"},
    {702, "GenQueryInp_PI", 0, "GenQueryOut_PI", 0, "rcGenQuery"},
    {703, none, 0, "authRequestOut_PI", 0, "rcAuthRequest"},
    {704, "authResponseInp_PI", 0, none, 0, "rcAuthResponse"},
    {705, "authCheckInp_PI", 0, "authCheckOut_PI", 0, "rcAuthCheck"},
    {706, "ModAVUMetadataInp_PI", 0, none, 0, "rcModAVUMetadata"},
    {707, "modAccessControlInp_PI", 0, none, 0, "rcModAccessControl"},
    {708, "RULE_EXEC_MOD_INP_PI", 0, none, 0, "rcRuleExecMod"},
    {709, none, 0, "getTempPasswordOut_PI", 0, "rcGetTempPassword"},
    {710, "GeneralUpdateInp_PI", 0, none, 0, "rcGeneralUpdate"},
    {713, "INT_PI", 0, "CollEnt_PI", 0, "rcReadCollection"},
    {714, "userAdminInp_PI", 0, none, 0, "rcUserAdmin"},
    {715, "generalRowInsertInp_PI", 0, none, 0, "rcGeneralRowInsert"},
    {716, "generalRowPurgeInp_PI", 0, none, 0, "rcGeneralRowPurge"},
    {718, "endTransactionInp_PI", 0, none, 0, "rcEndTransaction"},
    {722, "specificQueryInp_PI", 0, "GenQueryOut_PI", 0, "rcSpecificQuery"},
    {723, "ticketAdminInp_PI", 0, none, 0, "rcTicketAdmin"},
    {724, "getTempPasswordForOtherInp_PI", 0, "getTempPasswordForOtherOut_PI", 0, "rcGetTempPasswordForOther"},
    {725, "pamAuthRequestInp_PI", 0, "pamAuthRequestOut_PI", 0, "rcPamAuthRequest"},
    {726, "getLimitedPasswordInp_PI", 0, "getLimitedPasswordOut_PI", 0, "rcGetLimitedPassword"},
    {1100, "sslStartInp_PI", 0, none, 0, "rcSslStart"},
    {1101, "sslEndInp_PI", 0, none, 0, "rcSslEnd"},
    {1201, "authPlugReqInp_PI", 0, "authPlugReqOut_PI", 0, "rcAuthPluginRequest"},
    {1203, "getHierarchyForRescInp_PI", 0, "getHierarchyForRescOut_PI", 0, "rcGetHierarchyForResc"},
    {1204, "GetHierInp_PI", 0, "GetHierOut_PI", 0, "rcGetHierFromLeafId"},
    {1206, "ExecRuleExpression_PI", 0, none, 0, "rcExecRuleExpression"},
    {10204, none, 0, "BytesBuf_PI", 0, "rcServerReport"},
    {10205, none, 0, "BytesBuf_PI", 0, "rcZoneReport"},
    {10215, none, 0, "BytesBuf_PI", 0, "rcClientHints"},
    {10216, none, 0, "BytesBuf_PI", 0, "rcIESClientHints"},
    {20000, "BinBytesBuf_PI", 0, "BinBytesBuf_PI", 0, "rc_get_file_descriptor_info"},
    {20001, "BinBytesBuf_PI", 0, none, 0, "rc_data_object_modify_info"},
    {20002, "BinBytesBuf_PI", 0, "BinBytesBuf_PI", 0, "rc_atomic_apply_metadata_operations"},
    {20003, "DataObjInp_PI", 0, "BinBytesBuf_PI", 0, "rc_replica_open"},
    {20004, "BinBytesBuf_PI", 0, none, 0, "rc_replica_close"},
    {20005, "BinBytesBuf_PI", 0, "BinBytesBuf_PI", 0, "rc_atomic_apply_acl_operations"},
    {20006, "BinBytesBuf_PI", 0, "BinBytesBuf_PI", 0, "rc_data_object_finalize"},
    {20007, "BinBytesBuf_PI", 0, none, 0, "rc_touch"},
    {20008, "DataObjInp_PI", 0, "BinBytesBuf_PI", 0, "rc_register_physical_path"},
};

// Compares each number with the one before it at compile time; because it uses >=, a repeated
// number fails just as an out-of-order one does, so 601 followed by 601 is rejected like 602
// followed by 601.
constexpr bool sorted_by_number()
{
    // Starting at 1 checks every adjacent pair (i-1, i); a table of one entry passes trivially.
    for (size_t i = 1; i < std::size(descriptions); ++i) {
        if (descriptions[i - 1].number >= descriptions[i].number) {
            return false;
        }
    }
    return true;
}
// An entry placed out of order, or a duplicate number, stops the build rather than making lookups
// silently miss entries at run time.
static_assert(sorted_by_number(), "API descriptions must be sorted by number, without duplicates");

} // namespace

// The span refers to the table's static storage, so it stays valid for the whole program and lists
// the entries in number order.
std::span<const api_description> builtin_api_descriptions()
{
    return descriptions;
}

// Returns a pointer into the static table, or null when the number is absent: 626 gives the
// rcOprComplete entry, while 511, which falls in the gap between 510 and 514, gives null.
const api_description* find_api_description(int number)
{
    // lower_bound finds the first entry whose number is not less than the one asked for: 511 lands
    // on 514, and 30000 reaches the end.
    auto it = std::lower_bound(std::begin(descriptions), std::end(descriptions), number,
                               [](const api_description& d, int n) { return d.number < n; });
    // Catches both kinds of miss: running past the end for any number above 20008, and landing on
    // a larger number in a gap such as 511 to 514.
    if (it == std::end(descriptions) || it->number != number) {
        return nullptr;
    }
    // &*it turns the iterator into a pointer to the table entry itself; no copy is made.
    return &*it;
}

} // namespace tevra
