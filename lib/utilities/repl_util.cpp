// The replicate and physical-move utilities behind vrepl and vphymv: one
// request per data object, collection trees walked on the client.
#include <tevra/grid_utils.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/client_api.h>
#include <tevra/collection_reader.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/key_value.h>
#include <tevra/log.h>

#include "grid_walk.hpp"
#include "object_progress.hpp"
#include "source_loop.hpp"
#include "utility_common.hpp"

using tevra::utilities::copy_path;

namespace {

// Nothing is added when value is null or empty, so an unset environment variable or an unchosen
// destination leaves kw unchanged.
void add_resource_keyword(keyValPair_t* kw, const char* key, const char* value)
{
    if (value && *value) {
        addKeyVal(kw, key, value);
    }
}

} // namespace

extern "C" {

// restart is ignored. With null options the input is left reset with no keywords and 0 is
// returned.
int initCondForRepl(grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp, grixRestart_t* restart)
{
    (void) restart;
    if (!dataObjInp) {
        grixLog(LOG_ERROR, "initCondForRepl: NULL dataObjInp input");
        return USER__NULL_INPUT_ERR;
    }
    *dataObjInp = dataObjInp_t{};
    if (!options) {
        return 0;
    }
    keyValPair_t* kw = &dataObjInp->condInput;
    if (options->replNum && options->replicaNumber) {
        addKeyVal(kw, REPL_NUM_KW, options->replicaNumber);
    }
    if (options->purgeCache) {
        addKeyVal(kw, PURGE_CACHE_KW, "");
    }
    if (options->all) {
        addKeyVal(kw, ALL_KW, "");
    }
    if (options->admin) {
        addKeyVal(kw, ADMIN_KW, "");
    }
    if (options->sourceResource && options->sourceResourceName) {
        addKeyVal(kw, RESC_NAME_KW, options->sourceResourceName);
    }
    // destination remembers the chosen resource so that backup mode can reuse it. -R is sent as
    // DEST_RESC_NAME_KW, but the environment default goes under DEF_RESC_NAME_KW, a different
    // keyword.
    const char* destination = nullptr;
    if (options->resource) {
        if (!options->resourceString) {
            grixLog(LOG_ERROR, "initCondForRepl: NULL resourceString error");
            return USER__NULL_INPUT_ERR;
        }
        destination = options->resourceString;
        addKeyVal(kw, DEST_RESC_NAME_KW, destination);
    }
    else if (env && env->grixDefResource[0] != '\0') {
        destination = env->grixDefResource;
        addKeyVal(kw, DEF_RESC_NAME_KW, destination);
    }
    // If no resource was chosen, destination stays null and backup mode adds nothing.
    if (options->backupMode) {
        add_resource_keyword(kw, BACKUP_RESC_NAME_KW, destination);
    }
    if (options->unregister) {
        addKeyVal(kw, UPDATE_REPL_KW, "");
    }
    if (options->rbudp) {
        addKeyVal(kw, RBUDP_TRANSFER_KW, "");
    }
    if (options->veryVerbose) {
        addKeyVal(kw, VERY_VERBOSE_KW, "");
    }
    // The two transfer tuning values are read from environment variables named after the keywords
    // themselves. They are passed on only when set and non-empty.
    for (const char* name : {RBUDP_SEND_RATE_KW, RBUDP_PACK_SIZE_KW}) {
        add_resource_keyword(kw, name, std::getenv(name));
    }
    // A write lock is only logged here. The check below turns both rlock and wlock into the
    // read-lock keyword.
    if (options->wlock) {
        grixLog(LOG_ERROR, "initCondForPut: --wlock not supported, changing it to --rlock");
    }
    if (options->rlock || options->wlock) {
        addKeyVal(kw, LOCK_TYPE_KW, READ_LOCK_TYPE);
    }
    // A count of 0 becomes -1, and any other value is passed straight on as the thread count. For
    // example, countValue 4 gives numThreads 4.
    if (options->count) {
        dataObjInp->numThreads = options->countValue == 0 ? -1 : options->countValue;
    }
    return 0;
}

// srcSize is stored in the input before the request is sent. Progress is started, and then
// rcDataObjRepl is issued through timed_object_request. A copy already on the resource counts as
// done for progress, but its status is still returned unchanged.
int replDataObjUtil(rcComm_t* conn, char* srcPath, int64_t srcSize, grixArguments_t* options,
                    dataObjInp_t* dataObjInp)
{
    if (dataObjInp) {
        dataObjInp->dataSize = srcSize;
    }
    tevra::utilities::progress_object_started(conn, srcPath, srcSize);
    const int status = tevra::utilities::timed_object_request(conn, "replDataObjUtil", srcPath, options, dataObjInp,
                                                              tevra::utilities::size_from_transfer_stats,
                                                              rcDataObjRepl);
    if (status >= 0 || status == SYS_COPY_ALREADY_IN_RESC) {
        tevra::utilities::progress_object_done(conn);
    }
    return status;
}

// env and restart are unused. Each object the walk finds is replicated with the same shared input,
// so keywords the caller set apply to every object in the tree.
int replCollUtil(rcComm_t* conn, char* srcColl, grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp,
                 grixRestart_t* restart)
{
    (void) env;
    (void) restart;
    // Both the connection and the input are needed before the walk, because the listing and every
    // request use them.
    if (!conn || !dataObjInp) {
        return USER__NULL_INPUT_ERR;
    }
    // The input's keywords go with the listing, so that "rescName" lists
    // only the replicas on that resource.
    tevra::utilities::grid_walk walk{"replCollUtil", "replDataObjUtil", false, FLAG_USE_COND_INPUT,
                                     [&](char* object, int64_t size) {
                                         const int s = replDataObjUtil(conn, object, size, options, dataObjInp);
                                         if (s != SYS_COPY_ALREADY_IN_RESC) {
                                             return s;
                                         }
                                         // What the run asked for is there already: a
                                         // collection replicated twice is no failure.
                                         if (options && options->verbose) {
                                             std::printf("copy of %s already exists. Probably OK\n", object);
                                         }
                                         return 0;
                                     }};
    return tevra::utilities::walk_grid_collection(conn, srcColl, options, *dataObjInp, walk);
}

// The keywords are built once and the input is reused for every source. The handlers adjust
// TRANSLATED_PATH_KW and RECURSIVE_OPR_KW around each call. The status returned is the one the
// loop remembered, not necessarily the last one.
int replUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!paths || !conn) {
        return USER__NULL_INPUT_ERR;
    }
    dataObjInp_t input{};
    int status = initCondForRepl(env, options, &input, nullptr);
    if (status < 0) {
        return status;
    }
    // Sources are counted before the loop runs, so that progress output can relate each object to
    // the total.
    tevra::utilities::count_sources_for_progress(conn, options, *paths);
    tevra::utilities::source_loop loop;
    loop.util = "replUtil";
    loop.invalid_what = "repl";
    loop.failure_what = "cannot replicate";
    loop.on_object = [&](grixPath_t& source) {
        // An earlier collection source may have left TRANSLATED_PATH_KW set. It is removed so that
        // a single object is sent without it.
        rmKeyVal(&input.condInput, TRANSLATED_PATH_KW);
        return replDataObjUtil(conn, source.resolvedPath, source.objSize, options, &input);
    };
    loop.on_collection = [&](grixPath_t& source) {
        addKeyVal(&input.condInput, TRANSLATED_PATH_KW, "");
        addKeyVal(&input.condInput, RECURSIVE_OPR_KW, "");
        const int s = replCollUtil(conn, source.resolvedPath, env, options, &input, nullptr);
        // Only RECURSIVE_OPR_KW is removed after the walk. TRANSLATED_PATH_KW stays until the next
        // object source removes it.
        rmKeyVal(&input.condInput, RECURSIVE_OPR_KW);
        return s;
    };
    const auto result = tevra::utilities::run_source_loop(conn, *paths, loop);
    clearKeyVal(&input.condInput);
    return result.remembered;
}

