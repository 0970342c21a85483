// Structured files shared by the bundle handlers and tar mounts: extracting
// an archive into a collection as data objects.
#ifndef TEVRAD_STRUCT_FILE_HPP
#define TEVRAD_STRUCT_FILE_HPP

#include <string>
#include <vector>

#include <tevra/data_object.h>
#include <tevra/key_value.h>

#include "base/server_context.hpp"
#include "session/session.hpp"

namespace tevrad {

// Extracts the archive open as fd into the collection target (made when
// absent, in a collection of the session's own): regular members become
// data objects written with keywords ("destRescName"/"defRescName",
// "forceFlag"), directories collections. Every member is checked before
// anything is written (no links, devices or names leading out, bounded
// count); a failure afterwards removes what the extraction made. The
// paths of the objects made go to made_objects when it is not null.
// 0 or a negative code with message.
int extract_archive(const server_context& ctx, session& s, int fd, const std::string& target,
                    const keyValPair_t& keywords, std::vector<std::string>* made_objects, std::string& message);

// A tar mount: the archive data object named by "filePath" becomes the
// collection in.objPath (new, or an empty one of the session's own), its
// members data objects extracted there, marked read-only (mode 0444) and
// recorded as a "tarStructFile" mount. 0 or a negative code with message.
int mount_tar_struct_file(const server_context& ctx, session& s, const dataObjInp_t& in, std::string& message);
// Ends the tar mount at in.objPath: its members go (objects and files) and
// the collection stays, empty. A collection that is no tar mount is
// SYS_NOT_ALLOWED.
int unmount_tar_struct_file(const server_context& ctx, session& s, const dataObjInp_t& in, std::string& message);

} // namespace tevrad

#endif
