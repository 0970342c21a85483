// The physical bundle utility behind vphybun: packs the data objects of
// collections into bundle files on a resource.
#include <tevra/grid_utils.h>

#include <string>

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

// The bundle data types of vphybun's -D. "bzip" names the bzip2 bundle
// here; any other text (also "bzip2") is sent as it stands.
constexpr tevra::utilities::name_mapping bundle_types[] = {
    {{"t", "tar file", "tar"}, TAR_BUNDLE_DT_STR},
    {{"g", "gzipTar", "gzip"}, GZIP_TAR_BUNDLE_DT_STR},
    {{"b", "bzip2Tar", "bzip"}, BZIP2_TAR_BUNDLE_DT_STR},
    {{"z", "zipFile", "zip"}, ZIP_BUNDLE_DT_STR},
};

} // namespace

extern "C" {

// Always resets *input first, so a null options returns 0 with no keywords. With options, both -R
// and its resourceString are required. Each further option adds one keyword, with numbers sent as
// decimal text (a countValue of 100 becomes "100").
int initCondForPhybunOpr(grixArguments_t* options, structFileExtAndRegInp_t* input)
{
    if (!input) {
        grixLog(LOG_ERROR, "initCondForPhybunOpr: NULL phyBundleCollInp input");
        return USER__NULL_INPUT_ERR;
    }
    *input = structFileExtAndRegInp_t{};
    if (!options) {
        return 0;
    }
    if (!options->resource) {
        grixLog(LOG_ERROR, "initCondForPhybunOpr: A -Rresource must be input");
        return USER__NULL_INPUT_ERR;
    }
    if (!options->resourceString) {
        grixLog(LOG_ERROR, "initCondForPhybunOpr: NULL resourceString error");
        return USER__NULL_INPUT_ERR;
    }
    keyValPair_t* kw = &input->condInput;
    addKeyVal(kw, DEST_RESC_NAME_KW, options->resourceString);
    // The source resource is added only when both the flag and the name are set.
    if (options->sourceResource && options->sourceResourceName) {
        addKeyVal(kw, RESC_NAME_KW, options->sourceResourceName);
    }
    if (options->verifyChksumFlag) {
        // The value is empty because the keyword's presence is the flag.
        addKeyVal(kw, VERIFY_CHKSUM_KW, "");
    }
    if (options->dataTypeName) {
        const char* mapped = tevra::utilities::mapped_name(bundle_types, options->dataTypeName);
        // Text that bundle_types does not map is sent exactly as the user gave it.
        addKeyVal(kw, DATA_TYPE_KW, mapped ? mapped : options->dataTypeName);
    }
    if (options->count) {
        addKeyVal(kw, MAX_SUB_FILE_KW, std::to_string(options->countValue).c_str());
    }
    if (options->sizeOnly) {
        addKeyVal(kw, MAX_BUN_SIZE_KW, std::to_string(options->sizeBytes).c_str());
    }
    return 0;
}

// Builds the keywords once and bundles each source collection with them in turn. The keywords are
// cleared on every return after they were built.
int phybunUtil(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!paths) {
        return USER__NULL_INPUT_ERR;
    }
    structFileExtAndRegInp_t input{};
    int status = initCondForPhybunOpr(options, &input);
    if (status < 0) {
        return status;
    }
    // conn is checked after initCondForPhybunOpr, so the keywords that call added are cleared
    // before this return.
    if (!conn) {
        clearKeyVal(&input.condInput);
        return USER__NULL_INPUT_ERR;
    }
    int result = 0;
    for (int i = 0; i < paths->srcCount; ++i) {
        grixPath_t& source = paths->srcPath[i];
        status = getGrixObjType(conn, &source);
        // A source that is not a collection, or whose type lookup fails, ends the whole loop, and
        // later sources are not bundled.
        if (status < 0 || source.objType != OBJ_COLLECTION) {
            grixLog(LOG_ERROR, "phybunUtil: input path %s is not a collection", source.resolvedPath);
            grixReportFailure(USER_INPUT_PATH_ERR, "cannot bundle", source.resolvedPath, nullptr,
                              "it is not a collection");
            result = USER_INPUT_PATH_ERR;
            break;
        }
        // A nonzero result from copy_path skips rcPhyBundleColl and goes through the same error
        // check below.
        if ((status = copy_path(input.collection, source.resolvedPath)) == 0) {
            status = rcPhyBundleColl(conn, &input);
        }
        // CAT_NO_ROWS_FOUND counts as success. Other errors are reported and kept in result, but
        // the loop goes on, so the last failure is the one returned.
        if (status < 0 && status != CAT_NO_ROWS_FOUND) {
            grixLogError(LOG_ERROR, status, "phybunUtil: opr error for %s, status = %d", source.resolvedPath,
                         status);
            grixReportFailure(status, "cannot bundle", source.resolvedPath, nullptr, nullptr);
            result = status;
        }
    }
    clearKeyVal(&input.condInput);
    return result;
}

} // extern "C"
