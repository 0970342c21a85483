// The registration utility behind vreg: a file or directory already on the
// server's storage becomes a data object or a collection without its bytes
// moving.
#include <tevra/grid_utils.h>

#include <string>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/key_value.h>
#include <tevra/log.h>
#include <tevra/target_resolution.h>

#include "reg_util.hpp"
#include "utility_common.hpp"

using tevra::utilities::copy_path;

namespace tevra::utilities {

// The caller name only prefixes the error log. With no -R, and a null env or an empty default
// resource, kw is left as it was and 0 is returned.
int add_destination_resource(const char* caller, grixEnv* env, const grixArguments_t& options, keyValPair_t* kw)
{
    if (options.resource) {
        if (!options.resourceString) {
            grixLog(LOG_ERROR, "%s: NULL resourceString error", caller);
            return USER__NULL_INPUT_ERR;
        }
        addKeyVal(kw, DEST_RESC_NAME_KW, options.resourceString);
    }
    else if (env && env->grixDefResource[0] != '\0') {
        addKeyVal(kw, DEST_RESC_NAME_KW, env->grixDefResource);
    }
    return 0;
}

} // namespace tevra::utilities

extern "C" {

// Keywords are added in a fixed order. On an error return, the keywords added before the failing
// check stay in condInput, so the caller must clear them. With null options the request still
// carries a data type, the generic one.
int initCondForReg(grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    if (!dataObjInp) {
        grixLog(LOG_ERROR, "initCondForReg: NULL dataObjOprInp input");
        return USER__NULL_INPUT_ERR;
    }
    *dataObjInp = dataObjInp_t{};
    keyValPair_t* kw = &dataObjInp->condInput;
    if (!options) {
        addKeyVal(kw, DATA_TYPE_KW, GENERIC_DT_STR);
        return 0;
    }
    // The named type is used only when the flag is set and the name is non-empty. For example,
    // dataType set with an empty name falls back to GENERIC_DT_STR.
    const bool typed = options->dataType && options->dataTypeName && options->dataTypeName[0] != '\0';
    addKeyVal(kw, DATA_TYPE_KW, typed ? options->dataTypeName : GENERIC_DT_STR);
    if (options->collectionMode) {
        addKeyVal(kw, COLLECTION_KW, "");
    }
    if (options->force) {
        addKeyVal(kw, FORCE_FLAG_KW, "");
    }
    if (const int status = tevra::utilities::add_destination_resource("initCondForReg", env, *options, kw);
        status < 0) {
        return status;
    }
    // A resource group adds no keyword and is only validated. A group given without -R, or without
    // its text, still fails the whole call.
    if (options->rescGroup) {
        // Accepted for the option's sake; the server places by resource.
        if (!options->resource) {
            grixLog(LOG_ERROR, "initCondForReg: rescGroup must be input together with -Rresource");
            return USER__NULL_INPUT_ERR;
        }
        if (!options->rescGroupString) {
            grixLog(LOG_ERROR, "initCondForReg: NULL rescGroupString error");
            return USER__NULL_INPUT_ERR;
        }
    }
    if (options->regRepl) {
        addKeyVal(kw, REG_REPL_KW, "");
    }
    if (options->excludeFile) {
        if (!options->excludeFileString) {
            grixLog(LOG_ERROR, "initCondForReg: NULL excludeFileString error");
            return USER__NULL_INPUT_ERR;
        }
        addKeyVal(kw, EXCLUDE_FILE_KW, options->excludeFileString);
    }
    // With both checksum flags set, only REG_CHKSUM_KW is sent, so registering the checksum takes
    // precedence over verifying it.
    if (options->regChksumFlag) {
        addKeyVal(kw, REG_CHKSUM_KW, "");
    }
    else if (options->verifyChksumFlag) {
        addKeyVal(kw, VERIFY_CHKSUM_KW, "");
    }
    return 0;
}

// Exactly one physical path is registered under one logical path with a single rcPhyPathReg call.
// Every exit after initCondForReg clears condInput, on success and on failure alike.
int regUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!paths) {
        return USER__NULL_INPUT_ERR;
    }
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    dataObjInp_t input{};
    int status = initCondForReg(env, options, &input);
    if (status < 0) {
        clearKeyVal(&input.condInput);
        return status;
    }
    // One physical path names one logical path: the destination is a single
    // record, so a second source would have nowhere to go.
    if (paths->srcCount != 1 || !paths->destPath) {
        grixLogError(LOG_ERROR, USER_INPUT_PATH_ERR,
                     "regUtil: one physical path and one logical path are needed, %d source(s) given",
                     paths->srcCount);
        grixReportFailure(USER_INPUT_PATH_ERR, "cannot register", paths->destPath ? paths->destPath->resolvedPath : "",
                          nullptr, "give exactly one physical path and the logical path to register it as");
        clearKeyVal(&input.condInput);
        return USER_INPUT_PATH_ERR;
    }
    grixPath_t& source = paths->srcPath[0];
    grixPath_t& target = *paths->destPath;
    // Forcing, mounting and replica registration all expect the target to exist, so for them the
    // existence check below lets an existing path through.
    const bool may_exist = options && (options->force || options->mount || options->regRepl);
    // A failing lookup does not stop the call. Only a lookup that succeeds and finds the path
    // present refuses registration.
    status = getGrixObjType(conn, &target);
    if (status >= 0 && target.objStatus == STATE_PRESENT && !may_exist) {
        grixLogError(LOG_ERROR, CAT_NAME_EXISTS_AS_DATAOBJ, "regUtil: TevraPath %s already exist",
                     target.resolvedPath);
        grixReportFailure(CAT_NAME_EXISTS_AS_DATAOBJ, "cannot register", target.resolvedPath, nullptr,
                          "the path exists; use -f to register over it");
        clearKeyVal(&input.condInput);
        return CAT_NAME_EXISTS_AS_DATAOBJ;
    }
    grixEnv current{};
    // The environment must load. A failure here returns before any request reaches the server.
    if ((status = getGrixEnv(&current)) < 0) {
        grixLogError(LOG_ERROR, status, "regUtil: getGrixEnv failed");
        clearKeyVal(&input.condInput);
        return status;
    }
    addKeyVal(&input.condInput, FILE_PATH_KW, source.resolvedPath);
    // The failure count is taken before the request. If the server call already reported a
    // failure, the count has grown and no second report is added.
    const unsigned long reported = grixFailureCount();
    // objPath is filled from the resolved target. A copy_path failure goes down the same error
    // path as a failed registration.
    if ((status = copy_path(input.objPath, target.resolvedPath)) >= 0) {
        status = rcPhyPathReg(conn, &input);
    }
    int result = 0;
    // CAT_NO_ROWS_FOUND gives result 0 unless a replica is being registered. In that case there is
    // no data object to take the replica, and CAT_UNKNOWN_COLLECTION is reported and returned
    // instead.
    if (status < 0 && status != CAT_NO_ROWS_FOUND) {
        grixLogError(LOG_ERROR, status, "regUtil: reg error for %s, status = %d", target.resolvedPath, status);
        if (grixFailureCount() == reported) {
            grixReportFailure(status, "cannot register", target.resolvedPath, nullptr, nullptr);
        }
        result = status;
    }
    else if (status == CAT_NO_ROWS_FOUND && options && options->regRepl) {
        grixReportFailure(CAT_UNKNOWN_COLLECTION, "cannot register a replica of", target.resolvedPath, nullptr,
                          "there is no data object to add it to");
        result = CAT_UNKNOWN_COLLECTION;
    }
    clearKeyVal(&input.condInput);
    return result;
}

} // extern "C"