// env is unused, and unlike replication no environment default resource is added. Without -R,
// DEST_RESC_NAME_KW is simply absent.
int initCondForPhymv(grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    (void) env;
    if (!dataObjInp) {
        grixLog(LOG_ERROR, "initCondForPhymv: NULL dataObjInp input");
        return USER__NULL_INPUT_ERR;
    }
    *dataObjInp = dataObjInp_t{};
    if (!options) {
        return 0;
    }
    keyValPair_t* kw = &dataObjInp->condInput;
    if (options->admin) {
        addKeyVal(kw, ADMIN_KW, "");
    }
    if (options->replNum && options->replicaNumber) {
        addKeyVal(kw, REPL_NUM_KW, options->replicaNumber);
    }
    if (options->sourceResource && options->sourceResourceName) {
        addKeyVal(kw, RESC_NAME_KW, options->sourceResourceName);
    }
    if (options->resource) {
        if (!options->resourceString) {
            grixLog(LOG_ERROR, "initCondForPhymv: NULL resourceString error");
            return USER__NULL_INPUT_ERR;
        }
        addKeyVal(kw, DEST_RESC_NAME_KW, options->resourceString);
    }
    return 0;
}

// Unlike replDataObjUtil, no size is stored in the input and no per-object progress is recorded.
// The request goes through timed_object_request with rcDataObjPhymv.
int phymvDataObjUtil(rcComm_t* conn, char* srcPath, grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    return tevra::utilities::timed_object_request(conn, "phymvDataObjUtil", srcPath, options, dataObjInp,
                                                  tevra::utilities::size_from_transfer_stats, rcDataObjPhymv);
}

