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
    collHandle_t handle{};
    if (walk.open_flags & FLAG_USE_COND_INPUT) {
        replKeyVal(&input.condInput, &handle.dataObjInp.condInput);
    }
    int status = rclOpenCollection(conn, collection, walk.open_flags, &handle);
    if (status < 0) {
        grixLog(LOG_ERROR, "%s: rclOpenCollection of %s error. status = %d", walk.util, collection, status);
        clearKeyVal(&handle.dataObjInp.condInput);
        return status;
    }
    int remembered = 0;
    collEnt_t entry{};
    while ((status = rclReadCollection(conn, &handle, &entry)) >= 0) {
        if (entry.objType == OBJ_DATA) {
            const std::string path = join_path(entry.collName ? entry.collName : collection,
                                               entry.dataName ? entry.dataName : "");
            char object[MAX_NAME_LEN];
            const int done = copy_path(object, path) < 0 ? USER_PATH_EXCEEDS_MAX : walk.on_object(object, entry.dataSize);
            if (done < 0) {
                grixLog(LOG_ERROR, "%s: %s failed for %s. status = %d", walk.util, walk.object_util, path.c_str(),
                        done);
                remembered = done;
            }
        }
        else if (entry.objType == OBJ_COLLECTION && entry.collName) {
            const std::string sub = entry.collName;
            const int done = walk_grid_collection(conn, sub.c_str(), options, input, walk);
            if (done < 0 && done != CAT_NO_ROWS_FOUND) {
                if (walk.stop_on_sub_failure) {
                    remembered = done;
                    status = done;
                    break;
                }
                remembered = done;
            }
        }
    }
    rclCloseCollection(&handle);
    clearKeyVal(&handle.dataObjInp.condInput);
    if (remembered < 0) {
        return remembered;
    }
    return status == CAT_NO_ROWS_FOUND ? 0 : status;
}

} // namespace tevra::utilities
