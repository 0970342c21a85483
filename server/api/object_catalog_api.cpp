// Data objects and collections in the catalog: unlink (615, into the
// user's trash unless forced), checksum (629), object stat (633) and
// collection create (681).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

#include <tevra/condition_keywords.h>
#include <tevra/api_structs.h>
#include <tevra/client_api.h>
#include <tevra/error_codes.h>
#include <tevra/hasher.hpp>

#include "api/api_handlers.hpp"
#include "objects/namespace_access.hpp"
#include "objects/object_access.hpp"
#include "objects/removal.hpp"
#include "session/transfer_settings.hpp"
#include "objects/trash.hpp"

namespace tevrad {

namespace {

// Values of grixObjStat_t.objType.
constexpr int object_type_data = 1;
constexpr int object_type_collection = 2;

template <size_t N>
void copy_text(char (&to)[N], const std::string& from) {
    if (from.size() < N) {
        std::snprintf(to, N, "%s", from.c_str());
    }
}

void copy_time(char (&to)[TIME_LEN], int64_t seconds) {
    std::snprintf(to, TIME_LEN, "%011" PRId64, seconds);
}

const catalog::replica_row* newest_good(const catalog::object_row& row) {
    for (const auto& r : row.replicas) {
        if (r.status == catalog::replica_good) {
            return &r;
        }
    }
    return nullptr;
}

} // namespace

int serve_data_obj_unlink(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                          api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    catalog::object_row row;
    int status = requested_own_object(ctx, s, in, "unlink", row, reply);
    if (status < 0) {
        return status;
    }
    const std::string& path = row.path;
    // Emptying the trash takes what is in it, never an object elsewhere.
    if ((has_keyword(in->condInput, RM_TRASH_KW) || has_keyword(in->condInput, ADMIN_RM_TRASH_KW)) &&
        !is_in_trash(ctx, path)) {
        return refuse(reply, SYS_NOT_ALLOWED, path + " is not in the trash");
    }
    // Without "forceFlag" a removal is undone from the trash; what is in the
    // trash already, or only unregistered, goes at once.
    if (in->oprType != UNREG_OPR && !has_keyword(in->condInput, FORCE_FLAG_KW) && !is_in_trash(ctx, path)) {
        std::string place;
        if ((status = move_to_trash(ctx, s.user_name, path, false, place)) < 0) {
            return refuse(reply, status, "cannot move " + path + " to the trash");
        }
        return 0;
    }
    // The catalog first: a file without a row is only lost space, a row
    // without its file would be an object that cannot be read.
    if ((status = ctx.cat->remove_data_object(row.id)) < 0) {
        return refuse(reply, status, "cannot remove " + path);
    }
    // Unregistering forgets the object and leaves its stored files alone.
    if (in->oprType != UNREG_OPR) {
        remove_object_files(ctx, row);
    }
    return 0;
}

int serve_data_obj_chksum(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                          api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    std::string path;
    int status = requested_path(ctx, in, "checksum", path, reply);
    if (status < 0) {
        return status;
    }
    std::string message;
    std::unique_ptr<open_object> object;
    if ((status = open_for_read(ctx, s, path, object, message)) < 0) {
        return refuse(reply, status, message);
    }
    catalog::object_row row;
    if ((status = ctx.cat->find_data_object(path, row)) < 0) {
        return refuse(reply, status, "no data object " + path);
    }
    const catalog::replica_row* replica = numbered_replica(row, object->repl_num);
    if (replica == nullptr) {
        return refuse(reply, OBJ_PATH_DOES_NOT_EXIST, "no data object " + path);
    }
    // With "verifyChksum" the stored checksum is checked against the bytes
    // in its own scheme; otherwise a fresh one replaces it.
    std::string scheme = current_transfer_settings().hash_scheme;
    const bool verify = has_keyword(in->condInput, VERIFY_CHKSUM_KW) && !replica->checksum.empty();
    if (verify && !tevra::get_hash_scheme_from_checksum(replica->checksum, scheme).ok()) {
        return refuse(reply, SYS_INVALID_INPUT_PARAM, "unknown scheme of the stored checksum");
    }
    std::string checksum;
    if ((status = checksum_of_file(object->fd, scheme, checksum)) < 0) {
        return refuse(reply, status, "cannot compute the checksum of " + path);
    }
    if (verify && checksum != replica->checksum) {
        return refuse(reply, USER_CHKSUM_MISMATCH, "stored checksum of " + path + " does not match its bytes");
    }
    // Registered only while the replica still holds the bytes it was
    // computed from.
    status = ctx.cat->set_checksum(row.id, replica->repl_num, object->dir.relative_file(), checksum, [&object] {
        return object->dir.holds(object->leaf, object->fd) ? 0 : CAT_UNKNOWN_FILE;
    });
    if (status < 0) {
        return refuse(reply, status,
                      status == CAT_UNKNOWN_FILE ? path + " changed while its checksum was computed; try again"
                                                 : "cannot register the checksum of " + path);
    }
    return reply.set_output(checksum.c_str());
}

int serve_obj_stat(const server_context& ctx, session& s, const void* input, const bytesBuf_t*, api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    grixObjStat_t out{};
    copy_text(out.ownerZone, ctx.root.zone);
    if (in != nullptr && std::strcmp(in->objPath, "/") == 0) {
        // The root above the zone: a collection every user may resolve.
        out.objType = object_type_collection;
        catalog::collection_row zone;
        ctx.cat->find_collection("/" + ctx.root.zone, zone);
        copy_text(out.dataId, "0");
        copy_text(out.ownerName, zone.owner);
        copy_time(out.createTime, zone.create_time);
        copy_time(out.modifyTime, zone.modify_time);
        return reply.set_output(&out);
    }
    std::string path;
    int status = requested_path(ctx, in, "stat", path, reply);
    if (status < 0) {
        return status;
    }
    // What the user may not see answers as what does not exist.
    const namespace_viewer viewer = viewer_of(ctx, s);
    catalog::object_row row;
    catalog::collection_row coll;
    if ((status = ctx.cat->find_data_object(path, row)) == 0 && !sees_data_object(viewer, path, row.owner)) {
        status = OBJ_PATH_DOES_NOT_EXIST; // what the user may not see looks absent
    }
    if (status == 0) {
        const catalog::replica_row* replica = newest_good(row);
        if (replica == nullptr && !row.replicas.empty()) {
            replica = &row.replicas.front();
        }
        int mode = 0;
        ctx.cat->data_mode(row.id, mode);
        out.objType = object_type_data;
        out.dataMode = mode;
        out.objSize = replica != nullptr ? replica->size : 0;
        copy_text(out.dataId, std::to_string(row.id));
        copy_text(out.chksum, replica != nullptr && replica->status == catalog::replica_good ? replica->checksum : "");
        copy_text(out.ownerName, row.owner);
        copy_time(out.createTime, row.create_time);
        copy_time(out.modifyTime, row.modify_time);
        copy_text(out.rescHier, replica != nullptr ? replica->resource : "");
    } else if (status == OBJ_PATH_DOES_NOT_EXIST && (status = ctx.cat->find_collection(path, coll)) == 0 &&
               sees_collection(viewer, coll.name, coll.owner)) {
        out.objType = object_type_collection;
        copy_text(out.dataId, std::to_string(coll.id));
        copy_text(out.ownerName, coll.owner);
        copy_time(out.createTime, coll.create_time);
        copy_time(out.modifyTime, coll.modify_time);
    } else {
        const bool failed = status < 0 && status != OBJ_PATH_DOES_NOT_EXIST && status != CAT_UNKNOWN_COLLECTION;
        return refuse(reply, failed ? status : OBJ_PATH_DOES_NOT_EXIST,
                      failed ? "cannot look up " + path : path + " does not exist");
    }
    return reply.set_output(&out);
}

int serve_coll_create(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                      api_reply& reply) {
    const auto* in = static_cast<const collInp_t*>(input);
    std::string path;
    int status = requested_path(ctx, in, "collection create", path, reply);
    if (status < 0) {
        return status;
    }
    // The nearest ancestor the user can see decides who may create below it;
    // one he cannot see counts as absent.
    const namespace_viewer viewer = viewer_of(ctx, s);
    catalog::collection_row ancestor;
    catalog::object_row object;
    // With "recursiveOpr" the missing parents are made too, and a collection
    // that is there already is what was asked for.
    const bool parents = has_keyword(in->condInput, RECURSIVE_OPR_KW);
    // What the user sees at the path itself answers first, wherever it is.
    if (ctx.cat->find_collection(path, ancestor) == 0 && sees_collection(viewer, path, ancestor.owner)) {
        return parents ? 0 : refuse(reply, CAT_NAME_EXISTS_AS_COLLECTION, path + " exists");
    }
    if (ctx.cat->find_data_object(path, object) == 0 && sees_data_object(viewer, path, object.owner)) {
        return refuse(reply, CAT_NAME_EXISTS_AS_DATAOBJ, path + " is a data object");
    }
    std::string current = logical_parent(path);
    while (((status = ctx.cat->find_collection(current, ancestor)) == CAT_UNKNOWN_COLLECTION ||
            (status == 0 && !sees_collection(viewer, ancestor.name, ancestor.owner))) &&
           current != "/") {
        current = logical_parent(current);
    }
    if (status < 0 || current == "/") {
        return refuse(reply, status < 0 && status != CAT_UNKNOWN_COLLECTION ? status : CAT_NO_ACCESS_PERMISSION,
                      "no write access above " + path);
    }
    if (!viewer.admin && ancestor.owner != viewer.user) {
        return refuse(reply, CAT_NO_ACCESS_PERMISSION, "no write access to " + ancestor.name);
    }
    status = ctx.cat->create_collection(path, s.user_name, parents);
    if (parents && status == CAT_NAME_EXISTS_AS_COLLECTION) {
        return 0; // made by another session in the meantime
    }
    if (status < 0) {
        return refuse(reply, status,
                      status == CAT_NAME_EXISTS_AS_COLLECTION ? path + " exists"
                      : status == CAT_UNKNOWN_COLLECTION     ? "parent of " + path + " does not exist"
                                                              : "cannot create " + path);
    }
    return 0;
}

} // namespace tevrad
