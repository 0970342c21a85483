// The removal utilities behind vrm, vunreg without replica selectors and
// vrmtrash: data objects one request each, collections through the server's
// recursive removal with its progress replies.
#include <tevra/grid_utils.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <tevra/client_api.h>
#include <tevra/collection_reader.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/key_value.h>
#include <tevra/log.h>

#include "source_loop.hpp"
#include "utility_common.hpp"

using tevra::utilities::copy_path;

namespace {

// Copies the path into collInp, then asks the server for recursive removal; verbose turns on its
// progress replies.
int remove_collection(rcComm_t* conn, char* srcColl, grixArguments_t* options, collInp_t* collInp)
{
    if (const int status = copy_path(collInp->collName, srcColl); status < 0) {
        return status;
    }
    // The keywords set by initCondForRm or initCondForRmtrash travel in collInp.
    return rcRmColl(conn, collInp, options && options->verbose ? 1 : 0);
}

// Whether path lies in its zone's trash: /ZONE/trash or below it.
bool in_trash(std::string_view path)
{
    // zone_end is the index of the second "/". For example, "/z/trash/home/u" gives 2 and the
    // suffix "/trash/home/u"; "/z" has no second slash and is not in the trash.
    const std::size_t zone_end = path.size() > 1 && path[0] == '/' ? path.find('/', 1) : std::string_view::npos;
    return zone_end != std::string_view::npos && tevra::utilities::is_inside(path.substr(zone_end), "/trash");
}

// Emptying the trash removes for good, so it takes only what is in the
// trash; anything else is refused, not removed.
int refuse_outside_trash(const char* util, const char* path)
{
    // Logged, and reported through the failure report, with SYS_NOT_ALLOWED; no request is sent.
    grixLog(LOG_ERROR, "%s: %s is not in the trash", util, path);
    grixReportFailure(SYS_NOT_ALLOWED, "cannot remove", path, nullptr,
                      "it is not in the trash, which is all that emptying the trash removes");
    return SYS_NOT_ALLOWED;
}

} // namespace

