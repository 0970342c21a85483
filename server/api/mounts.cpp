/*
 * Keeps mounted collections in step with their source, either a directory on disk (a mount point)
 * or another collection (a link). A mount is first recorded in the catalog, then synchronised; if
 * that first synchronisation fails, the record is removed. Synchronising builds the wanted
 * contents from the source and compares them with the catalog entries under the mount. Registered
 * entries whose file changed or vanished are dropped, sizes are updated, new files and collections
 * are registered, and collections that went are removed when empty. Writing into a mounted
 * collection is refused.
 */
#include "api/mounts.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>

#include "objects/namespace_access.hpp"
#include "objects/object_access.hpp"
#include "objects/registered_files.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

// Used when neither resource keyword names one.
const char* const default_registration_resource = "demoResc";

// What a mount should hold: its collections (parents first) and files by
// logical path.
struct mount_contents {
    std::vector<std::string> collections;
    // Keyed by logical path, so catalog entries can be matched and erased one by one, leaving only
    // the new ones.
    std::map<std::string, catalog::registration> files;
};

// Every collection and file path is the mount's collection joined with the path relative to the
// directory. No checksum is recorded for these files.
int directory_contents(const server_context& ctx, const catalog::mount_row& mount, mount_contents& out,
                       std::string& message) {
    // The roots may have changed since the mount was made.
    if (!below_register_root(ctx, mount.phys_path)) {
        message = "the directory of " + mount.collection + " is no longer below a directory allowed for registration";
        return SYS_NO_PATH_PERMISSION;
    }
    std::vector<found_file> found;
    std::vector<std::string> directories;
    const int status = list_directory_tree(mount.phys_path, "", found, directories, message);
    if (status < 0) {
        return status;
    }
    for (const std::string& d : directories) {
        out.collections.push_back(mount.collection + "/" + d);
    }
    for (const found_file& f : found) {
        const std::string path = mount.collection + "/" + f.relative;
        out.files[path] = {path, f.real, f.size, ""};
    }
    return 0;
}

// The file a replica is in, as an absolute path.
std::string replica_file_path(const catalog::replica_row& r) {
    // For example, vault "/v" and file "a/b" give "/v/a/b", while a file "/x/y" stays as it is.
    return !r.file.empty() && r.file[0] == '/' ? r.file : r.vault + "/" + r.file;
}

// What a link shows: what its owner sees by his own rights, whoever asks
// for the synchronisation. A ticket's share is left out, or a link would
// keep it readable after the ticket went.
namespace_viewer link_viewer(const server_context& ctx, const std::string& owner) {
    user_record user;
    // An owner who cannot be found is treated as an ordinary user.
    const bool admin = ctx.cat->find_user(owner, user) == 0 && user.priv_level >= priv_level_admin;
    return viewer_of_user(ctx, owner, admin);
}

int link_contents(const server_context& ctx, const catalog::mount_row& mount, mount_contents& out,
                  std::string& message) {
    const namespace_viewer viewer = link_viewer(ctx, mount.owner);
    std::vector<std::string> objects;
    std::vector<catalog::collection_row> collections;
    int status = ctx.cat->list_subtree(mount.phys_path, objects, collections);
    if (status < 0) {
        message = "cannot list " + mount.phys_path;
        return status;
    }
    for (const auto& c : collections) {
        // The linked collection itself is skipped. Names are moved by swapping the prefix: with
        // source /z/a and mount /z/m, the collection /z/a/b becomes /z/m/b.
        if (c.name != mount.phys_path && sees_collection(viewer, c.name, c.owner)) {
            out.collections.push_back(mount.collection + c.name.substr(mount.phys_path.size()));
        }
    }
    for (const std::string& object : objects) {
        catalog::object_row row;
        if (ctx.cat->find_data_object(object, row) < 0 || !sees_data_object(viewer, object, row.owner)) {
            continue;
        }
        // Only the first good replica is pictured, with its file, size and checksum. An object
        // without one is left out.
        for (const auto& r : row.replicas) {
            if (r.status == catalog::replica_good) {
                const std::string path = mount.collection + object.substr(mount.phys_path.size());
                out.files[path] = {path, replica_file_path(r), r.size, r.checksum};
                break;
            }
        }
    }
    return 0;
}

