// The structured-file utility behind vbun: extracts an archive data object
// into a collection, or creates (or adds to) one from a collection.
#include <tevra/grid_utils.h>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/key_value.h>
#include <tevra/log.h>
#include <tevra/target_resolution.h>

#include "utility_common.hpp"

using tevra::utilities::copy_path;

namespace {

// The archive formats a user may name, and the data type each is stored as.
constexpr tevra::utilities::name_mapping bundle_types[] = {
    {{"t", "tar file", "tar"}, TAR_DT_STR},
    {{"g", "gzipTar", "gzip"}, GZIP_TAR_DT_STR},
    {{"b", "bzip2Tar", "bzip2"}, BZIP2_TAR_DT_STR},
    {{"z", "zipFile", "zip"}, ZIP_DT_STR},
};

} // namespace

extern "C" {

int initCondForBunOpr(grixEnv* env, grixArguments_t* options, structFileExtAndRegInp_t* input)
{
    if (!input) {
        grixLog(LOG_ERROR, "initCondForBunOpr: NULL structFileExtAndRegInp input");
        return USER__NULL_INPUT_ERR;
    }
    *input = structFileExtAndRegInp_t{};
    if (!options) {
        return 0;
    }
    keyValPair_t* kw = &input->condInput;
    if (options->dataType) {
        const char* name = options->dataTypeName ? options->dataTypeName : "";
        const char* type = tevra::utilities::mapped_name(bundle_types, name);
        if (!type) {
            grixLog(LOG_ERROR, "bunUtil: Unknown dataType %s for vbun", name);
            return SYS_INVALID_DATA_TYPE;
        }
        addKeyVal(kw, DATA_TYPE_KW, type);
    }
    else if (options->create) {
        addKeyVal(kw, DATA_TYPE_KW, TAR_DT_STR);
    }
    if (options->resource) {
        if (!options->resourceString) {
            grixLog(LOG_ERROR, "initCondForBunOpr: NULL resourceString error");
            clearKeyVal(kw);
            return USER__NULL_INPUT_ERR;
        }
        addKeyVal(kw, DEST_RESC_NAME_KW, options->resourceString);
        addKeyVal(kw, RESC_NAME_KW, options->resourceString);
    }
    else if (env && env->grixDefResource[0] != '\0') {
        addKeyVal(kw, DEF_RESC_NAME_KW, env->grixDefResource);
    }
    if (options->force) {
        addKeyVal(kw, FORCE_FLAG_KW, "");
    }
    if (options->create) {
        input->oprType = CREATE_TAR_OPR;
    }
    if (options->add) {
        input->oprType = ADD_TO_TAR_OPR;
        addKeyVal(kw, FORCE_FLAG_KW, "");
    }
    if (options->bulk) {
        addKeyVal(kw, BULK_OPR_KW, "");
    }
    return 0;
}

int bunUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!paths) {
        return USER__NULL_INPUT_ERR;
    }
    structFileExtAndRegInp_t input{};
    int status = initCondForBunOpr(env, options, &input);
    if (status < 0) {
        return status;
    }
    // Contradictory or missing actions end the run before any request.
    const bool extract = options && options->extract;
    const bool create = options && options->create;
    const bool add = options && options->add;
    int result = 0;
    if (extract && create) {
        grixLog(LOG_ERROR, "bunUtil: cannot use -x and -c at the same time");
        result = -1;
    }
    else if (!extract && !create && !add) {
        grixLog(LOG_ERROR, "bunUtil: -x or -c must be specified");
        result = -1;
    }
    else if (!conn || !paths->destPath) {
        result = USER__NULL_INPUT_ERR;
    }
    for (int i = 0; result != -1 && result != USER__NULL_INPUT_ERR && i < paths->srcCount; ++i) {
        grixPath_t& source = paths->srcPath[i];
        grixPath_t& destination = *paths->destPath;
        // An extraction's target collection may not exist yet: the look-up
        // only tells what it is when it does.
        (void) getGrixObjType(conn, &destination);
        if ((status = copy_path(input.collection, destination.resolvedPath)) == 0 &&
            (status = copy_path(input.objPath, source.resolvedPath)) == 0) {
            status = extract ? rcStructFileExtAndReg(conn, &input) : rcStructFileBundle(conn, &input);
        }
        if (status >= 0 || status == CAT_NO_ROWS_FOUND) {
            continue;
        }
        // A structured file that was not created is a failure like any
        // other: the message tells the user what to add.
        if (status == SYS_INVALID_RESC_INPUT && create) {
            grixLogError(LOG_ERROR, status, "bunUtil: A resc must be entered for non-existing structFile");
        }
        else {
            grixLogError(LOG_ERROR, status, "bunUtil: opr error for %s, status = %d", destination.resolvedPath,
                         status);
        }
        grixReportFailure(status, extract ? "cannot extract" : "cannot bundle", source.resolvedPath, nullptr,
                          nullptr);
        result = status;
    }
    clearKeyVal(&input.condInput);
    return result;
}

} // extern "C"
