// What of the namespace a user may see. One rule serves object stat, the
// generic query, collection creation and removal, so that a listing never
// shows what a stat would deny and the other way round:
//
// - an admin sees everything;
// - a user sees the data objects he owns;
// - a user sees the collections he owns and the collections on the way to
//   his home and trash collections (the zone, its "home", "trash" and
//   "trash/home"), so that paths resolve and listings lead somewhere;
// - a session that uses a ticket also sees (and reads) what the ticket
//   shares: one data object, or a collection with everything below it.
//
// Anything else answers exactly as if it did not exist.
#ifndef TEVRAD_NAMESPACE_ACCESS_HPP
#define TEVRAD_NAMESPACE_ACCESS_HPP

#include <string>
#include <vector>

#include "catalog/namespace_viewer.hpp"
#include "base/server_context.hpp"
#include "session/session.hpp"

namespace tevrad {

namespace_viewer viewer_of(const server_context& ctx, const session& s);
// What user sees by his own rights, without any ticket.
namespace_viewer viewer_of_user(const server_context& ctx, const std::string& user, bool admin);

bool sees_collection(const namespace_viewer& v, const std::string& path, const std::string& owner);
bool sees_data_object(const namespace_viewer& v, const std::string& path, const std::string& owner);

// True for the collections that exist for the zone or a user and are never
// removed: the zone, home, trash, trash/home and every user's home and trash.
bool is_structural_collection(const std::string& zone, const std::string& path);

} // namespace tevrad

#endif
