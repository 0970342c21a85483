// Removing data objects from the catalog and their files from the vaults:
// the steps that unlink, trim, collection removal and the emptying of the
// trash share.
#ifndef TEVRAD_REMOVAL_HPP
#define TEVRAD_REMOVAL_HPP

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tevra/data_object.h>

#include "session/api_dispatch.hpp"
#include "catalog/catalog.hpp"
#include "objects/namespace_access.hpp"

namespace tevrad {

// What a removal of a subtree takes away.
struct removal_plan {
    std::vector<catalog::object_row> objects;
    std::vector<catalog::collection_row> collections; // deepest first
};

// Lists what is at and below path. An ordinary user may remove a subtree only
// when everything in it is his: anything else refuses the whole removal
// before anything is removed (CAT_NO_ACCESS_PERMISSION).
int plan_subtree_removal(const server_context& ctx, const namespace_viewer& viewer, const std::string& path,
                         removal_plan& plan, std::string& message);

// Called after each object removed with its path and size; a negative result
// stops the removal.
using removal_progress = std::function<int(const std::string& path, int64_t bytes)>;

// Removes the plan's objects (those last changed before older_than, when it
// is not -1) from the catalog in batches, then their files unless
// unregister (the stored files then stay where they are).
int remove_planned_objects(const server_context& ctx, const removal_plan& plan, bool unregister,
                           int64_t older_than, const removal_progress& progress);

// Removes the files of row's replicas (or of the one numbered repl_num when it
// is not -1) and of its partial upload.
void remove_object_files(const server_context& ctx, const catalog::object_row& row, int repl_num = -1);

// The data object a request names when the session owns it (or is an
// admin): its path checked, "tevraAdmin" refused to ordinary users
// (SYS_NO_API_PRIV), someone else's object answered as absent. 0 or the
// status of the refusal put in reply.
int requested_own_object(const server_context& ctx, const session& s, const dataObjInp_t* in, const char* what,
                         catalog::object_row& row, api_reply& reply);

} // namespace tevrad

#endif
