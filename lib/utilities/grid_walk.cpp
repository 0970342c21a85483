/*
 * Walks a grid collection tree for utilities that handle each data object on its own.
 * pass_over_collection opens one collection and reads its entries one by one. It hands data
 * objects and sub-collections to the two callbacks of a collection_pass, and keeps the last
 * negative callback result and the reader's final status. walk_grid_collection builds such a pass.
 * Its object callback runs the grid_walk's per-object action, and its collection callback calls
 * walk_grid_collection again, so the tree is walked depth first with one open handle per level.
 */
#include "grid_walk.hpp"

#include <cstdio>
#include <string>

#include <tevra/collection_reader.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/key_value.h>
#include <tevra/log.h>

#include "utility_common.hpp"

namespace tevra::utilities {

int pass_over_collection(rcComm_t* conn, const char* collection, const collection_pass& pass,
                         collection_pass_result& result)
{
    collHandle_t handle{};
    // Keywords reach the handle only when the flag asks for them and some are given; the copy is
    // cleared on both exit paths below.
    if ((pass.open_flags & FLAG_USE_COND_INPUT) && pass.keywords) {
        replKeyVal(pass.keywords, &handle.dataObjInp.condInput);
    }
    int status = rclOpenCollection(conn, collection, pass.open_flags, &handle);
    if (status < 0) {
        grixLog(LOG_ERROR, pass.open_failure, collection, status);
        clearKeyVal(&handle.dataObjInp.condInput);
        return status;
    }
    // Reset only after a successful open, so when the open fails, result keeps whatever the caller
    // had.
    result = collection_pass_result{};
    collEnt_t entry{};
    bool stop = false;
    // Ends on the reader's first negative status (CAT_NO_ROWS_FOUND when the entries run out) or
    // once on_collection sets stop. Entries of any other type are skipped.
    while (!stop && (status = rclReadCollection(conn, &handle, &entry)) >= 0) {
        int done = 0;
        if (entry.objType == OBJ_DATA) {
            done = pass.on_object(entry, join_path(entry.collName ? entry.collName : collection,
                                                   entry.dataName ? entry.dataName : ""));
        }
        else if (entry.objType == OBJ_COLLECTION) {
            done = pass.on_collection(entry, stop);
        }
        if (done < 0) {
            result.remembered = done;
        }
    }
    result.reader = status;
    rclCloseCollection(&handle);
    clearKeyVal(&handle.dataObjInp.condInput);
    // Reader errors are not returned here; callers take them from result.reader.
    return 0;
}

int walk_grid_collection(rcComm_t* conn, const char* collection, const grixArguments_t* options,
                         const dataObjInp_t& input, const grid_walk& walk)
{
    if (!collection) {
        grixLog(LOG_ERROR, "%s: NULL srcColl input", walk.util);
        return USER__NULL_INPUT_ERR;
    }
    if (!options || !options->recursive) {
        grixLog(LOG_ERROR, "%s: -r option must be used for getting %s collection", walk.util, collection);
        grixReportFailure(USER_INPUT_OPTION_ERR, "skipped collection", collection, nullptr,
                          "use -r for a collection");
        return USER_INPUT_OPTION_ERR;
    }
    if (options->verbose) {
        std::printf("C- %s:\n", collection);
    }
    const std::string open_failure = std::string(walk.util) + ": rclOpenCollection of %s error. status = %d";
    collection_pass pass{open_failure.c_str(), walk.open_flags, &input.condInput, nullptr, nullptr};
    pass.on_object = [&](const collEnt_t& entry, const std::string& path) {
        char object[MAX_NAME_LEN];
        const int done = copy_path(object, path) < 0 ? USER_PATH_EXCEEDS_MAX : walk.on_object(object, entry.dataSize);
        if (done < 0) {
            grixLog(LOG_ERROR, "%s: %s failed for %s. status = %d", walk.util, walk.object_util, path.c_str(), done);
        }
        return done;
    };
    pass.on_collection = [&](const collEnt_t& entry, bool& stop) {
        if (!entry.collName) {
            return 0;
        }
        const std::string sub = entry.collName;
        const int done = walk_grid_collection(conn, sub.c_str(), options, input, walk);
        // A failing sub-walk is remembered unless it only found no rows; with stop_on_sub_failure
        // it also ends this level's pass.
        if (done < 0 && done != CAT_NO_ROWS_FOUND) {
            stop = walk.stop_on_sub_failure;
            return done;
        }
        return 0;
    };
    collection_pass_result result;
    if (const int opened = pass_over_collection(conn, collection, pass, result); opened < 0) {
        return opened;
    }
    if (result.remembered < 0) {
        return result.remembered;
    }
    // A step failure wins over the reader's status. A reader that simply ran out of rows gives 0.
    return result.reader == CAT_NO_ROWS_FOUND ? 0 : result.reader;
}

} // namespace tevra::utilities
