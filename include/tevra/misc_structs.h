/* Request and reply records of queries, administration, authentication,
 * rules, messages, quotas and server information. Each record is the
 * in-memory form of the packing instruction named in its comment (fields in
 * instruction order, natural alignment). */
#ifndef TEVRA_MISC_STRUCTS_H
#define TEVRA_MISC_STRUCTS_H

#include <tevra/bytes_buf.h>
#include <tevra/data_object.h>
#include <tevra/gen_query.h>
#include <tevra/ms_param.h>

/* Everything up to the matching end marker is declared with C linkage, so C and C++ units see one
   layout. Because each record mirrors its packing instruction field for field, adding, removing or
   reordering a field here without the same change to the instruction breaks packing. */
TEVRA_BEGIN_C

/* Start-up record the client sends first ("StartupPack_PI"). */
typedef struct StartupPack {
    int protocol;
    int reconnFlag;
    int connectCnt;
    /* Sizes include the terminating NUL, so each NAME_LEN field holds at most 63 characters. */
    char proxyUser[NAME_LEN];
    char proxyRcatZone[NAME_LEN];
    char clientUser[NAME_LEN];
    char clientRcatZone[NAME_LEN];
    char relVersion[NAME_LEN];
    char apiVersion[NAME_LEN];
    /* LONG_NAME_LEN leaves room for at most 255 characters plus the NUL. */
    char option[LONG_NAME_LEN];
} startupPack_t;

/* Client-server negotiation ("CS_NEG_PI"). */
typedef struct CsNegotiation {
    int status;
    /* MAX_NAME_LEN allows at most 1087 characters before the NUL. */
    char result[MAX_NAME_LEN];
} csNegotiation_t;
/* Another name for the same type, so either spelling can be used. */
typedef csNegotiation_t cs_neg_t;

/* "MiscSvrInfo_PI" */
typedef struct MiscSvrInfo {
    int serverType;
    unsigned int serverBootTime;
    char relVersion[NAME_LEN];
    char apiVersion[NAME_LEN];
    char grixZone[NAME_LEN];
} miscSvrInfo_t;

/* "authRequestOut_PI": challenge points at CHALLENGE_LEN bytes. */
typedef struct AuthRequestOut {
    /* A pointer, not an array, so the challenge bytes live outside the record and the record's
       size does not depend on CHALLENGE_LEN. */
    char* challenge;
} authRequestOut_t;

/* "authResponseInp_PI": response points at RESPONSE_LEN bytes. */
typedef struct AuthResponseInp {
    char* response;
    char* username;
} authResponseInp_t;

/* "authCheckInp_PI" */
typedef struct AuthCheckInp {
    char* challenge;
    char* response;
    char* username;
} authCheckInp_t;

/* "authCheckOut_PI" */
typedef struct AuthCheckOut {
    int privLevel;
    int clientPrivLevel;
    char* serverResponse;
} authCheckOut_t;

/* "authPlugReqInp_PI" */
typedef struct AuthPluginReqInp {
    /* Both fields are MAX_NAME_LEN arrays, each holding at most 1087 characters. */
    char auth_scheme_[MAX_NAME_LEN];
    char context_[MAX_NAME_LEN];
} authPluginReqInp_t;

/* "authPlugReqOut_PI" */
typedef struct AuthPluginReqOut {
    char result_[MAX_NAME_LEN];
} authPluginReqOut_t;

/* "pamAuthRequestInp_PI" */
typedef struct PamAuthRequestInp {
    char* pamUser;
    char* pamPassword;
    int timeToLive;
} pamAuthRequestInp_t;

/* "pamAuthRequestOut_PI" */
typedef struct PamAuthRequestOut {
    char* tevraPamPassword;
} pamAuthRequestOut_t;

/* "getTempPasswordOut_PI" */
typedef struct GetTempPasswordOut {
    /* MAX_PASSWORD_LEN is 50, so this text holds at most 49 characters plus the NUL. */
    char stringToHashWith[MAX_PASSWORD_LEN];
} getTempPasswordOut_t;

