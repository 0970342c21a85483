// Calls whose request the server may answer by asking the client to act
// first: rule execution (625) and synchronisation (628). The server names an
// upload or download in a parameter array; the client makes it, reports the
// outcome with rcOprComplete and reads the next reply to the same request.
//
// A server names local paths here, so it is not trusted with them: a path
// may only be the caller's own (or lie under it) or lie under the current
// working directory; anything else is refused with USER_FILE_DOES_NOT_EXIST
// and reported to the server, so a server can neither read nor overwrite
// arbitrary local files.
#include <cstring>
#include <string>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/log.h>
#include <tevra/ms_param_util.h>
#include <tevra/string_util.h>

#include "server_request_paths.hpp"

namespace {

// The value of the parameter labelled label when its type is type and it
// has a value; a parameter of another type counts as absent.
void* typed_value(msParamArray_t* array, const char* label, const char* type)
{
    msParam_t* param = getMsParamByLabel(array, label);
    if (!param || !param->type || std::strcmp(param->type, type) != 0) {
        return nullptr;
    }
    return param->inOutStruct;
}

struct client_action {
    dataObjInp_t* input = nullptr;
    bool put = false;
};

client_action find_action(msParamArray_t* array)
{
    if (auto* input = static_cast<dataObjInp_t*>(typed_value(array, CL_PUT_ACTION, DataObjInp_MS_T))) {
        return {input, true};
    }
    if (auto* input = static_cast<dataObjInp_t*>(typed_value(array, CL_GET_ACTION, DataObjInp_MS_T))) {
        return {input, false};
    }
    return {};
}

int transfer(rcComm_t* conn, const client_action& action, char* localPath)
{
    return action.put ? rcDataObjPut(conn, action.input, localPath) : rcDataObjGet(conn, action.input, localPath);
}

void release(msParamArray_t** array)
{
    if (*array) {
        freeMsParamArray(*array);
        *array = nullptr;
    }
}

// The local file of a rule's action: "localPath", else the object's last
// path element; 0 or USER_FILE_DOES_NOT_EXIST when none is usable.
int rule_local_path(const dataObjInp_t* input, std::string& path)
{
    if (const char* named = getValByKey(&input->condInput, LOCAL_PATH_KW)) {
        path = named;
    }
    else {
        char dir[MAX_NAME_LEN];
        char file[MAX_NAME_LEN];
        if (int status = splitPathByKey(input->objPath, dir, sizeof dir, file, sizeof file, '/'); status < 0) {
            grixLogError(LOG_ERROR, status, "rcExecMyRule: splitPathByKey for %s error", input->objPath);
            return USER_FILE_DOES_NOT_EXIST;
        }
        path = file;
    }
    if (!tevra::client_calls::local_path_allowed(path, nullptr)) {
        grixLogError(LOG_ERROR, USER_FILE_DOES_NOT_EXIST,
                     "rcExecMyRule: the server named the local path %s outside the allowed area", path.c_str());
        return USER_FILE_DOES_NOT_EXIST;
    }
    return 0;
}

} // namespace

extern "C" {

int rcExecMyRule(rcComm_t* conn, execMyRuleInp_t* execMyRuleInp, msParamArray_t** outParamArray)
{
    msParamArray_t* local = nullptr;
    msParamArray_t** array = outParamArray ? outParamArray : &local;
    int status = procApiRequest(conn, rcExecMyRule_AN, execMyRuleInp, nullptr, reinterpret_cast<void**>(array),
                                nullptr);
    while (status == SYS_SVR_TO_CLI_MSI_REQUEST) {
        const client_action action = find_action(*array);
        if (action.input) {
            std::string path;
            int result = rule_local_path(action.input, path);
            if (result == 0) {
                result = transfer(conn, action, path.data());
            }
            rcOprComplete(conn, result);
            clearKeyVal(&action.input->condInput);
        }
        else {
            rcOprComplete(conn, SYS_UNKNOWN_CLIENT_ACTION);
        }
        release(array);
        status = branchReadAndProcApiReply(conn, rcExecMyRule_AN, reinterpret_cast<void**>(array), nullptr);
        if (status < 0) {
            grixLogError(LOG_DEBUG, status, "rcExecMyRule: readAndProcApiReply failed. status = %d", status);
        }
    }
    if (!outParamArray) {
        release(&local);
    }
    return status;
}

int rcDataObjRsync(rcComm_t* conn, dataObjInp_t* dataObjInp)
{
    if (!dataObjInp) {
        return USER__NULL_INPUT_ERR;
    }
    msParamArray_t* array = nullptr;
    int status = _rcDataObjRsync(conn, dataObjInp, &array);
    if (status == SYS_SVR_TO_CLI_PUT_ACTION || status == SYS_SVR_TO_CLI_GET_ACTION) {
        release(&array);
        char* dest = getValByKey(&dataObjInp->condInput, RSYNC_DEST_PATH_KW);
        if (!dest) {
            return USER_INPUT_PATH_ERR;
        }
        const int result = status == SYS_SVR_TO_CLI_PUT_ACTION ? rcDataObjPut(conn, dataObjInp, dest)
                                                               : rcDataObjGet(conn, dataObjInp, dest);
        return result < 0 ? result : SYS_RSYNC_TARGET_MODIFIED;
    }
    // The caller's own destination: the only local path a server-sent action may name.
    const char* own_dest = getValByKey(&dataObjInp->condInput, RSYNC_DEST_PATH_KW);
    int failure = 0;
    while (status == SYS_SVR_TO_CLI_MSI_REQUEST) {
        const int* index_value = static_cast<const int*>(typed_value(array, CL_ZONE_OPR_INX, INT_MS_T));
        const int index = index_value ? *index_value : -1;
        const client_action action = find_action(array);
        const char* dest = action.input ? getValByKey(&action.input->condInput, RSYNC_DEST_PATH_KW) : nullptr;
        if (action.input && dest && own_dest && std::strcmp(dest, own_dest) == 0) {
            std::string path = dest;
            status = transfer(conn, action, path.data());
            failure = status < 0 ? status : failure;
            rcOprComplete(conn, index >= 0 ? index : status);
        }
        else if (action.input) {
            if (dest) {
                grixLogError(LOG_ERROR, USER_FILE_DOES_NOT_EXIST,
                             "rcDataObjRsync: the server named the local path %s, not the caller's", dest);
            }
            failure = USER_FILE_DOES_NOT_EXIST;
            rcOprComplete(conn, index >= 0 ? index : USER_FILE_DOES_NOT_EXIST);
        }
        else {
            rcOprComplete(conn, index >= 0 ? index : SYS_UNKNOWN_CLIENT_ACTION);
        }
        if (action.input) {
            clearKeyVal(&action.input->condInput);
        }
        release(&array);
        status = branchReadAndProcApiReply(conn, rcDataObjRsync_AN, reinterpret_cast<void**>(&array), nullptr);
        if (status < 0) {
            grixLogError(LOG_DEBUG, status, "rcDataObjRsync: readAndProcApiReply failed. status = %d", status);
        }
    }
    release(&array);
    return failure < 0 && status >= 0 ? failure : status;
}

} // extern "C"
