// Target resolution as the utilities use it inside the library.
#ifndef TEVRA_UTILITIES_RESOLVE_TARGETS_HPP
#define TEVRA_UTILITIES_RESOLVE_TARGETS_HPP

#include <tevra/grix_path.h>
#include <tevra/rc_comm.h>

namespace tevra::utilities {

// Looks up every logical source not looked up yet. A look-up that fails, or
// a source that does not exist, is reported and gives its code; 0 when
// every source is there.
int look_up_sources(rcComm_t* conn, grixPathInp_t& paths);

// resolveGrixTarget. With make false nothing is made: the targets are the
// ones a run would make, for a listing that changes nothing (their state is
// then STATE_UNKNOWN).
int resolve_targets(rcComm_t* conn, grixPathInp_t& paths, int oprType, bool make);

} // namespace tevra::utilities

#endif
