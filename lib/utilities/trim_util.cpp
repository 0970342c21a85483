// The trim utility behind vtrim and vunreg with replica selectors: removes
// (or unregisters) surplus replicas of data objects and collection trees.
#include <tevra/grid_utils.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/key_value.h>
#include <tevra/log.h>
#include <tevra/pack.h>

#include "grid_walk.hpp"
#include "source_loop.hpp"
#include "utility_common.hpp"

using tevra::utilities::copy_path;

// What every trim of the process removed, in bytes and objects.
int64_t TotalSizeTrimmed = 0;
// Process-wide, so the totals build up over every trimUtil call in the process and are never reset
// here.
int TotalTrimmed = 0;

extern "C" {

// Clears dataObjInp fully, then adds one keyword per set option; with null options the input stays
// empty and 0 is returned.
int initCondForTrim(grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    if (!dataObjInp) {
        grixLog(LOG_ERROR, "initCondForTrim: NULL dataObjInp input");
        return USER__NULL_INPUT_ERR;
    }
    *dataObjInp = dataObjInp_t{};
    if (!options) {
        return 0;
    }
    keyValPair_t* kw = &dataObjInp->condInput;
    // Numbers are passed as decimal text, for example a countValue of 2 becomes "2".
    if (options->count) {
        addKeyVal(kw, COPIES_KW, std::to_string(options->countValue).c_str());
    }
    if (options->admin) {
        addKeyVal(kw, ADMIN_KW, "");
    }
    // A flag whose text is missing is passed over silently here rather than refused.
    if (options->replNum && options->replicaNumber) {
        addKeyVal(kw, REPL_NUM_KW, options->replicaNumber);
    }
    if (options->sourceResource && options->sourceResourceName) {
        addKeyVal(kw, RESC_NAME_KW, options->sourceResourceName);
    }
    if (options->age) {
        addKeyVal(kw, AGE_KW, std::to_string(options->ageMinutes).c_str());
    }
    if (options->dryrun) {
        addKeyVal(kw, DRYRUN_KW, "");
    }
    // The operation type is the only change an unregister run makes to the input; the keywords
    // stay the same.
    if (options->unregister) {
        dataObjInp->oprType = UNREG_OPR;
    }
    return 0;
}

int trimDataObjUtil(rcComm_t* conn, char* srcPath, grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    if (!srcPath) {
        grixLog(LOG_ERROR, "trimDataObjUtil: NULL srcPath input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !dataObjInp) {
        return USER__NULL_INPUT_ERR;
    }
    // A path too long for objPath is refused with USER_PATH_EXCEEDS_MAX rather than cut.
    if (const int status = copy_path(dataObjInp->objPath, srcPath); status < 0) {
        return status;
    }
    // A positive status means a copy was trimmed and 0 means none was; only positive results go on
    // to be counted.
    const int status = rcDataObjTrim(conn, dataObjInp);
    if (status < 0) {
        return status;
    }
    if (options && options->verbose) {
        // Prints the last path component, for example "a.txt" for "/z/home/a.txt"; a path with no
        // "/" is printed whole.
        const char* leaf = std::strrchr(srcPath, '/');
        std::printf(status > 0 ? "%s - a copy trimmed\n" : "%s - No copy trimmed\n", leaf ? leaf + 1 : srcPath);
    }
    if (status == 0) {
        return 0;
    }
    // The size counted is the object's as it stands after the trim.
    dataObjInp_t stat_input{};
    // The fresh input carries only the path, without the trim keywords.
    std::memcpy(stat_input.objPath, dataObjInp->objPath, MAX_NAME_LEN);
    grixObjStat_t* stat = nullptr;
    const int looked = rcObjStat(conn, &stat_input, &stat);
    // A failed stat returns its own status and an empty result becomes USER__NULL_INPUT_ERR;
    // either way the totals are left untouched.
    if (looked < 0 || !stat) {
        freePackedStruct(stat, "GrixObjStat_PI", nullptr);
        return looked < 0 ? looked : USER__NULL_INPUT_ERR;
    }
    int result = status;
    // Only data objects add to the totals; anything else is reported as INVALID_OBJECT_TYPE even
    // though the trim has already happened.
    if (stat->objType == OBJ_DATA) {
        TotalSizeTrimmed += stat->objSize;
        TotalTrimmed++;
    }
    else {
        grixLog(LOG_ERROR, "trimDataObjUtil: invalid object");
        result = INVALID_OBJECT_TYPE;
    }
    freePackedStruct(stat, "GrixObjStat_PI", nullptr);
    return result;
}

int trimCollUtil(rcComm_t* conn, char* srcColl, grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    (void) env;
    if (!conn || !dataObjInp) {
        return USER__NULL_INPUT_ERR;
    }
    // Each object found under srcColl is trimmed with the one dataObjInp, so the keywords set for
    // the run apply to every object.
    tevra::utilities::grid_walk walk{"trimCollUtil", "trimDataObjUtil", true, 0,
                                     [&](char* object, int64_t) {
                                         return trimDataObjUtil(conn, object, options, dataObjInp);
                                     }};
    return tevra::utilities::walk_grid_collection(conn, srcColl, options, *dataObjInp, walk);
}

int trimUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!paths) {
        return USER__NULL_INPUT_ERR;
    }
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    dataObjInp_t input{};
    int status = initCondForTrim(options, &input);
    if (status < 0) {
        return status;
    }
    if (options && options->dryrun) {
        std::printf("====== This is a DRYRUN ======\n");
    }
    tevra::utilities::source_loop loop;
    loop.util = "trimUtil";
    loop.invalid_what = "trim";
    loop.failure_what = "cannot trim";
    // input is shared by all sources, so before each call the translated-path keyword is removed
    // for a single object and added for a collection.
    loop.on_object = [&](grixPath_t& source) {
        rmKeyVal(&input.condInput, TRANSLATED_PATH_KW);
        return trimDataObjUtil(conn, source.resolvedPath, options, &input);
    };
    loop.on_collection = [&](grixPath_t& source) {
        addKeyVal(&input.condInput, TRANSLATED_PATH_KW, "");
        return trimCollUtil(conn, source.resolvedPath, env, options, &input);
    };
    const auto result = tevra::utilities::run_source_loop(conn, *paths, loop);
    // The totals line is printed only when the loop does not set ended.
    if (!result.ended) {
        std::printf("Total size trimmed = %-.3f MiB. Number of files trimmed = %d.\n",
                    static_cast<double>(TotalSizeTrimmed) / 1048576.0, TotalTrimmed);
    }
    // The keyword list of input is freed once every source has been handled.
    clearKeyVal(&input.condInput);
    return result.remembered;
}

} // extern "C"
