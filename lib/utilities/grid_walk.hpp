// The walk of a collection tree for the utilities that act on every data
// object in it one request at a time (trim, physical move, replicate), and
// the one pass over a collection's entries that it and the walks of copy and
// synchronisation are made of.
#ifndef TEVRA_UTILITIES_GRID_WALK_HPP
#define TEVRA_UTILITIES_GRID_WALK_HPP

#include <functional>
#include <string>

#include <tevra/collection_reader.h>
#include <tevra/data_object.h>
#include <tevra/grix_args.h>
#include <tevra/rc_comm.h>

namespace tevra::utilities {

// One pass over the entries of a collection. Each step's negative result is
// remembered (the last one wins); a step that sets stop ends the pass.
struct collection_pass {
    // Logged with the collection and the status when it cannot be opened.
    const char* open_failure;
    int open_flags = 0;
    // Copied into the handle's input for FLAG_USE_COND_INPUT.
    const keyValPair_t* keywords = nullptr;
    // A data object with its path (the entry's collection, else the one
    // walked, and its name).
    std::function<int(const collEnt_t& entry, const std::string& path)> on_object;
    // A sub-collection.
    std::function<int(const collEnt_t& entry, bool& stop)> on_collection;
};

struct collection_pass_result {
    int remembered = 0; // the last failure of a step, or 0
    int reader = 0;     // the reader's last status (CAT_NO_ROWS_FOUND at the end)
};

// 0, or the status of opening collection (then nothing was read).
int pass_over_collection(rcComm_t* conn, const char* collection, const collection_pass& pass,
                         collection_pass_result& result);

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
