/*
 * Picks a free place in the zone's trash for a path and moves a collection or data object there
 * through the catalog. trash_place maps a path below the user's home to the same relative place
 * below /zone/trash/home/user, and any other path to its place relative to the zone. When that
 * name is taken, it tries numbered suffixes. move_to_trash then creates the parent collection and
 * renames into it.
 */
#include "objects/trash.hpp"

#include <ctime>

#include <tevra/error_codes.h>

#include "catalog/catalog.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

int trash_place(const server_context& ctx, const std::string& user, const std::string& path, std::string& out) {
    const std::string zone = "/" + ctx.root.zone;
    const std::string home = zone + "/home/" + user;
    // Example: zone "z", user "u". Path "/z/home/u/a/b" gives relative "/a/b" and base
    // "/z/trash/home/u/a/b". Path "/z/home/v/c" gives "/home/v/c". The home itself takes the
    // zone-relative form "/home/u".
    const std::string relative = is_below(path, home) && path != home ? path.substr(home.size())
                                                                      : path.substr(zone.size());
    const std::string base = zone + "/trash/home/" + user + relative;
    out = base;
    catalog::collection_row coll;
    catalog::object_row object;
    // The loop stops at the first name that is neither a collection nor a data object. After 1000
    // taken suffixes it gives up with SYS_NOT_ALLOWED.
    for (int n = 1; ctx.cat->find_collection(out, coll) == 0 || ctx.cat->find_data_object(out, object) == 0; ++n) {
        if (n > 1000) {
            return SYS_NOT_ALLOWED;
        }
        // Each retry names base.T.n, where T is the current time in seconds and n the attempt
        // number.
        out = base + "." + std::to_string(std::time(nullptr)) + "." + std::to_string(n);
    }
    return check_logical_path(ctx.root.zone, out);
}

} // namespace

bool is_below(const std::string& path, const std::string& top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

bool is_in_trash(const server_context& ctx, const std::string& path) {
    return is_below(path, "/" + ctx.root.zone + "/trash");
}

int move_to_trash(const server_context& ctx, const std::string& user, const std::string& path, bool collection,
                  std::string& place) {
    int status = trash_place(ctx, user, path, place);
    if (status < 0) {
        return status;
    }
    // A parent that exists already is no failure. Any other negative code returns before anything
    // is renamed.
    if ((status = ctx.cat->create_collection(logical_parent(place), user, true)) < 0 &&
        status != CAT_NAME_EXISTS_AS_COLLECTION) {
        return status;
    }
    return collection ? ctx.cat->rename_collection(path, place) : ctx.cat->rename_data_object(path, place);
}

} // namespace tevrad
