// Replication of a collection tree (677): every data object below the
// collection gets a replica on the destination resource, each as one
// replication would make it. Long replications send progress replies.
#include <cstdio>

#include <tevra/api_structs.h>
#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>

#include "api/api_handlers.hpp"
#include "session/collection_progress.hpp"
#include "objects/namespace_access.hpp"
#include "objects/object_access.hpp"
#include "objects/removal.hpp"
#include "api/replica_copy.hpp"

namespace tevrad {

namespace {

// Replicates one object as the request's keywords ask; a good replica on the
// destination already counts as done.
int replicate_listed_object(const server_context& ctx, const keyValPair_t& kw, const catalog::object_row& row,
                            int64_t& bytes, std::string& message) {
    const catalog::replica_row* source = replication_source(row, kw);
    if (source == nullptr) {
        message = row.path + " has no good replica as asked for";
        return SYS_INVALID_INPUT_PARAM;
    }
    std::string resource;
    int status = destination_resource(ctx, kw, row, resource);
    if (status == 0) {
        status = replicate_object(ctx, row, *source, resource, bytes, message);
    }
    else if (status != SYS_COPY_ALREADY_IN_RESC) {
        message = "no resource " + resource.substr(0, NAME_LEN);
    }
    return status == SYS_COPY_ALREADY_IN_RESC ? 0 : status;
}

} // namespace

int serve_coll_repl(const server_context& ctx, session& s, const void* input, const bytesBuf_t*, api_reply& reply) {
    const auto* in = static_cast<const collInp_t*>(input);
    std::string path;
    int status = requested_path(ctx, in, "collection replication", path, reply);
    if (status < 0) {
        return status;
    }
    const namespace_viewer viewer = viewer_of(ctx, s);
    if (has_keyword(in->condInput, ADMIN_KW) && !viewer.admin) {
        return refuse(reply, SYS_NO_API_PRIV, "administrator rights asked for by an ordinary user");
    }
    catalog::collection_row coll;
    if (ctx.cat->find_collection(path, coll) < 0 || !sees_collection(viewer, coll.name, coll.owner)) {
        return refuse(reply, CAT_UNKNOWN_COLLECTION, "no collection " + path);
    }
    if (!viewer.admin && coll.owner != viewer.user) {
        return refuse(reply, CAT_NO_ACCESS_PERMISSION, "no write access to " + path);
    }
    // The same rule as for a removal: an ordinary user acts on a tree only
    // when everything in it is his.
    removal_plan plan;
    std::string message;
    if ((status = plan_subtree_removal(ctx, viewer, path, plan, message)) < 0) {
        return refuse(reply, status, message);
    }
    collOprStat_t stat{};
    stat.totalFileCnt = static_cast<int>(plan.objects.size());
    // One object that cannot be replicated does not stop the others; the
    // first failure is the answer.
    int failed = 0;
    std::string failure;
    for (const auto& row : plan.objects) {
        int64_t bytes = 0;
        if ((status = replicate_listed_object(ctx, in->condInput, row, bytes, message)) < 0 && failed == 0) {
            failed = status;
            failure = message;
        }
        ++stat.filesCnt;
        stat.bytesWritten += bytes;
        std::snprintf(stat.lastObjPath, sizeof(stat.lastObjPath), "%s", row.path.c_str());
        if (stat.filesCnt % objects_per_progress_reply == 0 && stat.filesCnt < stat.totalFileCnt &&
            (status = send_collection_progress(s, stat)) < 0) {
            return refuse(reply, status, "replication of " + path + " stopped");
        }
    }
    if (failed < 0) {
        return refuse(reply, failed, failure);
    }
    return reply.set_output(&stat);
}

} // namespace tevrad