// Brings the mount's entries in line with its source.
int synchronise(const server_context& ctx, const catalog::mount_row& mount, api_reply& reply) {
    mount_contents wanted;
    std::string message;
    // Any kind other than the two handled here is refused.
    int status = mount.kind == MOUNT_POINT_STR  ? directory_contents(ctx, mount, wanted, message)
                 : mount.kind == LINK_POINT_STR ? link_contents(ctx, mount, wanted, message)
                                                : SYS_NOT_ALLOWED;
    if (status < 0) {
        return refuse(reply, status, message.empty() ? mount.kind + " mounts cannot be synchronised" : message);
    }
    std::vector<std::string> objects;
    std::vector<catalog::collection_row> collections;
    if ((status = ctx.cat->list_subtree(mount.collection, objects, collections)) < 0) {
        return refuse(reply, status, "cannot list " + mount.collection);
    }
    std::vector<int64_t> gone;
    for (const std::string& object : objects) {
        catalog::object_row row;
        if (ctx.cat->find_data_object(object, row) < 0 || row.replicas.empty()) {
            continue;
        }
        const auto it = wanted.files.find(object);
        // Only the first replica decides how an entry is treated.
        const catalog::replica_row& r = row.replicas.front();
        if (!is_registered_replica(r)) {
            // Bytes the grid keeps in a vault (moved or copied here): they
            // are no picture of the source and stay, in the source's way.
            if (it != wanted.files.end()) {
                wanted.files.erase(it);
            }
            continue;
        }
        // A registered entry whose path is no longer wanted, or whose file changed, is dropped.
        if (it == wanted.files.end() || it->second.file != r.file) {
            gone.push_back(row.id);
            continue;
        }
        if (it->second.size != r.size) {
            // A changed size updates that replica and marks it good, using the source's checksum
            // (empty for directories). The result is not checked.
            ctx.cat->set_replica(row.id, r.repl_num, catalog::replica_good, it->second.size, it->second.checksum);
        }
        wanted.files.erase(it);
    }
    // All vanished entries are dropped in one call before anything is registered.
    if (!gone.empty() && (status = ctx.cat->remove_data_objects(gone)) < 0) {
        return refuse(reply, status, "cannot drop the vanished entries of " + mount.collection);
    }
    // Sorting puts each parent before its children, because a path sorts ahead of any longer path
    // it prefixes ("/m/a" before "/m/a/b").
    std::sort(wanted.collections.begin(), wanted.collections.end());
    std::vector<catalog::registration> added;
    for (auto& [path, file] : wanted.files) {
        // Files whose logical paths fail the zone's check are left out without an error.
        if (check_logical_path(ctx.root.zone, path) == 0) {
            added.push_back(std::move(file));
        }
    }
    wanted.collections.erase(std::remove_if(wanted.collections.begin(), wanted.collections.end(),
                                            [&](const std::string& c) {
                                                return check_logical_path(ctx.root.zone, c) < 0;
                                            }),
                             wanted.collections.end());
    std::vector<catalog::object_row> replaced;
    std::string failed;
    // The new entries belong to the mount's owner, whoever asked for the synchronisation. On
    // failure, failed names the entry that could not be recorded.
    status = ctx.cat->register_files(wanted.collections, added, mount.owner, "generic", mount.resource, false,
                                     replaced, failed);
    if (status < 0) {
        return refuse(reply, status, "cannot record " + failed + " in " + mount.collection);
    }
    // Collections whose directory went: deepest first, only when empty.
    const std::set<std::string> kept(wanted.collections.begin(), wanted.collections.end());
    // This covers collections that existed before the synchronisation and are no longer wanted.
    // One still holding vault bytes is not empty, so it stays. The results are not checked.
    for (const auto& c : collections) {
        if (c.name != mount.collection && kept.count(c.name) == 0) {
            ctx.cat->remove_empty_collection(c.name);
        }
    }
    return 0;
}

// The mount at path when s may act on it; one answer for absent and not
// s's own.
int own_mount(const server_context& ctx, const session& s, const std::string& path, catalog::mount_row& mount,
              api_reply& reply) {
    // A mount that is absent and one owned by someone else get the same answer.
    if (ctx.cat->find_mount(path, false, mount) < 0 || !owns(s, mount.owner)) {
        return refuse(reply, CAT_NOT_A_SPECIAL_COLLECTION, "no mounted collection " + path + " of yours");
    }
    return 0;
}

