// The loop over the sources of a utility that acts on what is in the grid
// (trim, remove, trash removal, physical move, replicate): each source is
// looked up when its kind is not known yet, a missing one is reported and
// remembered, a data object goes to the object step and a collection to the
// collection step.
#ifndef TEVRA_UTILITIES_SOURCE_LOOP_HPP
#define TEVRA_UTILITIES_SOURCE_LOOP_HPP

#include <functional>

#include <tevra/data_object.h>
#include <tevra/grix_args.h>
#include <tevra/grix_path.h>
#include <tevra/rc_comm.h>

namespace tevra::utilities {

struct source_loop {
    const char* util;          // "trimUtil"
    const char* invalid_what;  // "trim", in "trimUtil: invalid trim objType %d for %s"
    const char* failure_what;  // "cannot trim", the user's line for a failed source
    bool skip_missing = false; // missing sources pass silently (rm -f)
    bool ignore_no_rows = true; // CAT_NO_ROWS_FOUND is no failure
    std::function<int(grixPath_t& source)> on_object;
    std::function<int(grixPath_t& source)> on_collection;
};

struct source_loop_result {
    int remembered = 0;  // the last failure, or 0
    int last = 0;        // the last source's status
    bool ended = false;  // a source of invalid type ended the run
};

source_loop_result run_source_loop(rcComm_t* conn, grixPathInp_t& paths, const source_loop& loop);

// The size a timing line takes from the connection's transfer statistics.
inline constexpr int64_t size_from_transfer_stats = -2;

// One request for the data object at path (null: "UTIL: NULL srcPath input"
// and USER__NULL_INPUT_ERR): the path into input->objPath, call, and under
// -v a timing line with timing_size (-1: no size). Returns call's status.
int timed_object_request(rcComm_t* conn, const char* util, const char* path, const grixArguments_t* options,
                         dataObjInp_t* input, int64_t timing_size, int (*call)(rcComm_t*, dataObjInp_t*));

} // namespace tevra::utilities

#endif
