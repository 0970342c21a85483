// Progress replies of a long collection operation (recursive removal,
// collection replication): the server sends the operation's progress with
// status SYS_SVR_TO_CLI_COLL_STAT and waits for the client's 4-byte
// SYS_CLI_TO_SVR_COLL_STAT_REPLY before it goes on; the final reply is an
// ordinary one.
#ifndef TEVRAD_COLLECTION_PROGRESS_HPP
#define TEVRAD_COLLECTION_PROGRESS_HPP

#include <tevra/data_object.h>

#include "session/session.hpp"

namespace tevrad {

// Objects done between two progress replies: an operation on fewer objects
// sends none.
inline constexpr int objects_per_progress_reply = 256;

// Sends stat as a progress reply and reads the acknowledgement. This is the
// one place the exchange touches the connection, so a session over another
// transport switches only here. 0, or a negative code when the client did not
// answer as it must (the session then ends).
int send_collection_progress(const session& s, const collOprStat_t& stat);

} // namespace tevrad

#endif
