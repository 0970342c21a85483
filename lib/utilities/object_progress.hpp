// The progress record of runs that act on whole objects one request each
// (copy, replicate, synchronise): the totals are counted before the run, each
// object is announced when it starts and counted when it is done. Without a
// progress callback nothing is counted or announced.
#ifndef TEVRA_UTILITIES_OBJECT_PROGRESS_HPP
#define TEVRA_UTILITIES_OBJECT_PROGRESS_HPP

#include <cstdint>

#include <tevra/grix_args.h>
#include <tevra/grix_path.h>
#include <tevra/rc_comm.h>

namespace tevra::utilities {

// Zeroes the record and adds every source to the totals: a data object or a
// local file with its size, everything below a collection or a local
// directory (a grid source of a kind not yet known is looked up). The totals
// only guide the display: what cannot be counted is left out.
void count_sources_for_progress(rcComm_t* conn, grixArguments_t* options, grixPathInp_t& paths);

// The object of path, of size bytes, starts.
void progress_object_started(rcComm_t* conn, const char* path, int64_t size);

// The object announced last is done.
void progress_object_done(rcComm_t* conn);

} // namespace tevra::utilities

#endif