/* "getTempPasswordForOtherInp_PI" */
typedef struct GetTempPasswordForOtherInp {
    char* targetUser;
    /* Kept because the instruction lists it; dropping it would shift the fields that follow out of
       step with packing. */
    char* unused;
} getTempPasswordForOtherInp_t;

/* "getTempPasswordForOtherOut_PI" */
typedef struct GetTempPasswordForOtherOut {
    char stringToHashWith[MAX_PASSWORD_LEN];
} getTempPasswordForOtherOut_t;

/* "getLimitedPasswordInp_PI" */
typedef struct GetLimitedPasswordInp {
    int ttl;
    /* Kept for the same reason as other listed fields: the record must match its instruction in
       order and count. */
    char* unused1;
} getLimitedPasswordInp_t;

/* "getLimitedPasswordOut_PI" */
typedef struct GetLimitedPasswordOut {
    char stringToHashWith[MAX_PASSWORD_LEN];
} getLimitedPasswordOut_t;

/* "sslStartInp_PI" */
typedef struct SslStartInp {
    char* arg0;
} sslStartInp_t;

/* "sslEndInp_PI" */
typedef struct SslEndInp {
    char* arg0;
} sslEndInp_t;

/* Ten text arguments: "generalAdminInp_PI", "ModAVUMetadataInp_PI",
 * "userAdminInp_PI". */
typedef struct GeneralAdminInp {
    char* arg0;
    char* arg1;
    char* arg2;
    char* arg3;
    char* arg4;
    char* arg5;
    char* arg6;
    char* arg7;
    char* arg8;
    char* arg9;
} generalAdminInp_t;
/* Same ten-pointer layout as GeneralAdminInp, but a separate type. A change to one record's fields
   must be matched in its own instruction, not in the others. */
typedef struct ModAVUMetadataInp {
    char* arg0;
    char* arg1;
    char* arg2;
    char* arg3;
    char* arg4;
    char* arg5;
    char* arg6;
    char* arg7;
    char* arg8;
    char* arg9;
} modAVUMetadataInp_t;
typedef struct UserAdminInp {
    char* arg0;
    char* arg1;
    char* arg2;
    char* arg3;
    char* arg4;
    char* arg5;
    char* arg6;
    char* arg7;
    char* arg8;
    char* arg9;
} userAdminInp_t;

/* "generalRowInsertInp_PI" */
typedef struct GeneralRowInsertInp {
    /* tableName takes the place that arg0 has in the ten-argument records, so the remaining
       arguments start at arg1. */
    char* tableName;
    char* arg1;
    char* arg2;
    char* arg3;
    char* arg4;
    char* arg5;
    char* arg6;
    char* arg7;
    char* arg8;
    char* arg9;
} generalRowInsertInp_t;

/* "generalRowPurgeInp_PI" */
typedef struct GeneralRowPurgeInp {
    char* tableName;
    /* The age is carried as text, not as a number. */
    char* secondsAgo;
} generalRowPurgeInp_t;

/* "endTransactionInp_PI" */
typedef struct EndTransactionInp {
    char* arg0;
    char* arg1;
} endTransactionInp_t;

/* "modAccessControlInp_PI" */
typedef struct ModAccessControlInp {
    int recursiveFlag;
    char* accessLevel;
    char* userName;
    char* zone;
    char* path;
} modAccessControlInp_t;

/* "simpleQueryInp_PI" */
typedef struct SimpleQueryInp {
    char* sql;
    char* arg1;
    char* arg2;
    char* arg3;
    char* arg4;
    int control;
    int form;
    int maxBufSize;
} simpleQueryInp_t;

/* "simpleQueryOut_PI" */
typedef struct SimpleQueryOut {
    int control;
    char* outBuf;
} simpleQueryOut_t;

/* "specificQueryInp_PI" */
typedef struct SpecificQueryInp {
    char* sql;
    /* Index i holds argument i+1. For example, args[0] is arg1 and args[9] is arg10. */
    char* args[10]; /* arg1 .. arg10 */
    int maxRows;
    int continueInx;
    int rowOffset;
    int options;
    /* Embedded by value; its keys and values are malloc'ed copies owned by the list, released with
       clearKeyVal. */
    keyValPair_t condInput;
} specificQueryInp_t;