int phymvCollUtil(rcComm_t* conn, char* srcColl, grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    (void) env;
    if (!conn || !dataObjInp) {
        return USER__NULL_INPUT_ERR;
    }
    // The flag is 0 rather than FLAG_USE_COND_INPUT, so the listing is not narrowed by the input's
    // keywords. The size each object reports is ignored.
    tevra::utilities::grid_walk walk{"phymvCollUtil", "phymvDataObjUtil", false, 0, [&](char* object, int64_t) {
                                         return phymvDataObjUtil(conn, object, options, dataObjInp);
                                     }};
    return tevra::utilities::walk_grid_collection(conn, srcColl, options, *dataObjInp, walk);
}

int phymvUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!paths || !conn) {
        return USER__NULL_INPUT_ERR;
    }
    dataObjInp_t input{};
    int status = initCondForPhymv(env, options, &input);
    if (status < 0) {
        return status;
    }
    // refused becomes USER_INPUT_PATH_ERR if any source is "/". The call then ends with that error
    // even when every other source succeeds.
    int refused = 0;
    for (int i = 0; i < paths->srcCount; ++i) {
        if (std::strcmp(paths->srcPath[i].resolvedPath, "/") == 0) {
            grixLog(LOG_ERROR,
                    "phymvUtil: '/' does not specify a zone; physical move only makes sense within a zone.");
            grixReportFailure(USER_INPUT_PATH_ERR, "cannot move", "/", nullptr,
                              "name a zone or something in one");
            refused = USER_INPUT_PATH_ERR;
            paths->srcPath[i].objType = OBJ_LOCAL_UNKNOWN; // passed over below
            paths->srcPath[i].objStatus = STATE_MISSING;
        }
    }
    tevra::utilities::source_loop loop;
    loop.util = "phymvUtil";
    loop.invalid_what = "phymv";
    loop.failure_what = "cannot move";
    loop.on_object = [&](grixPath_t& source) {
        rmKeyVal(&input.condInput, TRANSLATED_PATH_KW);
        return phymvDataObjUtil(conn, source.resolvedPath, options, &input);
    };
    loop.on_collection = [&](grixPath_t& source) {
        addKeyVal(&input.condInput, TRANSLATED_PATH_KW, "");
        return phymvCollUtil(conn, source.resolvedPath, env, options, &input);
    };
    // The refused "/" sources are skipped by the loop, which takes every
    // other source as it comes.
    grixPathInp_t rest = *paths;
    int result = 0;
    // Each remaining source runs as a one-source loop. A later failure overwrites an earlier one
    // in result, and a loop that reports ended stops the remaining sources.
    for (int i = 0; i < paths->srcCount; ++i) {
        if (paths->srcPath[i].objType == OBJ_LOCAL_UNKNOWN) {
            continue;
        }
        rest.srcCount = 1;
        rest.srcPath = &paths->srcPath[i];
        const auto one = tevra::utilities::run_source_loop(conn, rest, loop);
        if (one.remembered < 0) {
            result = one.remembered;
        }
        if (one.ended) {
            break;
        }
    }
    clearKeyVal(&input.condInput);
    // A failure from a moved source takes precedence over the "/" refusal. For example, one
    // refused "/" plus one failing object returns the object's error.
    return result < 0 ? result : refused;
}

} // extern "C"
