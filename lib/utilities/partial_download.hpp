// Where a download is written until it is complete: a hidden file beside
// its target, ".NAME.tevra-partial", renamed over the target only once every
// byte is there. The name is one per target, so that the next download of
// the same target finds what a killed one left, and removes it (or, with a
// large-file restart record naming it, finishes it).
#ifndef TEVRA_UTILITIES_PARTIAL_DOWNLOAD_HPP
#define TEVRA_UTILITIES_PARTIAL_DOWNLOAD_HPP

#include <string>

#include <tevra/data_object.h>
#include <tevra/rc_comm.h>

namespace tevra::utilities {

// The partial file of target.
std::string partial_name(const std::string& target);

// The get call into target's partial file, renamed to target with dataMode
// when complete. On failure note says what stays: with a large-file restart
// record the partial file stays beside it for the next run; otherwise it is
// removed. The target is never touched before the download is complete.
int get_through_partial(rcComm_t* conn, dataObjInp_t* dataObjInp, const std::string& target, unsigned int dataMode,
                        std::string& note);

// After a large-file restart finished the download of target: puts its
// partial file in place with dataMode (a record of an earlier version that
// named target itself needs only the mode). 0 or the failure, reported.
int place_restarted_download(const rcComm_t* conn, const std::string& target, unsigned int dataMode);

} // namespace tevra::utilities

#endif