int make_mount(const server_context& ctx, session& s, catalog::mount_row& mount, api_reply& reply) {
    // The mount's parent must be a collection of the user's own that is not inside another mount.
    int status = writable_collection(ctx, s, logical_parent(mount.collection), reply);
    if (status < 0) {
        return status;
    }
    if ((status = ctx.cat->add_mount(mount, s.user_name)) < 0) {
        return refuse(reply, status, "cannot mount at " + mount.collection);
    }
    // Re-read so the mount row holds what the catalog stored.
    if ((status = ctx.cat->find_mount(mount.collection, false, mount)) < 0) {
        return refuse(reply, status, "cannot mount at " + mount.collection);
    }
    if ((status = synchronise(ctx, mount, reply)) < 0) {
        // A mount whose first synchronisation fails is removed again; the result of that removal
        // is not checked.
        ctx.cat->remove_mount(mount);
    }
    return status;
}

} // namespace

std::string registration_resource(const keyValPair_t& keywords) {
    // The destination resource keyword wins over the default one, and an empty value counts as
    // absent.
    for (const char* key : {DEST_RESC_NAME_KW, DEF_RESC_NAME_KW}) {
        if (const std::string named = keyword_value(keywords, key); !named.empty()) {
            return named;
        }
    }
    return default_registration_resource;
}

int writable_collection(const server_context& ctx, const session& s, const std::string& collection,
                        api_reply& reply) {
    catalog::collection_row row;
    if (ctx.cat->find_collection(collection, row) < 0 || !owns(s, row.owner)) {
        return refuse(reply, CAT_NO_ACCESS_PERMISSION, "no collection " + collection + " of yours to write into");
    }
    catalog::mount_row mount;
    // Any enclosing mount makes the collection read-only.
    if (ctx.cat->find_mount(collection, true, mount) == 0) {
        return refuse(reply, SYS_NOT_ALLOWED, collection + " is inside the mounted collection " + mount.collection +
                                                  ", which is read-only");
    }
    return 0;
}

int mount_directory(const server_context& ctx, session& s, const std::string& path, const dataObjInp_t& in,
                    api_reply& reply) {
    const std::string named = keyword_value(in.condInput, FILE_PATH_KW);
    catalog::mount_row mount;
    struct stat st {};
    std::string message;
    // Fills in the real directory and its status, or refuses with the resolver's message.
    int status = resolve_registrable(ctx, named, mount.phys_path, st, message);
    if (status < 0) {
        return refuse(reply, status, message);
    }
    if (!S_ISDIR(st.st_mode)) {
        return refuse(reply, SYS_INVALID_FILE_PATH, named + " is not a directory");
    }
    mount.collection = path;
    mount.kind = MOUNT_POINT_STR;
    mount.resource = registration_resource(in.condInput);
    return make_mount(ctx, s, mount, reply);
}

int mount_link(const server_context& ctx, session& s, const std::string& path, const dataObjInp_t& in,
               api_reply& reply) {
    catalog::mount_row mount;
    mount.phys_path = keyword_value(in.condInput, FILE_PATH_KW);
    catalog::collection_row target;
    // The target must be a valid logical path and a collection the requesting user sees by his own
    // rights. Otherwise it is answered as absent, with its name cut to MAX_NAME_LEN.
    if (check_logical_path(ctx.root.zone, mount.phys_path) < 0 ||
        ctx.cat->find_collection(mount.phys_path, target) < 0 ||
        !sees_collection(link_viewer(ctx, s.user_name), target.name, target.owner)) {
        return refuse(reply, CAT_UNKNOWN_COLLECTION, "no collection " + mount.phys_path.substr(0, MAX_NAME_LEN));
    }
    // For example, linking /z/a at /z/a/b, or /z/a/b at /z/a, is refused in both directions.
    if (path_within(path, mount.phys_path) || path_within(mount.phys_path, path)) {
        return refuse(reply, SAME_SRC_DEST_PATHS_ERR, "a link cannot lie inside what it links to, nor the other way");
    }
    mount.collection = path;
    mount.kind = LINK_POINT_STR;
    mount.resource = registration_resource(in.condInput);
    return make_mount(ctx, s, mount, reply);
}

int unmount(const server_context& ctx, session& s, const std::string& path, api_reply& reply) {
    catalog::mount_row mount;
    int status = own_mount(ctx, s, path, mount, reply);
    if (status < 0) {
        return status;
    }
    status = ctx.cat->remove_mount(mount);
    return status < 0 ? refuse(reply, status, "cannot unmount " + path) : 0;
}

// Only the mount's owner can ask for a synchronisation.
int serve_sync_mounted_coll(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                            api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    std::string path;
    int status = requested_path(ctx, in, "synchronisation", path, reply);
    if (status < 0) {
        return status;
    }
    catalog::mount_row mount;
    if ((status = own_mount(ctx, s, path, mount, reply)) < 0) {
        return status;
    }
    return synchronise(ctx, mount, reply);
}

} // namespace tevrad
