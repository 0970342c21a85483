// Recursive removal of collections (679 with "recursiveOpr"): into the
// user's trash unless forced, for good with "forceFlag", as catalog entries
// only when unregistering (operation type 26, the stored files stay), and the
// emptying of trash collections ("tevraRmTrash", "tevraAdminRmTrash", with
// "age"). Long removals send progress replies.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <tevra/api_structs.h>
#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>

#include "api/api_handlers.hpp"
#include "session/collection_progress.hpp"
#include "objects/namespace_access.hpp"
#include "objects/object_access.hpp"
#include "objects/removal.hpp"
#include "objects/trash.hpp"

namespace tevrad {

namespace {

// The age keyword in minutes: -1 when absent, -2 when malformed.
int64_t age_minutes(const keyValPair_t& keywords) {
    // An absent keyword gives -1, so the caller applies no age limit.
    if (!has_keyword(keywords, AGE_KW)) {
        return -1;
    }
    const std::string text = keyword_value(keywords, AGE_KW);
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The value is kept only when the whole text parsed (end reaches the terminator) and lies
    // between 0 and 100 years of minutes, 52,560,000. An empty text leaves end on its own
    // terminator, so it needs its own test. For example, "30" gives 30, while "30m" and "-5" give
    // -2.
    return text.empty() || *end != '\0' || value < 0 || value > 100LL * 365 * 24 * 60 ? -2 : value;
}

} // namespace

// Checks run in a fixed order before anything is touched: administrator rights, visibility, trash
// placement, structural collections, ownership, then the age. Each failure writes its own refusal
// into reply.
int serve_rm_coll_recursive(const server_context& ctx, session& s, const collInp_t& in, const std::string& path,
                            api_reply& reply) {
    const namespace_viewer viewer = viewer_of(ctx, s);
    // Either trash keyword turns the request into emptying trash. The administrator form also
    // needs administrator rights.
    const bool empty_trash = has_keyword(in.condInput, RM_TRASH_KW) || has_keyword(in.condInput, ADMIN_RM_TRASH_KW);
    if ((has_keyword(in.condInput, ADMIN_KW) || has_keyword(in.condInput, ADMIN_RM_TRASH_KW)) && !viewer.admin) {
        return refuse(reply, SYS_NO_API_PRIV, "administrator rights asked for by an ordinary user");
    }
    catalog::collection_row coll;
    // A collection the viewer cannot see gets the same answer as a missing one.
    if (ctx.cat->find_collection(path, coll) < 0 || !sees_collection(viewer, coll.name, coll.owner)) {
        return refuse(reply, CAT_UNKNOWN_COLLECTION, "no collection " + path);
    }
    const bool in_trash = is_in_trash(ctx, path);
    if (empty_trash && !in_trash) {
        return refuse(reply, SYS_NOT_ALLOWED, path + " is not in the trash");
    }
    const bool structural = is_structural_collection(ctx.root.zone, path);
    if (structural && !empty_trash) {
        return refuse(reply, SYS_NOT_ALLOWED, path + " belongs to the zone or a user and stays");
    }
    // An ordinary user who does not own the collection may still empty it when it is structural
    // and trash is being emptied. The subtree plan built below then bounds what goes.
    if (!viewer.admin && coll.owner != viewer.user && !(structural && empty_trash)) {
        return refuse(reply, CAT_NO_ACCESS_PERMISSION, "no write access to " + path);
    }
    const int64_t age = age_minutes(in.condInput);
    if (age == -2) {
        return refuse(reply, SYS_INVALID_INPUT_PARAM, "the age is not a number of minutes");
    }

    removal_plan plan;
    std::string message;
    // The plan lists every object and collection of the subtree. A failure returns the plan's own
    // status and message.
    int status = plan_subtree_removal(ctx, viewer, path, plan, message);
    if (status < 0) {
        return refuse(reply, status, message);
    }
    collOprStat_t stat{};
    stat.totalFileCnt = static_cast<int>(plan.objects.size());
    const bool unregister = in.oprType == UNREG_OPR;
    // The tree is removed for good when unregistering, emptying trash, already in the trash, or
    // forced. Otherwise the whole tree moves to the trash in one step.
    const bool for_good = unregister || empty_trash || in_trash || has_keyword(in.condInput, FORCE_FLAG_KW);
    if (!for_good) {
        std::string place;
        if ((status = move_to_trash(ctx, viewer.user, path, true, place)) < 0) {
            return refuse(reply, status, "cannot move " + path + " to the trash");
        }
        // After a move, every planned object counts as done, and lastObjPath carries the tree's
        // new place, truncated to the buffer.
        stat.filesCnt = stat.totalFileCnt;
        std::snprintf(stat.lastObjPath, sizeof(stat.lastObjPath), "%s", place.c_str());
        return reply.set_output(&stat);
    }

    // The cutoff is now minus the age in seconds. With age 60 at time T it is T - 3600. -1 sets no
    // cutoff.
    const int64_t older_than = age >= 0 ? static_cast<int64_t>(std::time(nullptr)) - age * 60 : -1;
    status = remove_planned_objects(ctx, plan, unregister, older_than, [&](const std::string& last, int64_t bytes) {
        ++stat.filesCnt;
        stat.bytesWritten += bytes;
        std::snprintf(stat.lastObjPath, sizeof(stat.lastObjPath), "%s", last.c_str());
        // Progress goes out every objects_per_progress_reply objects, but not after the last one,
        // since the final reply carries the totals. A failed send hands its status back to the
        // removal.
        if (stat.filesCnt % objects_per_progress_reply == 0 && stat.filesCnt < stat.totalFileCnt) {
            return send_collection_progress(s, stat);
        }
        return 0;
    });
    if (status < 0) {
        return refuse(reply, status, "removal of " + path + " stopped");
    }
    // Deepest first; a collection something is left in (too young to go)
    // stays, as do the zone's and the users' own collections.
    for (const auto& c : plan.collections) {
        if (!is_structural_collection(ctx.root.zone, c.name)) {
            const int removed = ctx.cat->remove_empty_collection(c.name);
            // A collection that is still not empty, or is already gone, is passed over. Any other
            // error stops the loop, and the collections handled before it stay removed.
            if (removed < 0 && removed != CAT_COLLECTION_NOT_EMPTY && removed != CAT_UNKNOWN_COLLECTION) {
                return refuse(reply, removed, "cannot remove " + c.name);
            }
        }
    }
    return reply.set_output(&stat);
}

} // namespace tevrad
