// The API pack table: the packing instruction of every API input and output
// structure, and the table type built from such records.
#include <tevra/pack_table.hpp>

#include <cstdio>
#include <exception>
#include <mutex>

#include <tevra/log.h>
#include <tevra/stacktrace.hpp>

#include "runtime/pack/instruction_source.hpp"

extern "C" {
// Exported with C linkage and holding the same text as the MiscSvrInfo_PI record in the table
// below. The table never reads this variable, so editing one text leaves the other as it was.
const char* MiscSvrInfo_PIG = "int serverType; int serverBootTime; str relVersion[NAME_LEN]; str apiVersion[NAME_LEN]; str grixZone[NAME_LEN];";

// The clear hook of every record in the table; it does nothing with the structure it is given.
void clearInStruct_noop(void* /*inStruct*/) {}
} // extern "C"

namespace tevra {

// Each record pairs a structure name with its instruction and a clear hook. The instruction is a
// run of semicolon-separated field declarations: str name[LEN] arrays, str * and bin * pointer
// fields, int and double scalars, and struct X_PI or struct *X_PI references to other
// instructions. The pack_entry_table constructor stops reading at the PACK_TABLE_END_PI record, so
// every new record must sit above that last line.
const packInstruct_t api_pack_table_records[] = {
    {"DataObjInp_PI", "str objPath[MAX_NAME_LEN]; int createMode; int openFlags; double offset; double dataSize; int numThreads; int oprType; struct *SpecColl_PI; struct KeyValPair_PI;", clearInStruct_noop},
    {"OpenedDataObjInp_PI", "int l1descInx; int len; int whence; int oprType; double offset; double bytesWritten; struct KeyValPair_PI;", clearInStruct_noop},
    {"DataCopyInp_PI", "struct DataOprInp_PI; struct PortalOprOut_PI;", clearInStruct_noop},
    {"DataObjCopyInp_PI", "struct DataObjInp_PI; struct DataObjInp_PI;", clearInStruct_noop},
    {"fileOpenInp_PI", "str resc_name_[MAX_NAME_LEN]; str resc_hier_[MAX_NAME_LEN]; str objPath[MAX_NAME_LEN]; int otherFlags; struct RHostAddr_PI; str fileName[MAX_NAME_LEN]; int flags; int mode; double dataSize; struct KeyValPair_PI; str in_pdmo[MAX_NAME_LEN];", clearInStruct_noop},
    {"fileChksumInp_PI", "struct RHostAddr_PI; str fileName[MAX_NAME_LEN]; str rescHier[MAX_NAME_LEN]; str objPath[MAX_NAME_LEN]; int flags; str in_pdmo[MAX_NAME_LEN]; str orig_chksum[NAME_LEN]; double dataSize; struct KeyValPair_PI;", clearInStruct_noop},
    {"fileChksumOut_PI", "str chksumStr[NAME_LEN];", clearInStruct_noop},
    {"fileLseekInp_PI", "int fileInx; double offset; int whence;", clearInStruct_noop},
    {"fileLseekOut_PI", "double offset;", clearInStruct_noop},
    {"fileStatInp_PI", "struct RHostAddr_PI; str fileName[MAX_NAME_LEN]; str rescHier[MAX_NAME_LEN]; str objPath[MAX_NAME_LEN]; double rescId;", clearInStruct_noop},
    {"fileUnlinkInp_PI", "struct RHostAddr_PI; str fileName[MAX_NAME_LEN]; str rescHier[MAX_NAME_LEN]; str objPath[MAX_NAME_LEN]; str in_pdmo[MAX_NAME_LEN];", clearInStruct_noop},
    {"fileReadInp_PI", "int fileInx; int len;", clearInStruct_noop},
    {"fileChmodInp_PI", "struct RHostAddr_PI; str fileName[MAX_NAME_LEN]; int mode; str rescHier[MAX_NAME_LEN]; str objPath[MAX_NAME_LEN];", clearInStruct_noop},
    {"fileCloseInp_PI", "int fileInx; str in_pdmo[MAX_NAME_LEN];", clearInStruct_noop},
    {"fileGetFsFreeSpaceInp_PI", "struct RHostAddr_PI; str fileName[MAX_NAME_LEN]; str rescHier[MAX_NAME_LEN]; str objPath[MAX_NAME_LEN]; int flag;", clearInStruct_noop},
    {"fileGetFsFreeSpaceOut_PI", "double size;", clearInStruct_noop},
    {"fileMkdirInp_PI", "struct RHostAddr_PI; str dirName[MAX_NAME_LEN]; str rescHier[MAX_NAME_LEN]; int mode; struct KeyValPair_PI;", clearInStruct_noop},
    {"fileOpendirInp_PI", "str resc_name_[MAX_NAME_LEN]; str resc_hier_[MAX_NAME_LEN]; str objPath[MAX_NAME_LEN]; struct RHostAddr_PI; str dirName[MAX_NAME_LEN];", clearInStruct_noop},
    {"fileReaddirInp_PI", "int fileInx;", clearInStruct_noop},
    {"fileRenameInp_PI", "struct RHostAddr_PI; str oldFileName[MAX_NAME_LEN]; str newFileName[MAX_NAME_LEN]; str rescHier[MAX_NAME_LEN]; str objPath[MAX_NAME_LEN];", clearInStruct_noop},
    {"fileRmdirInp_PI", "int flag; struct RHostAddr_PI; str dirName[MAX_NAME_LEN]; str rescHier[MAX_NAME_LEN];", clearInStruct_noop},
    {"fileWriteInp_PI", "int fileInx; int len;", clearInStruct_noop},
    {"fileClosedirInp_PI", "int fileInx;", clearInStruct_noop},
    {"MiscSvrInfo_PI", "int serverType; int serverBootTime; str relVersion[NAME_LEN]; str apiVersion[NAME_LEN]; str grixZone[NAME_LEN];", clearInStruct_noop},
    {"ModDataObjMeta_PI", "struct *DataObjInfo_PI; struct *KeyValPair_PI;", clearInStruct_noop},
    {"authRequestOut_PI", "bin *challenge(CHALLENGE_LEN);", clearInStruct_noop},
    {"authResponseInp_PI", "bin *response(RESPONSE_LEN); str *username;", clearInStruct_noop},
    {"CollInpNew_PI", "str collName[MAX_NAME_LEN]; int flags; int oprType; struct KeyValPair_PI;", clearInStruct_noop},
    {"ExecMyRuleInp_PI", "str myRule[META_STR_LEN]; struct RHostAddr_PI; struct KeyValPair_PI; str outParamDesc[LONG_NAME_LEN]; struct *MsParamArray_PI;", clearInStruct_noop},
    {"simpleQueryInp_PI", "str *sql; str *arg1; str *arg2; str *arg3; str *arg4; int control; int form; int maxBufSize;", clearInStruct_noop},
    {"generalAdminInp_PI", "str *arg0; str *arg1; str *arg2; str *arg3; str *arg4; str *arg5; str *arg6; str *arg7;  str *arg8;  str *arg9;", clearInStruct_noop},
    {"authCheckInp_PI", "str *challenge; str *response; str *username;", clearInStruct_noop},
    {"authCheckOut_PI", "int privLevel; int clientPrivLevel; str *serverResponse;", clearInStruct_noop},
    {"modAccessControlInp_PI", "int recursiveFlag; str *accessLevel; str *userName; str *zone; str *path;", clearInStruct_noop},
    {"ModAVUMetadataInp_PI", "str *arg0; str *arg1; str *arg2; str *arg3; str *arg4; str *arg5; str *arg6; str *arg7;  str *arg8;  str *arg9;", clearInStruct_noop},
    {"RULE_EXEC_MOD_INP_PI", "str ruleId[NAME_LEN];struct KeyValPair_PI;", clearInStruct_noop},
    {"RULE_EXEC_DEL_INP_PI", "str ruleExecId[NAME_LEN];", clearInStruct_noop},
    {"RULE_EXEC_SUBMIT_INP_PI", "str ruleName[META_STR_LEN]; str reiFilePath[MAX_NAME_LEN]; str userName[NAME_LEN]; str exeAddress[NAME_LEN]; str exeTime[TIME_LEN]; str exeFrequency[NAME_LEN]; str priority[NAME_LEN]; str lastExecTime[NAME_LEN]; str exeStatus[NAME_LEN]; str estimateExeTime[NAME_LEN]; str notificationAddr[NAME_LEN]; struct KeyValPair_PI; struct *BytesBuf_PI; str ruleExecId[NAME_LEN];", clearInStruct_noop},
    {"simpleQueryOut_PI", "int control; str *outBuf;", clearInStruct_noop},
    {"RegReplica_PI", "struct *DataObjInfo_PI; struct *DataObjInfo_PI; struct KeyValPair_PI;", clearInStruct_noop},
    {"UnregDataObj_PI", "struct *DataObjInfo_PI; struct *KeyValPair_PI;", clearInStruct_noop},
    {"ExecCmd_PI", "str cmd[LONG_NAME_LEN]; str cmdArgv[HUGE_NAME_LEN]; str execAddr[LONG_NAME_LEN]; str hintPath[MAX_NAME_LEN]; int addPathToArgv; int dummy; struct KeyValPair_PI;", clearInStruct_noop},
    {"ExecCmdOut_PI", "struct BinBytesBuf_PI; struct BinBytesBuf_PI; int status;", clearInStruct_noop},
    {"SubStructFileFdOpr_PI", "struct RHostAddr_PI; int type; int fd; int len;", clearInStruct_noop},
    {"SubStructFileLseekInp_PI", "struct RHostAddr_PI; int type; int fd; double offset; int whence;", clearInStruct_noop},
    {"SubStructFileRenameInp_PI", "struct SubFile_PI; str newSubFilePath[MAX_NAME_LEN]; str resc_hier[MAX_NAME_LEN];", clearInStruct_noop},
    {"getTempPasswordOut_PI", "str stringToHashWith[MAX_PASSWORD_LEN];", clearInStruct_noop},
    {"GetXmsgTicketInp_PI", "int expireTime; int flag;", clearInStruct_noop},
    {"SendXmsgInp_PI", "struct XmsgTicketInfo_PI; str sendAddr[NAME_LEN]; struct SendXmsgInfo_PI;", clearInStruct_noop},
    {"StructFileOprInp_PI", "struct RHostAddr_PI; int oprType; int flags; struct *SpecColl_PI; struct KeyValPair_PI;", clearInStruct_noop},
    {"StructFileExtAndRegInp_PI", "str objPath[MAX_NAME_LEN]; str collection[MAX_NAME_LEN]; int oprType; int flags; struct KeyValPair_PI;", clearInStruct_noop},
    {"ChkObjPermAndStat_PI", "str objPath[MAX_NAME_LEN]; str permission[NAME_LEN]; int flags; int status; struct KeyValPair_PI;", clearInStruct_noop},
    {"userAdminInp_PI", "str *arg0; str *arg1; str *arg2; str *arg3; str *arg4; str *arg5; str *arg6; str *arg7;  str *arg8;  str *arg9;", clearInStruct_noop},
    {"OpenStat_PI", "double dataSize; str dataType[NAME_LEN]; str dataMode[SHORT_STR_LEN]; int l3descInx; int replStatus; int rescTypeInx; int replNum;", clearInStruct_noop},
    {"fileStageSyncInp_PI", "int mode; int flags; double dataSize; struct RHostAddr_PI; str filename[MAX_NAME_LEN]; str cacheFilename[MAX_NAME_LEN]; str objPath[MAX_NAME_LEN]; str rescHier[MAX_NAME_LEN]; struct KeyValPair_PI;", clearInStruct_noop},
    {"generalRowInsertInp_PI", "str *tableName; str *arg1; str *arg2; str *arg3; str *arg4; str *arg5; str *arg6; str *arg7;  str *arg8;  str *arg9;", clearInStruct_noop},
    {"generalRowPurgeInp_PI", "str *tableName; str *secondsAgo;", clearInStruct_noop},
    {"getRescQuotaInp_PI", "str rescName[NAME_LEN]; str userName[NAME_LEN]; str zoneHint[MAX_NAME_LEN]; int flags; int dummy; struct KeyValPair_PI;", clearInStruct_noop},
    {"rescQuota_PI", "str rescName[NAME_LEN]; str userId[NAME_LEN]; int flags; int dummy; double quotaLimit; double quotaOverrun; struct *rescQuota_PI;", clearInStruct_noop},
    {"BulkOprInp_PI", "str objPath[MAX_NAME_LEN]; struct GenQueryOut_PI; struct KeyValPair_PI;", clearInStruct_noop},
    {"endTransactionInp_PI", "str *arg0; str *arg1;", clearInStruct_noop},
    {"ProcStatInp_PI", "str addr[LONG_NAME_LEN];str grixZone[NAME_LEN];struct KeyValPair_PI;", clearInStruct_noop},
    {"specificQueryInp_PI", "str *sql; str *arg1; str *arg2; str *arg3; str *arg4; str *arg5; str *arg6; str *arg7; str *arg8; str *arg9; str *arg10; int maxRows; int continueInx; int rowOffset; int options; struct KeyValPair_PI;", clearInStruct_noop},
    {"ticketAdminInp_PI", "str *arg1; str *arg2; str *arg3; str *arg4; str *arg5; str *arg6; struct KeyValPair_PI;", clearInStruct_noop},
    {"getTempPasswordForOtherInp_PI", "str *targetUser; str *unused;", clearInStruct_noop},
    {"getTempPasswordForOtherOut_PI", "str stringToHashWith[MAX_PASSWORD_LEN];", clearInStruct_noop},
    {"pamAuthRequestInp_PI", "str *pamUser; str *pamPassword; int timeToLive;", clearInStruct_noop},
    {"pamAuthRequestOut_PI", "str *tevraPamPassword;", clearInStruct_noop},
    {"authPlugReqInp_PI", "str auth_scheme_[MAX_NAME_LEN]; str context_[MAX_NAME_LEN];", clearInStruct_noop},
    {"authPlugReqOut_PI", "str result_[MAX_NAME_LEN];", clearInStruct_noop},
    {"getHierarchyForRescInp_PI", "str resc_name_[MAX_NAME_LEN];", clearInStruct_noop},
    {"getHierarchyForRescOut_PI", "str resc_hier_[MAX_NAME_LEN];", clearInStruct_noop},
    {"sslStartInp_PI", "str *arg0;", clearInStruct_noop},
    {"sslEndInp_PI", "str *arg0;", clearInStruct_noop},
    {"getLimitedPasswordInp_PI", "int ttl; str *unused1;", clearInStruct_noop},
    {"getLimitedPasswordOut_PI", "str stringToHashWith[MAX_PASSWORD_LEN];", clearInStruct_noop},
    {"fileSyncOut_PI", "str file_name[MAX_NAME_LEN];", clearInStruct_noop},
    {"fileRenameOut_PI", "str file_name[MAX_NAME_LEN];", clearInStruct_noop},
    {"fileCreateOut_PI", "str file_name[MAX_NAME_LEN];", clearInStruct_noop},
    {"filePutOut_PI", "str file_name[MAX_NAME_LEN];", clearInStruct_noop},
    {"GetHierInp_PI", "double resc_id_;", clearInStruct_noop},
    {"GetHierOut_PI", "str hier_[MAX_NAME_LEN];", clearInStruct_noop},
    {"SetRoundRobinContextInp_PI", "str resc_name_[NAME_LEN]; str context_[MAX_NAME_LEN];", clearInStruct_noop},
    {"ExecRuleExpression_PI", "struct BytesBuf_PI; struct BytesBuf_PI; struct *MsParamArray_PI;", clearInStruct_noop},
    {PACK_TABLE_END_PI, nullptr, clearInStruct_noop},
};

// Polynomial hash over the bytes: each step multiplies by 31 and adds the next unsigned byte,
// wrapping modulo 2^64. For "ab" that is 97, then 97 * 31 + 98 = 3105.
uint64_t tevra_string_hash::operator()(const char* text) const {
    uint64_t hash = 0;
    // A null pointer is read as the empty string, so the loop never dereferences it.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    for (; *p != '\0'; ++p) {
        hash = hash * 31 + *p;
    }
    // After the loop, p still equals text only when the first byte was the terminator. This branch
    // therefore catches both null and empty keys and gives them all hash 0.
    if (p == reinterpret_cast<const unsigned char*>(text) || text == nullptr) {
        // An empty key is a caller's mistake worth tracing to its source.
        try {
            stacktrace trace;
            std::fprintf(stderr, "%s\n", trace.dump().c_str());
        } catch (const std::exception&) {
            std::fprintf(stderr, "tevra_string_hash: stack trace unavailable\n");
        }
        grixLog(LOG_NOTICE, "tevra_string_hash - empty string value");
        return 0;
    }
    return hash;
}