/* "ticketAdminInp_PI" */
typedef struct TicketAdminInp {
    char* arg1;
    char* arg2;
    char* arg3;
    char* arg4;
    char* arg5;
    char* arg6;
    keyValPair_t condInput;
} ticketAdminInp_t;

/* "ExecMyRuleInp_PI" */
typedef struct ExecMyRuleInp {
    /* META_STR_LEN leaves room for a rule text of at most 2699 characters. */
    char myRule[META_STR_LEN];
    grixHostAddr_t addr;
    keyValPair_t condInput;
    char outParamDesc[LONG_NAME_LEN];
    /* By the ownership rule of ms_param_util.h, the array owns its parameters. freeMsParamArray
       also frees the array record itself. */
    msParamArray_t* inpParamArray;
} execMyRuleInp_t;
typedef execMyRuleInp_t ExecMyRuleInp;

/* "ExecRuleExpression_PI" */
typedef struct ExecRuleExpression {
    /* Both byte buffers are embedded by value here, while RuleExecSubmitInp holds its buffer
       through a pointer. */
    bytesBuf_t rule_text_;
    bytesBuf_t packed_rei_;
    msParamArray_t* params_;
} exec_rule_expression_t;

/* "RULE_EXEC_SUBMIT_INP_PI" */
typedef struct RuleExecSubmitInp {
    char ruleName[META_STR_LEN];
    char reiFilePath[MAX_NAME_LEN];
    char userName[NAME_LEN];
    char exeAddress[NAME_LEN];
    char exeTime[TIME_LEN];
    char exeFrequency[NAME_LEN];
    char priority[NAME_LEN];
    char lastExecTime[NAME_LEN];
    char exeStatus[NAME_LEN];
    char estimateExeTime[NAME_LEN];
    char notificationAddr[NAME_LEN];
    keyValPair_t condInput;
    /* A pointer, unlike the embedded buffers of ExecRuleExpression. */
    bytesBuf_t* packedReiAndArgBBuf;
    char ruleExecId[NAME_LEN];
} ruleExecSubmitInp_t;

/* "RULE_EXEC_MOD_INP_PI" */
typedef struct RuleExecModInp {
    char ruleId[NAME_LEN];
    keyValPair_t condInput;
} ruleExecModInp_t;

/* "RULE_EXEC_DEL_INP_PI" */
typedef struct RuleExecDelInp {
    char ruleExecId[NAME_LEN];
} ruleExecDelInp_t;

/* "ExecCmd_PI" */
typedef struct ExecCmd {
    char cmd[LONG_NAME_LEN];
    /* All arguments share one text of at most 4095 characters. */
    char cmdArgv[HUGE_NAME_LEN];
    char execAddr[LONG_NAME_LEN];
    char hintPath[MAX_NAME_LEN];
    int addPathToArgv;
    /* Listed by the instruction, so it stays between addPathToArgv and condInput to keep the
       order. */
    int dummy;
    keyValPair_t condInput;
} execCmd_t;
typedef execCmd_t ExecCmd;

/* "ExecCmdOut_PI" */
typedef struct ExecCmdOut {
    /* Two separate buffers, so standard output and standard error arrive apart, with status after
       them. */
    bytesBuf_t stdoutBuf;
    bytesBuf_t stderrBuf;
    int status;
} execCmdOut_t;
typedef execCmdOut_t ExecCmdOut;

/* Message tickets and messages ("XmsgTicketInfo_PI", "SendXmsgInfo_PI"). */
typedef struct XmsgTicketInfo {
    /* All four ticket fields are unsigned int. */
    unsigned int sendTicket;
    unsigned int rcvTicket;
    unsigned int expireTime;
    unsigned int flag;
} xmsgTicketInfo_t;

typedef struct SendXmsgInfo {
    unsigned int msgNumber;
    /* HEADER_TYPE_LEN allows a type text of at most 127 characters. */
    char msgType[HEADER_TYPE_LEN];
    unsigned int numRcv;
    int flag;
    char* msg;
    char* miscInfo;
} sendXmsgInfo_t;

