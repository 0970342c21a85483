// Copy (696) and rename (627) inside the namespace.
//
// A copy is a new upload whose bytes come from a replica of the source: it
// takes the same way as a put (the same checks of the destination, the same
// commit), so a copy over an existing object needs forceFlag and leaves it
// whole when it fails. A rename changes catalog rows only; the stored files
// keep their names, which never depend on logical paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tevra/api_structs.h>
#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>

#include "api/api_handlers.hpp"
#include "objects/namespace_access.hpp"
#include "objects/object_access.hpp"
#include "objects/object_table.hpp"
#include "objects/removal.hpp"
#include "api/replica_copy.hpp"

namespace tevrad {

namespace {

// True for top itself or anything under it. The character after the prefix must be '/', so "/z/ab"
// is not below "/z/a".
bool is_below(const std::string& path, const std::string& top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

// Resolves both paths; a failure from requested_path comes back without a further refusal.
// Resolved paths that are equal are refused.
int two_paths(const server_context& ctx, const dataObjCopyInp_t* in, const char* what, std::string& from,
              std::string& to, api_reply& reply) {
    if (in == nullptr) {
        return refuse(reply, USER__NULL_INPUT_ERR, std::string(what) + " without input");
    }
    int status = requested_path(ctx, &in->srcDataObjInp, what, from, reply);
    if (status == 0) {
        status = requested_path(ctx, &in->destDataObjInp, what, to, reply);
    }
    if (status == 0 && from == to) {
        return refuse(reply, SAME_SRC_DEST_PATHS_ERR, "source and destination are both " + from);
    }
    return status;
}

} // namespace

int serve_data_obj_copy(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                        api_reply& reply) {
    const auto* in = static_cast<const dataObjCopyInp_t*>(input);
    std::string from;
    std::string to;
    int status = two_paths(ctx, in, "copy", from, to, reply);
    if (status < 0) {
        return status;
    }
    catalog::object_row row;
    std::string message;
    if ((status = find_readable_object(ctx, s, from, row, message)) < 0) {
        return refuse(reply, status, message);
    }
    const std::string from_resource = keyword_value(in->srcDataObjInp.condInput, RESC_NAME_KW);
    const catalog::replica_row* source = nullptr;
    // Takes the first good replica, limited to the resource named by the source's resource keyword
    // when one is given.
    for (const auto& r : row.replicas) {
        if (source == nullptr && r.status == catalog::replica_good &&
            (from_resource.empty() || r.resource == from_resource)) {
            source = &r;
        }
    }
    if (source == nullptr) {
        return refuse(reply, SYS_NOT_ALLOWED, from + " has no good replica to copy");
    }
    vault_dir from_dir;
    const int from_fd = open_replica_file(ctx, *source, from_dir, "", O_RDONLY);
    if (from_fd < 0) {
        return refuse(reply, from_fd, "cannot read " + from);
    }
    struct stat st {};
    // The copy's length comes from the opened source file. A failed fstat gives -1, which is
    // turned into a stat error below.
    const int64_t size = ::fstat(from_fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    std::unique_ptr<open_object> object;
    // The destination opens only after the source is readable and sized. The replace kind routes
    // the copy through the same checks as a put.
    status = size < 0 ? UNIX_FILE_STAT_ERR - errno
                      : open_for_write(ctx, s, to, in->destDataObjInp.condInput, write_kind::replace, false, object,
                                       message);
    if (status < 0) {
        ::close(from_fd);
        // An empty message means the failure was the source's stat, not the destination's open.
        return refuse(reply, status, message.empty() ? "cannot read " + from : message);
    }
    // The expected size is set before copying, so the commit can compare it with what was written.
    object->expected_size = size;
    status = copy_bytes(from_fd, object->fd, size);
    ::close(from_fd);
    if (status < 0) {
        // A failed copy finishes the object as unsuccessful instead of committing partial bytes.
        finish_object(ctx, *object, false, message);
        return refuse(reply, status, "cannot copy " + from + " to " + to);
    }
    // The whole range 0..size is recorded as written just before the commit.
    object->written.add(0, size);
    if ((status = finish_object(ctx, *object, true, message)) < 0) {
        return refuse(reply, status, message);
    }
    transferStat_t out{};
    out.bytesWritten = size;
    return reply.set_output(&out);
}

// Renames a data object or a collection; only catalog rows change.
int serve_data_obj_rename(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                          api_reply& reply) {
    const auto* in = static_cast<const dataObjCopyInp_t*>(input);
    std::string from;
    std::string to;
    int status = two_paths(ctx, in, "rename", from, to, reply);
    if (status < 0) {
        return status;
    }
    const namespace_viewer viewer = viewer_of(ctx, s);
    // The destination's collection first: one the user cannot see answers
    // as absent, one he sees but does not own as not his.
    catalog::collection_row parent;
    // The destination's parent is looked up first. An unseen parent gets the same answer as a
    // missing one.
    if (ctx.cat->find_collection(logical_parent(to), parent) < 0 ||
        !sees_collection(viewer, parent.name, parent.owner)) {
        return refuse(reply, CAT_UNKNOWN_COLLECTION, "no collection " + logical_parent(to));
    }
    if (!viewer.admin && parent.owner != viewer.user) {
        return refuse(reply, CAT_NO_ACCESS_PERMISSION, "no write access to " + parent.name);
    }
    std::string message;
    catalog::object_row row;
    catalog::collection_row coll;
    // RENAME_COLL skips the object attempt and RENAME_DATA_OBJ skips the collection attempt. Any
    // other type tries an object the user owns first, then a visible collection.
    if (in->srcDataObjInp.oprType != RENAME_COLL && find_own_object(ctx, s, from, row, message) == 0) {
        status = ctx.cat->rename_data_object(from, to);
    } else if (in->srcDataObjInp.oprType != RENAME_DATA_OBJ && ctx.cat->find_collection(from, coll) == 0 &&
               sees_collection(viewer, coll.name, coll.owner)) {
        if (is_structural_collection(ctx.root.zone, from)) {
            return refuse(reply, SYS_NOT_ALLOWED, from + " belongs to the zone or a user and stays");
        }
        // For example, moving /z/home/u/a to /z/home/u/a/b is refused, as is renaming a collection
        // onto itself.
        if (is_below(to, from)) {
            return refuse(reply, SAME_SRC_DEST_PATHS_ERR, "cannot move " + from + " into itself");
        }
        removal_plan plan;
        // The plan is built only for its check on the subtree; its contents are not used.
        if ((status = plan_subtree_removal(ctx, viewer, from, plan, message)) < 0) {
            return refuse(reply, status, message);
        }
        status = ctx.cat->rename_collection(from, to);
    } else {
        return refuse(reply, OBJ_PATH_DOES_NOT_EXIST, from + " does not exist");
    }
    if (status < 0) {
        // A clash with an existing name reports the destination; any other failure reports the
        // source.
        return refuse(reply, status,
                      status == CAT_NAME_EXISTS_AS_COLLECTION || status == CAT_NAME_EXISTS_AS_DATAOBJ
                          ? to + " exists"
                          : "cannot rename " + from);
    }
    return 0;
}

} // namespace tevrad
