// The users' trash: where a removal that is not forced puts what it removes.
#ifndef TEVRAD_TRASH_HPP
#define TEVRAD_TRASH_HPP

#include <string>

#include "base/server_context.hpp"

namespace tevrad {

// True when path is top or lies below it.
bool is_below(const std::string& path, const std::string& top);

// True for what lies in the zone's trash already.
bool is_in_trash(const server_context& ctx, const std::string& path);

// Moves the collection (with everything below it) or data object at path
// into user's trash: below /zone/trash/home/user, at its place relative to
// the user's home (or to the zone), with ".TIME.N" added when that place is
// taken. place: where it went. 0 or a negative code; on failure it stays.
int move_to_trash(const server_context& ctx, const std::string& user, const std::string& path, bool collection,
                  std::string& place);

} // namespace tevrad

#endif
