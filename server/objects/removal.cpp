/*
 * Plans and carries out the removal of data objects. plan_subtree_removal collects a whole subtree
 * and checks permissions before anything is removed. remove_planned_objects then deletes catalog
 * rows in batches, removes the stored files after them, and reports each object through the
 * progress callback. requested_own_object and remove_object_files serve requests about a single
 * object.
 */
#include "objects/removal.hpp"

#include <algorithm>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>

#include "objects/object_access.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

// Example: 600 planned objects are removed in batches of 256, 256 and 88.
constexpr size_t objects_per_transaction = 256;

// Returns the size of the first good replica found; with none good, the largest size, e.g. sizes
// 50 and 40 with no good replica give 50.
int64_t object_size(const catalog::object_row& row) {
    int64_t size = 0;
    for (const auto& r : row.replicas) {
        if (r.status == catalog::replica_good) {
            return r.size;
        }
        size = std::max(size, r.size);
    }
    return size;
}

} // namespace

int plan_subtree_removal(const server_context& ctx, const namespace_viewer& viewer, const std::string& path,
                         removal_plan& plan, std::string& message) {
    std::vector<std::string> paths;
    int status = ctx.cat->list_subtree(path, paths, plan.collections);
    if (status < 0) {
        message = "cannot list " + path;
        return status;
    }
    for (const auto& c : plan.collections) {
        // Structural collections of the zone are exempt from the ownership check for ordinary
        // users.
        if (!viewer.admin && c.owner != viewer.user && !is_structural_collection(ctx.root.zone, c.name)) {
            message = "no write access to " + c.name;
            return CAT_NO_ACCESS_PERMISSION;
        }
    }
    plan.objects.reserve(paths.size());
    for (const auto& p : paths) {
        catalog::object_row row;
        if ((status = ctx.cat->find_data_object(p, row)) < 0) {
            if (status == OBJ_PATH_DOES_NOT_EXIST) {
                continue; // removed meanwhile
            }
            message = "cannot look up " + p;
            return status;
        }
        // A single object owned by someone else refuses the whole removal.
        if (!viewer.admin && row.owner != viewer.user) {
            message = "no write access to " + path + ": it holds what another user owns";
            return CAT_NO_ACCESS_PERMISSION;
        }
        plan.objects.push_back(std::move(row));
    }
    return 0;
}

int requested_own_object(const server_context& ctx, const session& s, const dataObjInp_t* in, const char* what,
                         catalog::object_row& row, api_reply& reply) {
    std::string path;
    int status = requested_path(ctx, in, what, path, reply);
    if (status < 0) {
        return status;
    }
    // Checked before the lookup, so such a request fails the same way whether or not the object
    // exists.
    if (has_keyword(in->condInput, ADMIN_KW) && !is_admin(s)) {
        return refuse(reply, SYS_NO_API_PRIV, "administrator rights asked for by an ordinary user");
    }
    std::string message;
    if ((status = find_own_object(ctx, s, path, row, message)) < 0) {
        return refuse(reply, status, message);
    }
    return 0;
}

void remove_object_files(const server_context& ctx, const catalog::object_row& row, int repl_num) {
    // A negative repl_num means every replica, and the partial upload goes too; naming one replica
    // leaves the partial upload in place.
    if (repl_num < 0) {
        remove_partial_file(ctx, row);
    }
    for (const auto& replica : row.replicas) {
        if (repl_num >= 0 && replica.repl_num != repl_num) {
            continue;
        }
        vault_dir dir;
        // A replica whose directory cannot be opened is skipped without an error.
        if (dir.open(ctx.root.root, replica.vault, replica.file) == 0) {
            dir.remove_file(dir.leaf());
        }
    }
}

int remove_planned_objects(const server_context& ctx, const removal_plan& plan, bool unregister,
                           int64_t older_than, const removal_progress& progress) {
    std::vector<const catalog::object_row*> batch;
    auto flush = [&]() {
        std::vector<int64_t> ids;
        for (const auto* row : batch) {
            ids.push_back(row->id);
        }
        // The catalog first: a file without a row is only lost space, a row
        // without its file an object that cannot be read.
        int status = ctx.cat->remove_data_objects(ids);
        for (const auto* row : batch) {
            // A failed catalog removal removes no files and returns its status; a negative
            // progress result stops the rest of the batch.
            if (status < 0) {
                break;
            }
            if (!unregister) {
                remove_object_files(ctx, *row);
            }
            status = progress(row->path, object_size(*row));
        }
        batch.clear();
        return status;
    };
    for (const auto& row : plan.objects) {
        // An older_than of -1 takes every object; otherwise only objects last modified strictly
        // before it are taken.
        if (older_than >= 0 && row.modify_time >= older_than) {
            continue;
        }
        batch.push_back(&row);
        if (batch.size() == objects_per_transaction) {
            if (const int status = flush(); status < 0) {
                return status;
            }
        }
    }
    // Flushes the last batch, which holds fewer than objects_per_transaction objects.
    return batch.empty() ? 0 : flush();
}

} // namespace tevrad