extern "C" {

// Resets both inputs, then maps the options to keywords. With null options, the inputs stay empty
// and the call succeeds.
int initCondForRm(grixArguments_t* options, dataObjInp_t* dataObjInp, collInp_t* collInp)
{
    if (!dataObjInp) {
        grixLog(LOG_ERROR, "initCondForRm: NULL dataObjInp input");
        return USER__NULL_INPUT_ERR;
    }
    if (!collInp) {
        return USER__NULL_INPUT_ERR;
    }
    *dataObjInp = dataObjInp_t{};
    *collInp = collInp_t{};
    if (!options) {
        return 0;
    }
    if (options->unregister) {
        dataObjInp->oprType = UNREG_OPR;
        collInp->oprType = UNREG_OPR;
    }
    // The same keywords go into both inputs, because any source may turn out to be an object or a
    // collection.
    for (keyValPair_t* kw : {&dataObjInp->condInput, &collInp->condInput}) {
        if (options->force) {
            addKeyVal(kw, FORCE_FLAG_KW, "");
        }
        if (options->emptyBundleOnly) {
            addKeyVal(kw, EMPTY_BUNDLE_ONLY_KW, "");
        }
        if (options->recursive) {
            addKeyVal(kw, RECURSIVE_OPR_KW, "");
        }
        if (options->admin) {
            addKeyVal(kw, ADMIN_KW, "");
        }
    }
    // A replica number applies only to object removal, so it goes into the object input alone.
    if (options->replNum && options->replicaNumber) {
        addKeyVal(&dataObjInp->condInput, REPL_NUM_KW, options->replicaNumber);
        if (options->recursive) {
            grixLog(LOG_NOTICE, "initCondForRm: -n option is only for dataObj removal. It will be ignored for "
                                "collection removal");
        }
    }
    dataObjInp->openFlags = 0;
    return 0;
}

int rmDataObjUtil(rcComm_t* conn, char* srcPath, grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    // The request is rcDataObjUnlink, with the shared dataObjInp carrying the keywords.
    return tevra::utilities::timed_object_request(conn, "rmDataObjUtil", srcPath, options, dataObjInp, -1,
                                                 rcDataObjUnlink);
}

int rmCollUtil(rcComm_t* conn, char* srcColl, grixArguments_t* options, collInp_t* collInp)
{
    if (!srcColl) {
        grixLog(LOG_ERROR, "rmCollUtil: NULL srcColl input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !collInp) {
        return USER__NULL_INPUT_ERR;
    }
    // Removing a collection needs -r; without it the source is reported and no request is sent.
    if (!options || !options->recursive) {
        grixLog(LOG_ERROR, "rmCollUtil: -r option must be used for collection %s", srcColl);
        grixReportFailure(USER_INPUT_OPTION_ERR, "cannot remove", srcColl, nullptr,
                          "it is a collection; use -r to remove it with everything in it");
        return USER_INPUT_OPTION_ERR;
    }
    return remove_collection(conn, srcColl, options, collInp);
}

int rmUtil(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!paths || !conn) {
        return USER__NULL_INPUT_ERR;
    }
    // --dryrun is refused before any input is built or any source removed.
    if (options && options->dryrun) {
        grixLog(LOG_ERROR, "%s: option --dryrun is not valid", "rmUtil");
        grixReportFailure(USER_INPUT_OPTION_ERR, "cannot remove", nullptr, nullptr,
                          "--dryrun is only for trimming selected replicas (-n, -N, -S, --age)");
        return USER_INPUT_OPTION_ERR;
    }
    dataObjInp_t dataObjInp{};
    collInp_t collInp{};
    int status = initCondForRm(options, &dataObjInp, &collInp);
    if (status < 0) {
        return status;
    }
    tevra::utilities::source_loop loop;
    loop.util = "rmUtil";
    loop.invalid_what = "rm";
    loop.failure_what = "cannot remove";
    // The loop's skip_missing setting follows -f.
    loop.skip_missing = options && options->force;
    loop.on_object = [&](grixPath_t& source) {
        return rmDataObjUtil(conn, source.resolvedPath, options, &dataObjInp);
    };
    loop.on_collection = [&](grixPath_t& source) {
        return rmCollUtil(conn, source.resolvedPath, options, &collInp);
    };
    const auto result = tevra::utilities::run_source_loop(conn, *paths, loop);
    // Both keyword lists are freed once the loop ends, whatever its result.
    clearKeyVal(&dataObjInp.condInput);
    clearKeyVal(&collInp.condInput);
    return result.remembered;
}

// Force and recursive are always set, because emptying the trash removes whole subtrees for good.
// The options add only the trash keyword, zone and age.
int initCondForRmtrash(grixArguments_t* options, dataObjInp_t* dataObjInp, collInp_t* collInp)
{
    if (!dataObjInp) {
        grixLog(LOG_ERROR, "initCondForRmtrash: NULL dataObjInp input");
        return USER__NULL_INPUT_ERR;
    }
    if (!collInp) {
        return USER__NULL_INPUT_ERR;
    }
    *dataObjInp = dataObjInp_t{};
    *collInp = collInp_t{};
    for (keyValPair_t* kw : {&dataObjInp->condInput, &collInp->condInput}) {
        addKeyVal(kw, FORCE_FLAG_KW, "");
        addKeyVal(kw, RECURSIVE_OPR_KW, "");
        if (!options) {
            continue;
        }
        // Administrators use ADMIN_RM_TRASH_KW; other users use RM_TRASH_KW.
        addKeyVal(kw, options->admin ? ADMIN_RM_TRASH_KW : RM_TRASH_KW, "");
        if (options->zone && options->zoneValue) {
            addKeyVal(kw, ZONE_KW, options->zoneValue);
        }
        if (options->age) {
            // The age in minutes travels as decimal text, for example 90 becomes "90".
            addKeyVal(kw, AGE_KW, std::to_string(options->ageMinutes).c_str());
        }
    }
    dataObjInp->openFlags = 0;
    return 0;
}

int rmtrashDataObjUtil(rcComm_t* conn, char* srcPath, grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    // A null srcPath skips the trash check and is passed on to the request.
    if (srcPath && !in_trash(srcPath)) {
        return refuse_outside_trash("rmtrashDataObjUtil", srcPath);
    }
    return tevra::utilities::timed_object_request(conn, "rmtrashDataObjUtil", srcPath, options, dataObjInp, -1,
                                                 rcDataObjUnlink);
}

int rmtrashCollUtil(rcComm_t* conn, char* srcColl, grixArguments_t* options, collInp_t* collInp)
{
    if (!srcColl) {
        grixLog(LOG_ERROR, "rmtrashCollUtil: NULL srcColl input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !collInp) {
        return USER__NULL_INPUT_ERR;
    }
    if (!in_trash(srcColl)) {
        return refuse_outside_trash("rmtrashCollUtil", srcColl);
    }
    return remove_collection(conn, srcColl, options, collInp);
}

int rmtrashUtil(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!paths || !conn) {
        return USER__NULL_INPUT_ERR;
    }
    // Another user's trash and the orphan trash are for administrators:
    // without -M the run would empty the caller's own trash instead.
    if (options && !options->admin && (options->user || options->orphanTrash)) {
        grixLog(LOG_ERROR, "rmtrashUtil: %s without the admin option", options->user ? "-u" : "--orphan");
        grixReportFailure(USER_INPUT_OPTION_ERR, options->user ? "-u names another user's trash:" : "--orphan:",
                          nullptr, nullptr, "administrators only; add -M");
        return USER_INPUT_OPTION_ERR;
    }
    dataObjInp_t dataObjInp{};
    collInp_t collInp{};
    int status = initCondForRmtrash(options, &dataObjInp, &collInp);
    if (status < 0) {
        return status;
    }
    // With no sources, the default trash collection is built. For zone z: an administrator with -u
    // u gets "/z/trash/home/u", with --orphan "/z/trash/orphan", and otherwise "/z/trash/home".
    // Another user gets "/z/trash/home/USER", or "/z/trash/home/USER#HOMEZONE" when z is a remote
    // zone.
    if (paths->srcCount == 0) {
        const std::string zone = options && options->zone && options->zoneValue ? options->zoneValue
                                                                                 : conn->clientUser.zone;
        const std::string user = conn->clientUser.userName;
        std::string trash;
        if (options && options->admin) {
            trash = options->user && options->userValue ? "/" + zone + "/trash/home/" + options->userValue
                    : options->orphanTrash                ? "/" + zone + "/trash/orphan"
                                                          : "/" + zone + "/trash/home";
        }
        else {
            char zone_type[NAME_LEN] = {};
            // If the zone type cannot be looked up, the zone is treated as not remote.
            const int looked = getZoneType(conn, zone.c_str(), conn->clientUser.zone, zone_type);
            trash = looked >= 0 && std::strcmp(zone_type, "remote") == 0
                        ? "/" + zone + "/trash/home/" + user + "#" + conn->clientUser.zone
                        : "/" + zone + "/trash/home/" + user;
        }
        if ((status = addSrcInPath(paths, trash.c_str())) < 0) {
            clearKeyVal(&dataObjInp.condInput);
            clearKeyVal(&collInp.condInput);
            return status;
        }
        // The added source is filled in here as a present collection rather than looked up.
        grixPath_t& source = paths->srcPath[paths->srcCount - 1];
        copy_path(source.resolvedPath, trash);
        source.objType = OBJ_COLLECTION;
        source.objStatus = STATE_PRESENT;
    }
    tevra::utilities::source_loop loop;
    loop.util = "rmtrashUtil";
    loop.invalid_what = "rmtrash";
    loop.failure_what = "cannot empty the trash at";
    // Emptying an already empty trash can end in CAT_NO_ROWS_FOUND; it is handled below instead.
    loop.ignore_no_rows = false;
    loop.on_object = [&](grixPath_t& source) {
        return rmtrashDataObjUtil(conn, source.resolvedPath, options, &dataObjInp);
    };
    loop.on_collection = [&](grixPath_t& source) {
        return rmtrashCollUtil(conn, source.resolvedPath, options, &collInp);
    };
    const auto result = tevra::utilities::run_source_loop(conn, *paths, loop);
    clearKeyVal(&dataObjInp.condInput);
    clearKeyVal(&collInp.condInput);
    if (result.remembered < 0) {
        return result.remembered;
    }
    // A remembered failure is returned first. A final CAT_NO_ROWS_FOUND, meaning the trash was
    // already empty, counts as success.
    return result.last == CAT_NO_ROWS_FOUND ? 0 : result.last;
}

} // extern "C"
