/*
 * Decides what of the namespace a viewer may see. viewer_of_user builds a namespace_viewer from a
 * user's name and admin flag, with the sorted list of collections that lead to the user's home and
 * trash. viewer_of adds what the session's ticket shares, read from the catalog. sees_collection
 * and sees_data_object then test a path and its owner against that viewer.
 * is_structural_collection names the zone's fixed collections.
 */
#include "objects/namespace_access.hpp"

#include <algorithm>

#include "catalog/catalog.hpp"

namespace tevrad {

namespace {

// Every proper prefix of path that is itself a path ("/z/a/b": "/z", "/z/a").
void add_ancestors(const std::string& path, std::vector<std::string>& out) {
    // The search starts at 1 to skip the leading slash, so the root is never added, and the full
    // path is not added either because no slash follows it: "/z/home/u" gives "/z" and "/z/home".
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        out.push_back(path.substr(0, slash));
    }
}

// True when path is at or below top (never below nothing).
bool below(const std::string& path, const std::string& top) {
    // The test after the prefix keeps "/z/homes" from counting as below "/z/home"; an empty top,
    // as when there is no ticket, matches nothing.
    return !top.empty() && path.compare(0, top.size(), top) == 0 &&
           (path.size() == top.size() || path[top.size()] == '/');
}

} // namespace

namespace_viewer viewer_of_user(const server_context& ctx, const std::string& user, bool admin) {
    namespace_viewer v;
    v.user = user;
    v.admin = admin;
    if (!v.admin) {
        const std::string zone = "/" + ctx.root.zone;
        add_ancestors(zone + "/home/" + user, v.passage);
        add_ancestors(zone + "/trash/home/" + user, v.passage);
        // Both lists start with the same ancestors, such as "/z", so duplicates are removed; the
        // sort is needed because sees_collection uses binary_search on this list.
        std::sort(v.passage.begin(), v.passage.end());
        v.passage.erase(std::unique(v.passage.begin(), v.passage.end()), v.passage.end());
    }
    return v;
}

namespace_viewer viewer_of(const server_context& ctx, const session& s) {
    namespace_viewer v = viewer_of_user(ctx, s.user_name, s.priv_level >= priv_level_admin);
    // Looked up at every request, so that a deleted ticket stops at once.
    catalog::ticket_row ticket;
    // A ticket the catalog no longer finds leaves shared empty, so the session sees only by its
    // own rights.
    if (!s.ticket.empty() && ctx.cat->find_ticket(s.ticket, ticket) == 0) {
        v.shared = ticket.path;
        v.shared_collection = ticket.collection;
    }
    return v;
}

bool sees_collection(const namespace_viewer& v, const std::string& path, const std::string& owner) {
    return v.admin || owner == v.user || std::binary_search(v.passage.begin(), v.passage.end(), path) ||
           (v.shared_collection && below(path, v.shared));
}

bool sees_data_object(const namespace_viewer& v, const std::string& path, const std::string& owner) {
    // Passage collections give no data objects; a ticket for a single object matches only its
    // exact path.
    return v.admin || owner == v.user ||
           (!v.shared.empty() && (v.shared_collection ? below(path, v.shared) : path == v.shared));
}

bool is_structural_collection(const std::string& zone, const std::string& path) {
    const std::string z = "/" + zone;
    if (path == z || path == z + "/home" || path == z + "/trash" || path == z + "/trash/home") {
        return true;
    }
    for (const std::string& parent : {z + "/home/", z + "/trash/home/"}) {
        // Only a direct child of home or trash/home matches: "/z/home/u" does, "/z/home/u/x" does
        // not, because another slash follows.
        if (path.compare(0, parent.size(), parent) == 0 && path.find('/', parent.size()) == std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace tevrad
