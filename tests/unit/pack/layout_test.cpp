// The engine's computed layout of every instruction of both tables equals
// the C structure's: size and the offset of each field, in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tevra/api_structs.h>
#include <tevra/pack.h>
#include <tevra/pack_table.hpp>

#include "runtime/pack/instruction.hpp"

#if __has_include(<tevra/collection_reader.h>)
#include <tevra/collection_reader.h>
using coll_ent_record = collEnt_t;
#else
// Until the collection reader's header is here: its entry, field for field.
struct coll_ent_record {
    // Field order and types fix the offsets the CollEnt_PI row checks, so every member must keep
    // the order and type of the collection reader's entry; moving or resizing one shifts every
    // later offset.
    int objType;
    int replNum;
    int replStatus;
    // unsigned int has the size of int, so dataMode does not change the offsets that follow it.
    unsigned int dataMode;
    // With 4-byte int, the four fields before this one fill 16 bytes, so the 64-bit dataSize
    // starts on an 8-byte boundary without padding.
    int64_t dataSize;
    // From here to dataType every field is a pointer, each the width of a pointer and laid out in
    // order.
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
    // specColl_t is held by value, so its whole size counts toward sizeof(coll_ent_record) and its
    // alignment can add padding before it.
    specColl_t specColl;
};
#endif