/* "GetXmsgTicketInp_PI" */
typedef struct GetXmsgTicketInp {
    int expireTime;
    int flag;
} getXmsgTicketInp_t;

/* "SendXmsgInp_PI" */
typedef struct SendXmsgInp {
    /* Both the ticket and the message record are embedded by value, so one SendXmsgInp is
       self-contained apart from the msg and miscInfo texts. */
    xmsgTicketInfo_t ticket;
    char sendAddr[NAME_LEN];
    sendXmsgInfo_t sendXmsgInfo;
} sendXmsgInp_t;

/* "RcvXmsgInp_PI" */
typedef struct RcvXmsgInp {
    int rcvTicket;
    int msgNumber;
    int seqNumber;
    /* At most 1087 characters before the NUL. */
    char msgCondition[MAX_NAME_LEN];
} rcvXmsgInp_t;

/* "RcvXmsgOut_PI" */
typedef struct RcvXmsgOut {
    char msgType[HEADER_TYPE_LEN];
    char sendUserName[NAME_LEN];
    char sendAddr[NAME_LEN];
    int msgNumber;
    int seqNumber;
    char* msg;
} rcvXmsgOut_t;

/* "getRescQuotaInp_PI" */
typedef struct GetRescQuotaInp {
    char rescName[NAME_LEN];
    char userName[NAME_LEN];
    char zoneHint[MAX_NAME_LEN];
    int flags;
    int dummy;
    keyValPair_t condInput;
} getRescQuotaInp_t;
/* Another name for the same type. */
typedef getRescQuotaInp_t getRescQuotaInp;

/* "rescQuota_PI": a list linked through next. */
typedef struct RescQuota {
    char rescName[NAME_LEN];
    char userId[NAME_LEN];
    int flags;
    int dummy;
    /* Limit and overrun use grixLong_t, while flags and dummy are plain int. */
    grixLong_t quotaLimit;
    grixLong_t quotaOverrun;
    /* Each record links to the following one through next, so a quota list is walked and released
       record by record. */
    struct RescQuota* next;
} rescQuota_t;
typedef rescQuota_t rescQuota;

/* "BulkOprInp_PI" */
typedef struct BulkOprInp {
    char objPath[MAX_NAME_LEN];
    /* The attribute rows are embedded by value as a genQueryOut_t. */
    genQueryOut_t attriArray;
    keyValPair_t condInput;
} bulkOprInp_t;

/* "ProcStatInp_PI" */
typedef struct ProcStatInp {
    char addr[LONG_NAME_LEN];
    char grixZone[NAME_LEN];
    keyValPair_t condInput;
} procStatInp_t;

/* "getHierarchyForRescInp_PI" */
typedef struct GetHierarchyForRescInp {
    /* Takes MAX_NAME_LEN (1087 characters), while SetRoundRobinContextInp limits its resource name
       to NAME_LEN (63). */
    char resc_name_[MAX_NAME_LEN];
} get_hierarchy_for_resc_inp_t;

/* "getHierarchyForRescOut_PI" */
typedef struct GetHierarchyForRescOut {
    char resc_hier_[MAX_NAME_LEN];
} get_hierarchy_for_resc_out_t;

/* "GetHierInp_PI" */
typedef struct GetHierInp {
    /* Identifies the resource by a grixLong_t number rather than by name. */
    grixLong_t resc_id_;
} get_hier_inp_t;

/* "GetHierOut_PI" */
typedef struct GetHierOut {
    char hier_[MAX_NAME_LEN];
} get_hier_out_t;

/* "SetRoundRobinContextInp_PI" */
typedef struct SetRoundRobinContextInp {
    char resc_name_[NAME_LEN];
    char context_[MAX_NAME_LEN];
} setRoundRobinContextInp_t;

/* "GeneralUpdateInp_PI": one row of a catalog table to insert or delete;
 * values maps column numbers to value texts. */
#define GENERAL_UPDATE_INSERT 1
/* type holds one of these two values. */
#define GENERAL_UPDATE_DELETE 2
typedef struct GeneralUpdateInp {
    int type;
    inxValPair_t values;
} generalUpdateInp_t;

/* Closes the C linkage block opened before StartupPack. */
TEVRA_END_C

#endif
