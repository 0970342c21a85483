// Tar mounts: an archive data object seen as a collection. The members are
// extracted once, at mount time, into data objects of their own below the
// mount collection (the vault is the cache), so listing and reading them
// are the ordinary requests; unmounting removes them again.
#include <fcntl.h>
#include <unistd.h>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/key_value.h>

#include "objects/namespace_access.hpp"
#include "objects/object_access.hpp"
#include "objects/removal.hpp"
#include "api/struct_file.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

// Mode given to each extracted member after a successful extraction, so the members of a mount
// read as read-only files.
constexpr int read_only_mode = 0444;

// Progress callback for remove_planned_objects that ignores its arguments and always returns 0.
int no_progress(const std::string&, int64_t) {
    return 0;
}

} // namespace

// The mount runs in order: resolve the collection, check and read the archive object, pick a good
// replica, vet the mount point, choose the resource, extract, mark members read-only, then record
// the mount. If recording fails, the extracted subtree is removed again, but the record's error is
// still returned.
int mount_tar_struct_file(const server_context& ctx, session& s, const dataObjInp_t& in, std::string& message) {
    std::string collection;
    int status = request_path(ctx, in.objPath, collection, message);
    if (status < 0) {
        return status;
    }
    const std::string archive_path = keyword_value(in.condInput, FILE_PATH_KW);
    if (archive_path.size() >= MAX_NAME_LEN || check_logical_path(ctx.root.zone, archive_path) < 0) {
        message = "a tar mount names its archive data object as filePath";
        return USER_INPUT_PATH_ERR;
    }
    catalog::object_row archive;
    if ((status = find_readable_object(ctx, s, archive_path, archive, message)) < 0) {
        return status;
    }
    // Picks the first good replica in catalog order; later good ones are skipped because replica
    // is already set.
    const catalog::replica_row* replica = nullptr;
    for (const auto& r : archive.replicas) {
        if (replica == nullptr && r.status == catalog::replica_good) {
            replica = &r;
        }
    }
    if (replica == nullptr) {
        message = archive_path + " has no good replica";
        return SYS_NOT_ALLOWED;
    }
    // The mount point: a new collection, or an empty one of the user's.
    catalog::collection_row existing;
    // A collection that does not exist yet skips these checks. One that exists must be the user's,
    // and a foreign one answers as if it were missing.
    if (ctx.cat->find_collection(collection, existing) == 0) {
        std::vector<std::string> objects;
        std::vector<catalog::collection_row> collections;
        if (!owns(s, existing.owner)) {
            message = "no collection " + collection;
            return CAT_UNKNOWN_COLLECTION;
        }
        if ((status = ctx.cat->list_subtree(collection, objects, collections)) < 0) {
            return status;
        }
        // One collection entry is tolerated, which this check treats as the mount point itself;
        // any object or further subcollection makes the point unusable.
        if (!objects.empty() || collections.size() > 1) {
            message = collection + " is not empty";
            return CAT_COLLECTION_NOT_EMPTY;
        }
        catalog::mount_row mounted;
        // An empty collection can still be a mount (say, of an empty archive), so emptiness alone
        // does not rule out a second mount.
        if (ctx.cat->find_mount(collection, false, mounted) == 0) {
            message = collection + " is mounted already";
            return CAT_NAME_EXISTS_AS_COLLECTION;
        }
    }
    // The members go where the request says, else beside the archive.
    std::string resource = keyword_value(in.condInput, DEST_RESC_NAME_KW);
    // Resource order: the destination keyword, then the default keyword, then the chosen replica's
    // own resource.
    if (resource.empty()) {
        resource = keyword_value(in.condInput, DEF_RESC_NAME_KW);
    }
    if (resource.empty()) {
        resource = replica->resource;
    }
    keyValPair_t keywords{};
    addKeyVal(&keywords, DEST_RESC_NAME_KW, resource.c_str());
    vault_dir dir;
    const int fd = open_replica_file(ctx, *replica, dir, "", O_RDONLY);
    // keywords were filled by addKeyVal, so every return after that point clears them first.
    if (fd < 0) {
        clearKeyVal(&keywords);
        message = "cannot read " + archive_path;
        return fd;
    }
    std::vector<std::string> made;
    // made receives the paths of the data objects created. The descriptor is closed whatever the
    // status.
    status = extract_archive(ctx, s, fd, collection, keywords, &made, message);
    ::close(fd);
    clearKeyVal(&keywords);
    if (status < 0) {
        return status;
    }
    // A member that cannot be found is skipped, and the result of the mode change is not checked.
    for (const auto& path : made) {
        catalog::object_row row;
        if (ctx.cat->find_data_object(path, row) == 0) {
            ctx.cat->set_data_mode(row.id, read_only_mode);
        }
    }
    catalog::mount_row row;
    row.collection = collection;
    row.kind = TAR_STRUCT_FILE_STR;
    row.phys_path = archive_path;
    row.resource = resource;
    row.source_data_id = archive.id;
    if ((status = ctx.cat->record_mount(row)) < 0) {
        message = "cannot record the mount of " + collection;
        // The cleanup writes its errors into a throwaway string, so message still names the failed
        // record, and the removal's own status is discarded.
        std::string ignored;
        const namespace_viewer viewer = viewer_of(ctx, s);
        removal_plan plan;
        if (plan_subtree_removal(ctx, viewer, collection, plan, ignored) == 0) {
            remove_planned_objects(ctx, plan, false, -1, no_progress);
        }
    }
    return status;
}

// Unmounting removes every object below the mount, then the emptied subcollections, then the mount
// record. The mount collection itself stays behind as an empty collection.
int unmount_tar_struct_file(const server_context& ctx, session& s, const dataObjInp_t& in, std::string& message) {
    std::string collection;
    int status = request_path(ctx, in.objPath, collection, message);
    if (status < 0) {
        return status;
    }
    catalog::collection_row coll;
    // A missing collection and another user's collection give the same answer.
    if (ctx.cat->find_collection(collection, coll) < 0 || !owns(s, coll.owner)) {
        message = "no collection " + collection;
        return CAT_UNKNOWN_COLLECTION;
    }
    catalog::mount_row mounted;
    // Mounts of any other kind are refused here and left for their own handlers.
    if (ctx.cat->find_mount(collection, false, mounted) < 0 || mounted.kind != TAR_STRUCT_FILE_STR) {
        message = collection + " is no tar mount";
        return SYS_NOT_ALLOWED;
    }
    const namespace_viewer viewer = viewer_of(ctx, s);
    removal_plan plan;
    if ((status = plan_subtree_removal(ctx, viewer, collection, plan, message)) < 0) {
        return status;
    }
    if ((status = remove_planned_objects(ctx, plan, false, -1, no_progress)) < 0) {
        message = "cannot remove the members of " + collection;
        return status;
    }
    // The plan lists the mount collection too, so it is skipped. Failures to remove the other
    // collections are not checked.
    for (const auto& c : plan.collections) {
        if (c.name != collection) {
            ctx.cat->remove_empty_collection(c.name);
        }
    }
    if ((status = ctx.cat->forget_mount(collection)) < 0) {
        message = "cannot forget the mount of " + collection;
    }
    return status;
}

} // namespace tevrad