namespace {

// Expected layout of one instruction: its name, the sizeof of its C structure and the offsetof of
// each field, in the order the instruction lists them.
struct layout_row {
    const char* name;
    size_t size;
    // Offsets are compared by index, so their order must match the field order of the instruction
    // text and not the order of the C structure's members.
    std::vector<size_t> offsets;
};

// The rows are built once, on the first call, in a function-local static, and both tests read the
// same vector.
const std::vector<layout_row>& layout_rows() {
    // Each row takes sizeof and offsetof from the C type, so the table follows any change to a
    // header and a failing check points at the instruction text. BytesBuf_PI and BinBytesBuf_PI
    // share bytesBuf_t; specificQueryInp_PI lists args[0] to args[9] as separate entries, so the
    // instruction must describe them as ten fields; the scalar rows CHAR_PI, INT_PI, FLOAT_PI,
    // DOUBLE_PI and BUF_LEN_PI have one field at offset 0; DOUBLE_PI is sized as int64_t;
    // CollEnt_PI uses coll_ent_record.
    static const std::vector<layout_row> rows = {
    {"DataObjInp_PI", sizeof(dataObjInp_t), {offsetof(dataObjInp_t, objPath), offsetof(dataObjInp_t, createMode), offsetof(dataObjInp_t, openFlags), offsetof(dataObjInp_t, offset), offsetof(dataObjInp_t, dataSize), offsetof(dataObjInp_t, numThreads), offsetof(dataObjInp_t, oprType), offsetof(dataObjInp_t, specColl), offsetof(dataObjInp_t, condInput)}},
    {"OpenedDataObjInp_PI", sizeof(openedDataObjInp_t), {offsetof(openedDataObjInp_t, l1descInx), offsetof(openedDataObjInp_t, len), offsetof(openedDataObjInp_t, whence), offsetof(openedDataObjInp_t, oprType), offsetof(openedDataObjInp_t, offset), offsetof(openedDataObjInp_t, bytesWritten), offsetof(openedDataObjInp_t, condInput)}},
    {"DataCopyInp_PI", sizeof(dataCopyInp_t), {offsetof(dataCopyInp_t, dataOprInp), offsetof(dataCopyInp_t, portalOprOut)}},
    {"DataObjCopyInp_PI", sizeof(dataObjCopyInp_t), {offsetof(dataObjCopyInp_t, srcDataObjInp), offsetof(dataObjCopyInp_t, destDataObjInp)}},
    {"fileOpenInp_PI", sizeof(fileOpenInp_t), {offsetof(fileOpenInp_t, resc_name_), offsetof(fileOpenInp_t, resc_hier_), offsetof(fileOpenInp_t, objPath), offsetof(fileOpenInp_t, otherFlags), offsetof(fileOpenInp_t, addr), offsetof(fileOpenInp_t, fileName), offsetof(fileOpenInp_t, flags), offsetof(fileOpenInp_t, mode), offsetof(fileOpenInp_t, dataSize), offsetof(fileOpenInp_t, condInput), offsetof(fileOpenInp_t, in_pdmo)}},
    {"fileChksumInp_PI", sizeof(fileChksumInp_t), {offsetof(fileChksumInp_t, addr), offsetof(fileChksumInp_t, fileName), offsetof(fileChksumInp_t, rescHier), offsetof(fileChksumInp_t, objPath), offsetof(fileChksumInp_t, flags), offsetof(fileChksumInp_t, in_pdmo), offsetof(fileChksumInp_t, orig_chksum), offsetof(fileChksumInp_t, dataSize), offsetof(fileChksumInp_t, condInput)}},
    {"fileChksumOut_PI", sizeof(fileChksumOut_t), {offsetof(fileChksumOut_t, chksumStr)}},
    {"fileLseekInp_PI", sizeof(fileLseekInp_t), {offsetof(fileLseekInp_t, fileInx), offsetof(fileLseekInp_t, offset), offsetof(fileLseekInp_t, whence)}},
    {"fileLseekOut_PI", sizeof(fileLseekOut_t), {offsetof(fileLseekOut_t, offset)}},
    {"fileStatInp_PI", sizeof(fileStatInp_t), {offsetof(fileStatInp_t, addr), offsetof(fileStatInp_t, fileName), offsetof(fileStatInp_t, rescHier), offsetof(fileStatInp_t, objPath), offsetof(fileStatInp_t, rescId)}},
    {"fileUnlinkInp_PI", sizeof(fileUnlinkInp_t), {offsetof(fileUnlinkInp_t, addr), offsetof(fileUnlinkInp_t, fileName), offsetof(fileUnlinkInp_t, rescHier), offsetof(fileUnlinkInp_t, objPath), offsetof(fileUnlinkInp_t, in_pdmo)}},
    {"fileReadInp_PI", sizeof(fileReadInp_t), {offsetof(fileReadInp_t, fileInx), offsetof(fileReadInp_t, len)}},
    {"fileChmodInp_PI", sizeof(fileChmodInp_t), {offsetof(fileChmodInp_t, addr), offsetof(fileChmodInp_t, fileName), offsetof(fileChmodInp_t, mode), offsetof(fileChmodInp_t, rescHier), offsetof(fileChmodInp_t, objPath)}},
    {"fileCloseInp_PI", sizeof(fileCloseInp_t), {offsetof(fileCloseInp_t, fileInx), offsetof(fileCloseInp_t, in_pdmo)}},
    {"fileGetFsFreeSpaceInp_PI", sizeof(fileGetFsFreeSpaceInp_t), {offsetof(fileGetFsFreeSpaceInp_t, addr), offsetof(fileGetFsFreeSpaceInp_t, fileName), offsetof(fileGetFsFreeSpaceInp_t, rescHier), offsetof(fileGetFsFreeSpaceInp_t, objPath), offsetof(fileGetFsFreeSpaceInp_t, flag)}},
    {"fileGetFsFreeSpaceOut_PI", sizeof(fileGetFsFreeSpaceOut_t), {offsetof(fileGetFsFreeSpaceOut_t, size)}},
    {"fileMkdirInp_PI", sizeof(fileMkdirInp_t), {offsetof(fileMkdirInp_t, addr), offsetof(fileMkdirInp_t, dirName), offsetof(fileMkdirInp_t, rescHier), offsetof(fileMkdirInp_t, mode), offsetof(fileMkdirInp_t, condInput)}},
    {"fileOpendirInp_PI", sizeof(fileOpendirInp_t), {offsetof(fileOpendirInp_t, resc_name_), offsetof(fileOpendirInp_t, resc_hier_), offsetof(fileOpendirInp_t, objPath), offsetof(fileOpendirInp_t, addr), offsetof(fileOpendirInp_t, dirName)}},
    {"fileReaddirInp_PI", sizeof(fileReaddirInp_t), {offsetof(fileReaddirInp_t, fileInx)}},
    {"fileRenameInp_PI", sizeof(fileRenameInp_t), {offsetof(fileRenameInp_t, addr), offsetof(fileRenameInp_t, oldFileName), offsetof(fileRenameInp_t, newFileName), offsetof(fileRenameInp_t, rescHier), offsetof(fileRenameInp_t, objPath)}},
    {"fileRmdirInp_PI", sizeof(fileRmdirInp_t), {offsetof(fileRmdirInp_t, flag), offsetof(fileRmdirInp_t, addr), offsetof(fileRmdirInp_t, dirName), offsetof(fileRmdirInp_t, rescHier)}},
    {"fileWriteInp_PI", sizeof(fileWriteInp_t), {offsetof(fileWriteInp_t, fileInx), offsetof(fileWriteInp_t, len)}},
    {"fileClosedirInp_PI", sizeof(fileClosedirInp_t), {offsetof(fileClosedirInp_t, fileInx)}},
    {"MiscSvrInfo_PI", sizeof(miscSvrInfo_t), {offsetof(miscSvrInfo_t, serverType), offsetof(miscSvrInfo_t, serverBootTime), offsetof(miscSvrInfo_t, relVersion), offsetof(miscSvrInfo_t, apiVersion), offsetof(miscSvrInfo_t, grixZone)}},
    {"ModDataObjMeta_PI", sizeof(modDataObjMeta_t), {offsetof(modDataObjMeta_t, dataObjInfo), offsetof(modDataObjMeta_t, regParam)}},
    {"authRequestOut_PI", sizeof(authRequestOut_t), {offsetof(authRequestOut_t, challenge)}},
    {"authResponseInp_PI", sizeof(authResponseInp_t), {offsetof(authResponseInp_t, response), offsetof(authResponseInp_t, username)}},
    {"CollInpNew_PI", sizeof(collInp_t), {offsetof(collInp_t, collName), offsetof(collInp_t, flags), offsetof(collInp_t, oprType), offsetof(collInp_t, condInput)}},
    {"ExecMyRuleInp_PI", sizeof(execMyRuleInp_t), {offsetof(execMyRuleInp_t, myRule), offsetof(execMyRuleInp_t, addr), offsetof(execMyRuleInp_t, condInput), offsetof(execMyRuleInp_t, outParamDesc), offsetof(execMyRuleInp_t, inpParamArray)}},
    {"simpleQueryInp_PI", sizeof(simpleQueryInp_t), {offsetof(simpleQueryInp_t, sql), offsetof(simpleQueryInp_t, arg1), offsetof(simpleQueryInp_t, arg2), offsetof(simpleQueryInp_t, arg3), offsetof(simpleQueryInp_t, arg4), offsetof(simpleQueryInp_t, control), offsetof(simpleQueryInp_t, form), offsetof(simpleQueryInp_t, maxBufSize)}},
    {"generalAdminInp_PI", sizeof(generalAdminInp_t), {offsetof(generalAdminInp_t, arg0), offsetof(generalAdminInp_t, arg1), offsetof(generalAdminInp_t, arg2), offsetof(generalAdminInp_t, arg3), offsetof(generalAdminInp_t, arg4), offsetof(generalAdminInp_t, arg5), offsetof(generalAdminInp_t, arg6), offsetof(generalAdminInp_t, arg7), offsetof(generalAdminInp_t, arg8), offsetof(generalAdminInp_t, arg9)}},
    {"authCheckInp_PI", sizeof(authCheckInp_t), {offsetof(authCheckInp_t, challenge), offsetof(authCheckInp_t, response), offsetof(authCheckInp_t, username)}},
    {"authCheckOut_PI", sizeof(authCheckOut_t), {offsetof(authCheckOut_t, privLevel), offsetof(authCheckOut_t, clientPrivLevel), offsetof(authCheckOut_t, serverResponse)}},
    {"modAccessControlInp_PI", sizeof(modAccessControlInp_t), {offsetof(modAccessControlInp_t, recursiveFlag), offsetof(modAccessControlInp_t, accessLevel), offsetof(modAccessControlInp_t, userName), offsetof(modAccessControlInp_t, zone), offsetof(modAccessControlInp_t, path)}},
    {"ModAVUMetadataInp_PI", sizeof(modAVUMetadataInp_t), {offsetof(modAVUMetadataInp_t, arg0), offsetof(modAVUMetadataInp_t, arg1), offsetof(modAVUMetadataInp_t, arg2), offsetof(modAVUMetadataInp_t, arg3), offsetof(modAVUMetadataInp_t, arg4), offsetof(modAVUMetadataInp_t, arg5), offsetof(modAVUMetadataInp_t, arg6), offsetof(modAVUMetadataInp_t, arg7), offsetof(modAVUMetadataInp_t, arg8), offsetof(modAVUMetadataInp_t, arg9)}},
    {"RULE_EXEC_MOD_INP_PI", sizeof(ruleExecModInp_t), {offsetof(ruleExecModInp_t, ruleId), offsetof(ruleExecModInp_t, condInput)}},
    {"RULE_EXEC_DEL_INP_PI", sizeof(ruleExecDelInp_t), {offsetof(ruleExecDelInp_t, ruleExecId)}},
    {"RULE_EXEC_SUBMIT_INP_PI", sizeof(ruleExecSubmitInp_t), {offsetof(ruleExecSubmitInp_t, ruleName), offsetof(ruleExecSubmitInp_t, reiFilePath), offsetof(ruleExecSubmitInp_t, userName), offsetof(ruleExecSubmitInp_t, exeAddress), offsetof(ruleExecSubmitInp_t, exeTime), offsetof(ruleExecSubmitInp_t, exeFrequency), offsetof(ruleExecSubmitInp_t, priority), offsetof(ruleExecSubmitInp_t, lastExecTime), offsetof(ruleExecSubmitInp_t, exeStatus), offsetof(ruleExecSubmitInp_t, estimateExeTime), offsetof(ruleExecSubmitInp_t, notificationAddr), offsetof(ruleExecSubmitInp_t, condInput), offsetof(ruleExecSubmitInp_t, packedReiAndArgBBuf), offsetof(ruleExecSubmitInp_t, ruleExecId)}},
    {"simpleQueryOut_PI", sizeof(simpleQueryOut_t), {offsetof(simpleQueryOut_t, control), offsetof(simpleQueryOut_t, outBuf)}},
    {"RegReplica_PI", sizeof(regReplica_t), {offsetof(regReplica_t, srcDataObjInfo), offsetof(regReplica_t, destDataObjInfo), offsetof(regReplica_t, condInput)}},
    {"UnregDataObj_PI", sizeof(unregDataObj_t), {offsetof(unregDataObj_t, dataObjInfo), offsetof(unregDataObj_t, condInput)}},
    {"ExecCmd_PI", sizeof(execCmd_t), {offsetof(execCmd_t, cmd), offsetof(execCmd_t, cmdArgv), offsetof(execCmd_t, execAddr), offsetof(execCmd_t, hintPath), offsetof(execCmd_t, addPathToArgv), offsetof(execCmd_t, dummy), offsetof(execCmd_t, condInput)}},
    {"ExecCmdOut_PI", sizeof(execCmdOut_t), {offsetof(execCmdOut_t, stdoutBuf), offsetof(execCmdOut_t, stderrBuf), offsetof(execCmdOut_t, status)}},
    {"SubStructFileFdOpr_PI", sizeof(subStructFileFdOprInp_t), {offsetof(subStructFileFdOprInp_t, addr), offsetof(subStructFileFdOprInp_t, type), offsetof(subStructFileFdOprInp_t, fd), offsetof(subStructFileFdOprInp_t, len)}},
    {"SubStructFileLseekInp_PI", sizeof(subStructFileLseekInp_t), {offsetof(subStructFileLseekInp_t, addr), offsetof(subStructFileLseekInp_t, type), offsetof(subStructFileLseekInp_t, fd), offsetof(subStructFileLseekInp_t, offset), offsetof(subStructFileLseekInp_t, whence)}},
    {"SubStructFileRenameInp_PI", sizeof(subStructFileRenameInp_t), {offsetof(subStructFileRenameInp_t, subFile), offsetof(subStructFileRenameInp_t, newSubFilePath), offsetof(subStructFileRenameInp_t, resc_hier)}},
    {"getTempPasswordOut_PI", sizeof(getTempPasswordOut_t), {offsetof(getTempPasswordOut_t, stringToHashWith)}},
    {"GetXmsgTicketInp_PI", sizeof(getXmsgTicketInp_t), {offsetof(getXmsgTicketInp_t, expireTime), offsetof(getXmsgTicketInp_t, flag)}},
    {"SendXmsgInp_PI", sizeof(sendXmsgInp_t), {offsetof(sendXmsgInp_t, ticket), offsetof(sendXmsgInp_t, sendAddr), offsetof(sendXmsgInp_t, sendXmsgInfo)}},
    {"StructFileOprInp_PI", sizeof(structFileOprInp_t), {offsetof(structFileOprInp_t, addr), offsetof(structFileOprInp_t, oprType), offsetof(structFileOprInp_t, flags), offsetof(structFileOprInp_t, specColl), offsetof(structFileOprInp_t, condInput)}},
    {"StructFileExtAndRegInp_PI", sizeof(structFileExtAndRegInp_t), {offsetof(structFileExtAndRegInp_t, objPath), offsetof(structFileExtAndRegInp_t, collection), offsetof(structFileExtAndRegInp_t, oprType), offsetof(structFileExtAndRegInp_t, flags), offsetof(structFileExtAndRegInp_t, condInput)}},
    {"ChkObjPermAndStat_PI", sizeof(chkObjPermAndStat_t), {offsetof(chkObjPermAndStat_t, objPath), offsetof(chkObjPermAndStat_t, permission), offsetof(chkObjPermAndStat_t, flags), offsetof(chkObjPermAndStat_t, status), offsetof(chkObjPermAndStat_t, condInput)}},
    {"userAdminInp_PI", sizeof(userAdminInp_t), {offsetof(userAdminInp_t, arg0), offsetof(userAdminInp_t, arg1), offsetof(userAdminInp_t, arg2), offsetof(userAdminInp_t, arg3), offsetof(userAdminInp_t, arg4), offsetof(userAdminInp_t, arg5), offsetof(userAdminInp_t, arg6), offsetof(userAdminInp_t, arg7), offsetof(userAdminInp_t, arg8), offsetof(userAdminInp_t, arg9)}},
    {"OpenStat_PI", sizeof(openStat_t), {offsetof(openStat_t, dataSize), offsetof(openStat_t, dataType), offsetof(openStat_t, dataMode), offsetof(openStat_t, l3descInx), offsetof(openStat_t, replStatus), offsetof(openStat_t, rescTypeInx), offsetof(openStat_t, replNum)}},
    {"fileStageSyncInp_PI", sizeof(fileStageSyncInp_t), {offsetof(fileStageSyncInp_t, mode), offsetof(fileStageSyncInp_t, flags), offsetof(fileStageSyncInp_t, dataSize), offsetof(fileStageSyncInp_t, addr), offsetof(fileStageSyncInp_t, filename), offsetof(fileStageSyncInp_t, cacheFilename), offsetof(fileStageSyncInp_t, objPath), offsetof(fileStageSyncInp_t, rescHier), offsetof(fileStageSyncInp_t, condInput)}},
    {"generalRowInsertInp_PI", sizeof(generalRowInsertInp_t), {offsetof(generalRowInsertInp_t, tableName), offsetof(generalRowInsertInp_t, arg1), offsetof(generalRowInsertInp_t, arg2), offsetof(generalRowInsertInp_t, arg3), offsetof(generalRowInsertInp_t, arg4), offsetof(generalRowInsertInp_t, arg5), offsetof(generalRowInsertInp_t, arg6), offsetof(generalRowInsertInp_t, arg7), offsetof(generalRowInsertInp_t, arg8), offsetof(generalRowInsertInp_t, arg9)}},
    {"generalRowPurgeInp_PI", sizeof(generalRowPurgeInp_t), {offsetof(generalRowPurgeInp_t, tableName), offsetof(generalRowPurgeInp_t, secondsAgo)}},
    {"getRescQuotaInp_PI", sizeof(getRescQuotaInp_t), {offsetof(getRescQuotaInp_t, rescName), offsetof(getRescQuotaInp_t, userName), offsetof(getRescQuotaInp_t, zoneHint), offsetof(getRescQuotaInp_t, flags), offsetof(getRescQuotaInp_t, dummy), offsetof(getRescQuotaInp_t, condInput)}},
    {"rescQuota_PI", sizeof(rescQuota_t), {offsetof(rescQuota_t, rescName), offsetof(rescQuota_t, userId), offsetof(rescQuota_t, flags), offsetof(rescQuota_t, dummy), offsetof(rescQuota_t, quotaLimit), offsetof(rescQuota_t, quotaOverrun), offsetof(rescQuota_t, next)}},
    {"BulkOprInp_PI", sizeof(bulkOprInp_t), {offsetof(bulkOprInp_t, objPath), offsetof(bulkOprInp_t, attriArray), offsetof(bulkOprInp_t, condInput)}},
    {"endTransactionInp_PI", sizeof(endTransactionInp_t), {offsetof(endTransactionInp_t, arg0), offsetof(endTransactionInp_t, arg1)}},
    {"ProcStatInp_PI", sizeof(procStatInp_t), {offsetof(procStatInp_t, addr), offsetof(procStatInp_t, grixZone), offsetof(procStatInp_t, condInput)}},
    {"specificQueryInp_PI", sizeof(specificQueryInp_t), {offsetof(specificQueryInp_t, sql), offsetof(specificQueryInp_t, args[0]), offsetof(specificQueryInp_t, args[1]), offsetof(specificQueryInp_t, args[2]), offsetof(specificQueryInp_t, args[3]), offsetof(specificQueryInp_t, args[4]), offsetof(specificQueryInp_t, args[5]), offsetof(specificQueryInp_t, args[6]), offsetof(specificQueryInp_t, args[7]), offsetof(specificQueryInp_t, args[8]), offsetof(specificQueryInp_t, args[9]), offsetof(specificQueryInp_t, maxRows), offsetof(specificQueryInp_t, continueInx), offsetof(specificQueryInp_t, rowOffset), offsetof(specificQueryInp_t, options), offsetof(specificQueryInp_t, condInput)}},
    {"ticketAdminInp_PI", sizeof(ticketAdminInp_t), {offsetof(ticketAdminInp_t, arg1), offsetof(ticketAdminInp_t, arg2), offsetof(ticketAdminInp_t, arg3), offsetof(ticketAdminInp_t, arg4), offsetof(ticketAdminInp_t, arg5), offsetof(ticketAdminInp_t, arg6), offsetof(ticketAdminInp_t, condInput)}},
    {"getTempPasswordForOtherInp_PI", sizeof(getTempPasswordForOtherInp_t), {offsetof(getTempPasswordForOtherInp_t, targetUser), offsetof(getTempPasswordForOtherInp_t, unused)}},
    {"getTempPasswordForOtherOut_PI", sizeof(getTempPasswordForOtherOut_t), {offsetof(getTempPasswordForOtherOut_t, stringToHashWith)}},
    {"pamAuthRequestInp_PI", sizeof(pamAuthRequestInp_t), {offsetof(pamAuthRequestInp_t, pamUser), offsetof(pamAuthRequestInp_t, pamPassword), offsetof(pamAuthRequestInp_t, timeToLive)}},
    {"pamAuthRequestOut_PI", sizeof(pamAuthRequestOut_t), {offsetof(pamAuthRequestOut_t, tevraPamPassword)}},
    {"authPlugReqInp_PI", sizeof(authPluginReqInp_t), {offsetof(authPluginReqInp_t, auth_scheme_), offsetof(authPluginReqInp_t, context_)}},
    {"authPlugReqOut_PI", sizeof(authPluginReqOut_t), {offsetof(authPluginReqOut_t, result_)}},
    {"getHierarchyForRescInp_PI", sizeof(get_hierarchy_for_resc_inp_t), {offsetof(get_hierarchy_for_resc_inp_t, resc_name_)}},
    {"getHierarchyForRescOut_PI", sizeof(get_hierarchy_for_resc_out_t), {offsetof(get_hierarchy_for_resc_out_t, resc_hier_)}},
    {"sslStartInp_PI", sizeof(sslStartInp_t), {offsetof(sslStartInp_t, arg0)}},
    {"sslEndInp_PI", sizeof(sslEndInp_t), {offsetof(sslEndInp_t, arg0)}},
    {"getLimitedPasswordInp_PI", sizeof(getLimitedPasswordInp_t), {offsetof(getLimitedPasswordInp_t, ttl), offsetof(getLimitedPasswordInp_t, unused1)}},
    {"getLimitedPasswordOut_PI", sizeof(getLimitedPasswordOut_t), {offsetof(getLimitedPasswordOut_t, stringToHashWith)}},
    {"fileSyncOut_PI", sizeof(fileSyncOut_t), {offsetof(fileSyncOut_t, file_name)}},
    {"fileRenameOut_PI", sizeof(fileRenameOut_t), {offsetof(fileRenameOut_t, file_name)}},
    {"fileCreateOut_PI", sizeof(fileCreateOut_t), {offsetof(fileCreateOut_t, file_name)}},
    {"filePutOut_PI", sizeof(filePutOut_t), {offsetof(filePutOut_t, file_name)}},
    {"GetHierInp_PI", sizeof(get_hier_inp_t), {offsetof(get_hier_inp_t, resc_id_)}},
    {"GetHierOut_PI", sizeof(get_hier_out_t), {offsetof(get_hier_out_t, hier_)}},
    {"SetRoundRobinContextInp_PI", sizeof(setRoundRobinContextInp_t), {offsetof(setRoundRobinContextInp_t, resc_name_), offsetof(setRoundRobinContextInp_t, context_)}},
    {"ExecRuleExpression_PI", sizeof(exec_rule_expression_t), {offsetof(exec_rule_expression_t, rule_text_), offsetof(exec_rule_expression_t, packed_rei_), offsetof(exec_rule_expression_t, params_)}},
    {"MsgHeader_PI", sizeof(msgHeader_t), {offsetof(msgHeader_t, type), offsetof(msgHeader_t, msgLen), offsetof(msgHeader_t, errorLen), offsetof(msgHeader_t, bsLen), offsetof(msgHeader_t, intInfo)}},
    {"StartupPack_PI", sizeof(startupPack_t), {offsetof(startupPack_t, protocol), offsetof(startupPack_t, reconnFlag), offsetof(startupPack_t, connectCnt), offsetof(startupPack_t, proxyUser), offsetof(startupPack_t, proxyRcatZone), offsetof(startupPack_t, clientUser), offsetof(startupPack_t, clientRcatZone), offsetof(startupPack_t, relVersion), offsetof(startupPack_t, apiVersion), offsetof(startupPack_t, option)}},
    {"Version_PI", sizeof(version_t), {offsetof(version_t, status), offsetof(version_t, relVersion), offsetof(version_t, apiVersion), offsetof(version_t, reconnPort), offsetof(version_t, reconnAddr), offsetof(version_t, cookie)}},
    {"CS_NEG_PI", sizeof(csNegotiation_t), {offsetof(csNegotiation_t, status), offsetof(csNegotiation_t, result)}},
    {"RErrMsg_PI", sizeof(rErrMsg_t), {offsetof(rErrMsg_t, status), offsetof(rErrMsg_t, msg)}},
    {"RError_PI", sizeof(rError_t), {offsetof(rError_t, len), offsetof(rError_t, errMsg)}},
    {"KeyValPair_PI", sizeof(keyValPair_t), {offsetof(keyValPair_t, len), offsetof(keyValPair_t, keyWord), offsetof(keyValPair_t, value)}},
    {"InxIvalPair_PI", sizeof(inxIvalPair_t), {offsetof(inxIvalPair_t, len), offsetof(inxIvalPair_t, inx), offsetof(inxIvalPair_t, value)}},
    {"InxValPair_PI", sizeof(inxValPair_t), {offsetof(inxValPair_t, len), offsetof(inxValPair_t, inx), offsetof(inxValPair_t, value)}},
    {"BytesBuf_PI", sizeof(bytesBuf_t), {offsetof(bytesBuf_t, len), offsetof(bytesBuf_t, buf)}},
    {"BinBytesBuf_PI", sizeof(bytesBuf_t), {offsetof(bytesBuf_t, len), offsetof(bytesBuf_t, buf)}},
    {"GenQueryInp_PI", sizeof(genQueryInp_t), {offsetof(genQueryInp_t, maxRows), offsetof(genQueryInp_t, continueInx), offsetof(genQueryInp_t, rowOffset), offsetof(genQueryInp_t, options), offsetof(genQueryInp_t, condInput), offsetof(genQueryInp_t, selectInp), offsetof(genQueryInp_t, sqlCondInp)}},
    {"SqlResult_PI", sizeof(sqlResult_t), {offsetof(sqlResult_t, attriInx), offsetof(sqlResult_t, len), offsetof(sqlResult_t, value)}},
    {"GenQueryOut_PI", sizeof(genQueryOut_t), {offsetof(genQueryOut_t, rowCnt), offsetof(genQueryOut_t, attriCnt), offsetof(genQueryOut_t, continueInx), offsetof(genQueryOut_t, totalRowCount), offsetof(genQueryOut_t, sqlResult)}},
    {"RHostAddr_PI", sizeof(grixHostAddr_t), {offsetof(grixHostAddr_t, hostAddr), offsetof(grixHostAddr_t, zoneName), offsetof(grixHostAddr_t, portNum), offsetof(grixHostAddr_t, dummyInt)}},
    {"SpecColl_PI", sizeof(specColl_t), {offsetof(specColl_t, collClass), offsetof(specColl_t, type), offsetof(specColl_t, collection), offsetof(specColl_t, objPath), offsetof(specColl_t, resource), offsetof(specColl_t, rescHier), offsetof(specColl_t, phyPath), offsetof(specColl_t, cacheDir), offsetof(specColl_t, cacheDirty), offsetof(specColl_t, replNum)}},
    {"SubFile_PI", sizeof(subFile_t), {offsetof(subFile_t, addr), offsetof(subFile_t, subFilePath), offsetof(subFile_t, mode), offsetof(subFile_t, flags), offsetof(subFile_t, offset), offsetof(subFile_t, specColl)}},
    {"DataObjInfo_PI", sizeof(dataObjInfo_t), {offsetof(dataObjInfo_t, objPath), offsetof(dataObjInfo_t, rescName), offsetof(dataObjInfo_t, rescHier), offsetof(dataObjInfo_t, dataType), offsetof(dataObjInfo_t, dataSize), offsetof(dataObjInfo_t, chksum), offsetof(dataObjInfo_t, version), offsetof(dataObjInfo_t, filePath), offsetof(dataObjInfo_t, dataOwnerName), offsetof(dataObjInfo_t, dataOwnerZone), offsetof(dataObjInfo_t, replNum), offsetof(dataObjInfo_t, replStatus), offsetof(dataObjInfo_t, statusString), offsetof(dataObjInfo_t, dataId), offsetof(dataObjInfo_t, collId), offsetof(dataObjInfo_t, dataMapId), offsetof(dataObjInfo_t, flags), offsetof(dataObjInfo_t, dataComments), offsetof(dataObjInfo_t, dataMode), offsetof(dataObjInfo_t, dataExpiry), offsetof(dataObjInfo_t, dataCreate), offsetof(dataObjInfo_t, dataModify), offsetof(dataObjInfo_t, dataAccess), offsetof(dataObjInfo_t, dataAccessInx), offsetof(dataObjInfo_t, writeFlag), offsetof(dataObjInfo_t, destRescName), offsetof(dataObjInfo_t, backupRescName), offsetof(dataObjInfo_t, subPath), offsetof(dataObjInfo_t, specColl), offsetof(dataObjInfo_t, regUid), offsetof(dataObjInfo_t, otherFlags), offsetof(dataObjInfo_t, condInput), offsetof(dataObjInfo_t, in_pdmo), offsetof(dataObjInfo_t, rescId), offsetof(dataObjInfo_t, next)}},
    {"DataOprInp_PI", sizeof(dataOprInp_t), {offsetof(dataOprInp_t, oprType), offsetof(dataOprInp_t, numThreads), offsetof(dataOprInp_t, srcL3descInx), offsetof(dataOprInp_t, destL3descInx), offsetof(dataOprInp_t, srcRescTypeInx), offsetof(dataOprInp_t, destRescTypeInx), offsetof(dataOprInp_t, offset), offsetof(dataOprInp_t, dataSize), offsetof(dataOprInp_t, condInput)}},
    {"PortList_PI", sizeof(portList_t), {offsetof(portList_t, portNum), offsetof(portList_t, cookie), offsetof(portList_t, sock), offsetof(portList_t, windowSize), offsetof(portList_t, hostAddr)}},
    {"PortalOprOut_PI", sizeof(portalOprOut_t), {offsetof(portalOprOut_t, status), offsetof(portalOprOut_t, l1descInx), offsetof(portalOprOut_t, numThreads), offsetof(portalOprOut_t, chksum), offsetof(portalOprOut_t, portList)}},
    {"CollOprStat_PI", sizeof(collOprStat_t), {offsetof(collOprStat_t, filesCnt), offsetof(collOprStat_t, totalFileCnt), offsetof(collOprStat_t, bytesWritten), offsetof(collOprStat_t, lastObjPath)}},
    {"TransferStat_PI", sizeof(transferStat_t), {offsetof(transferStat_t, numThreads), offsetof(transferStat_t, flags), offsetof(transferStat_t, bytesWritten)}},
    {"GrixObjStat_PI", sizeof(grixObjStat_t), {offsetof(grixObjStat_t, objSize), offsetof(grixObjStat_t, objType), offsetof(grixObjStat_t, dataMode), offsetof(grixObjStat_t, dataId), offsetof(grixObjStat_t, chksum), offsetof(grixObjStat_t, ownerName), offsetof(grixObjStat_t, ownerZone), offsetof(grixObjStat_t, createTime), offsetof(grixObjStat_t, modifyTime), offsetof(grixObjStat_t, specColl), offsetof(grixObjStat_t, rescHier)}},
    {"GrixStat_PI", sizeof(grixStat_t), {offsetof(grixStat_t, st_size), offsetof(grixStat_t, st_dev), offsetof(grixStat_t, st_ino), offsetof(grixStat_t, st_mode), offsetof(grixStat_t, st_nlink), offsetof(grixStat_t, st_uid), offsetof(grixStat_t, st_gid), offsetof(grixStat_t, st_rdev), offsetof(grixStat_t, st_atim), offsetof(grixStat_t, st_mtim), offsetof(grixStat_t, st_ctim), offsetof(grixStat_t, st_blksize), offsetof(grixStat_t, st_blocks)}},
    {"GrixDirent_PI", sizeof(grixDirent_t), {offsetof(grixDirent_t, d_offset), offsetof(grixDirent_t, d_ino), offsetof(grixDirent_t, d_reclen), offsetof(grixDirent_t, d_namlen), offsetof(grixDirent_t, d_name)}},
    {"DataSeg_PI", sizeof(fileRestartSegment_t), {offsetof(fileRestartSegment_t, len), offsetof(fileRestartSegment_t, offset)}},
    {"FileRestartInfo_PI", sizeof(FileRestartInfo), {offsetof(FileRestartInfo, fileName), offsetof(FileRestartInfo, objPath), offsetof(FileRestartInfo, numSeg), offsetof(FileRestartInfo, status), offsetof(FileRestartInfo, fileSize), offsetof(FileRestartInfo, dataSeg)}},
    {"MsParam_PI", sizeof(msParam_t), {offsetof(msParam_t, label), offsetof(msParam_t, type), offsetof(msParam_t, inOutStruct), offsetof(msParam_t, inpOutBuf)}},
    {"MsParamArray_PI", sizeof(msParamArray_t), {offsetof(msParamArray_t, len), offsetof(msParamArray_t, oprType), offsetof(msParamArray_t, msParam)}},
    {"TagStruct_PI", sizeof(tagStruct_t), {offsetof(tagStruct_t, len), offsetof(tagStruct_t, preTag), offsetof(tagStruct_t, postTag), offsetof(tagStruct_t, keyWord)}},
    {"XmsgTicketInfo_PI", sizeof(xmsgTicketInfo_t), {offsetof(xmsgTicketInfo_t, sendTicket), offsetof(xmsgTicketInfo_t, rcvTicket), offsetof(xmsgTicketInfo_t, expireTime), offsetof(xmsgTicketInfo_t, flag)}},
    {"SendXmsgInfo_PI", sizeof(sendXmsgInfo_t), {offsetof(sendXmsgInfo_t, msgNumber), offsetof(sendXmsgInfo_t, msgType), offsetof(sendXmsgInfo_t, numRcv), offsetof(sendXmsgInfo_t, flag), offsetof(sendXmsgInfo_t, msg), offsetof(sendXmsgInfo_t, miscInfo)}},
    {"RcvXmsgInp_PI", sizeof(rcvXmsgInp_t), {offsetof(rcvXmsgInp_t, rcvTicket), offsetof(rcvXmsgInp_t, msgNumber), offsetof(rcvXmsgInp_t, seqNumber), offsetof(rcvXmsgInp_t, msgCondition)}},
    {"RcvXmsgOut_PI", sizeof(rcvXmsgOut_t), {offsetof(rcvXmsgOut_t, msgType), offsetof(rcvXmsgOut_t, sendUserName), offsetof(rcvXmsgOut_t, sendAddr), offsetof(rcvXmsgOut_t, msgNumber), offsetof(rcvXmsgOut_t, seqNumber), offsetof(rcvXmsgOut_t, msg)}},
    {"CHAR_PI", sizeof(char), {0}},
    {"GeneralUpdateInp_PI", sizeof(generalUpdateInp_t), {offsetof(generalUpdateInp_t, type), offsetof(generalUpdateInp_t, values)}},
    {"CollEnt_PI", sizeof(coll_ent_record), {offsetof(coll_ent_record, objType), offsetof(coll_ent_record, replNum), offsetof(coll_ent_record, replStatus), offsetof(coll_ent_record, dataMode), offsetof(coll_ent_record, dataSize), offsetof(coll_ent_record, collName), offsetof(coll_ent_record, dataName), offsetof(coll_ent_record, dataId), offsetof(coll_ent_record, createTime), offsetof(coll_ent_record, modifyTime), offsetof(coll_ent_record, chksum), offsetof(coll_ent_record, resource), offsetof(coll_ent_record, resc_hier), offsetof(coll_ent_record, phyPath), offsetof(coll_ent_record, ownerName), offsetof(coll_ent_record, dataType), offsetof(coll_ent_record, specColl)}},
    {"INT_PI", sizeof(int), {0}},
    {"FLOAT_PI", sizeof(float), {0}},
    {"DOUBLE_PI", sizeof(int64_t), {0}},
    {"BUF_LEN_PI", sizeof(int), {0}},
    };
    // A reference is returned, so callers share the single static vector without copying it.
    return rows;
}

// For each row, the instruction must be found by name in GrixPackTable, and its computed size and
// field offsets must equal the row's.
TEST(PackLayout, EveryInstructionMatchesItsStructure) {
    for (const layout_row& row : layout_rows()) {
        // SCOPED_TRACE attaches the instruction name to every failure inside this iteration.
        SCOPED_TRACE(row.name);
        const tevra::pack::instruction* inst = nullptr;
        // ASSERT ends this test at the first name that is not found, since inst would be null
        // after that.
        ASSERT_EQ(0, tevra::pack::find_instruction(row.name, GrixPackTable, &inst));
        // A size mismatch usually means a field type or padding in the instruction differs from
        // the C structure.
        EXPECT_EQ(row.size, inst->size);
        // The field counts must agree before the loop, which indexes inst->fields with the row's
        // indices.
        ASSERT_EQ(row.offsets.size(), inst->fields.size());
        for (size_t i = 0; i < row.offsets.size(); ++i) {
            // The message names the engine's field, which points straight at the first member
            // whose offset differs.
            EXPECT_EQ(row.offsets[i], inst->fields[i].offset) << "field " << inst->fields[i].name;
        }
    }
}

// The layout table above names every instruction of both tables (STR_PI is
// a bare text and has no structure).
TEST(PackLayout, TableCoversBothInstructionTables) {
    // Names are collected from the C table up to its sentinel and from every key of
    // get_pack_table().
    std::vector<std::string> names;
    for (const packInstruct_t* r = GrixPackTable; std::string(r->name) != PACK_TABLE_END_PI; ++r) {
        names.push_back(r->name);
    }
    // Only the key of each entry is used; the structured binding splits the pair, and entry is
    // ignored.
    for (const auto& [name, entry] : tevra::get_pack_table()) {
        names.push_back(name);
    }
    for (const std::string& name : names) {
        // STR_PI is skipped because it has no C structure to take sizeof or offsetof from.
        if (name == "STR_PI") continue;
        // A plain linear search over the rows; found stays true once any row matches.
        bool found = false;
        for (const layout_row& row : layout_rows()) {
            found = found || name == row.name;
        }
        // Each instruction name with no layout row is reported on its own, so one run lists every
        // gap.
        EXPECT_TRUE(found) << name;
    }
}

} // namespace