// Hashes only up to the first NUL byte of the string. An empty std::string, or one that starts
// with NUL, takes the empty-key path above with its trace and notice.
uint64_t tevra_string_hash::operator()(const std::string& text) const { return (*this)(text.c_str()); }

// Fills the table from a record array; a null array leaves it empty. Reading stops at the first
// record with a null name or at the PACK_TABLE_END_PI record, whichever comes first, and the end
// record itself is not added.
pack_entry_table::pack_entry_table(const packInstruct_t* records) {
    if (records == nullptr) {
        return;
    }
    // Entries are created through the index operator, so a name listed twice keeps the instruction
    // of its later record. A null instruction is stored as an empty string.
    for (const packInstruct_t* r = records; r->name != nullptr; ++r) {
        // Names are compared as strings, not pointers, so an end record whose name is an equal
        // string stored elsewhere also stops the loop.
        if (std::string(r->name) == PACK_TABLE_END_PI) {
            break;
        }
        (*this)[r->name].packInstruct = r->packInstruct != nullptr ? r->packInstruct : "";
    }
}

namespace {

// This is the lookup handed to the packing engine. It returns the stored instruction for a name,
// or null when the name is not in the table. The pointer refers into the entry's string, which
// lives as long as the static table unless a caller changes that entry through get_pack_table.
const char* api_instruction(const char* name) {
    // Going through get_pack_table rather than a namespace-scope object builds the table on first
    // use. A lookup made during another file's static initialization therefore still sees the full
    // table.
    pack_entry_table& api = get_pack_table();
    // Uses find rather than the index operator, so looking up an unknown name never adds an empty
    // entry.
    auto it = api.find(name);
    return it != api.end() ? it->second.packInstruct.c_str() : nullptr;
}

// The packing engine stands below this table and learns of it here, when the
// library is loaded and before any caller can pack.
const bool api_table_registered = (pack::register_instruction_lookup(api_instruction), true);

} // namespace

// Returns the one process-wide table, built from api_pack_table_records on the first call; the
// language guarantees that concurrent first calls construct it once. The reference is not const,
// so entries added or changed through it are what api_instruction later returns.
pack_entry_table& get_pack_table() {
    static pack_entry_table table(api_pack_table_records);
    (void)api_table_registered;
    return table;
}

} // namespace tevra
