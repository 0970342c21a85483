// The walk of a collection tree for the utilities that act on every data
// object in it one request at a time (trim, physical move, replicate).
#ifndef TEVRA_UTILITIES_GRID_WALK_HPP
#define TEVRA_UTILITIES_GRID_WALK_HPP

#include <functional>

#include <tevra/data_object.h>
#include <tevra/grix_args.h>
#include <tevra/rc_comm.h>

namespace tevra::utilities {

struct grid_walk {
    const char* util;        // "trimCollUtil"
    const char* object_util; // "trimDataObjUtil", in the failure line
    // true: a failing sub-collection ends the walk of its parent at once.
    bool stop_on_sub_failure = false;
    // Flags for rclOpenCollection (FLAG_USE_COND_INPUT with the input's
    // keywords in the handle).
    int open_flags = 0;
    // Called per data object with its path in a MAX_NAME_LEN buffer.
    std::function<int(char* path, int64_t size)> on_object;
};

// Walks collection (requires options->recursive: USER_INPUT_OPTION_ERR
// otherwise). Returns the remembered failure, or 0.
int walk_grid_collection(rcComm_t* conn, const char* collection, const grixArguments_t* options,
                         const dataObjInp_t& input, const grid_walk& walk);

} // namespace tevra::utilities

#endif
