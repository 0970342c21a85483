// Who may touch which object, and opening replicas for a request: the
// checks every data-object handler makes before it looks at a file.
//
// A user writes only below collections he owns (an admin anywhere) and
// reads or changes only data objects he owns (an admin all of them). Access
// is checked before existence, and an object of someone else looks absent.
#ifndef TEVRAD_OBJECT_ACCESS_HPP
#define TEVRAD_OBJECT_ACCESS_HPP

#include <memory>
#include <string>

#include <tevra/api_structs.h>
#include <tevra/key_value.h>
#include <tevra/limits.h>

#include "session/api_dispatch.hpp"
#include "catalog/catalog.hpp"
#include "objects/object_table.hpp"
#include "base/server_context.hpp"
#include "session/session.hpp"

namespace tevrad {

bool is_admin(const session& s);
bool owns(const session& s, const std::string& owner);

// Copies the bounded path text of a request and checks it; 0 or
// USER_INPUT_PATH_ERR with message set.
int request_path(const server_context& ctx, const char (&text)[MAX_NAME_LEN], std::string& path,
                 std::string& message);

// Fails with status and tells the client why.
int refuse(api_reply& reply, int status, const std::string& message);

// The checked path that a request names (objPath or collName): 0, or the
// status of the refusal put in reply. A request without input is refused
// as "WHAT without input".
int requested_path(const server_context& ctx, const dataObjInp_t* in, const char* what, std::string& path,
                   api_reply& reply);
int requested_path(const server_context& ctx, const collInp_t* in, const char* what, std::string& path,
                   api_reply& reply);

// True when key is present in the list (a flag or a value).
bool has_keyword(const keyValPair_t& list, const char* key);
// The value of key, or empty.
std::string keyword_value(const keyValPair_t& list, const char* key);

// The data object at path when s owns it (or is an admin): 0, or OBJ_PATH_DOES_NOT_EXIST
// (with message) both when it is absent and when it belongs to someone
// else, so that nobody learns what others keep.
int find_own_object(const server_context& ctx, const session& s, const std::string& path, catalog::object_row& row,
                    std::string& message);
// The same for reading: also what a session ticket shares with s.
int find_readable_object(const server_context& ctx, const session& s, const std::string& path,
                         catalog::object_row& row, std::string& message);

// Opens the object at path for reading its first good replica.
int open_for_read(const server_context& ctx, session& s, const std::string& path,
                  std::unique_ptr<open_object>& out, std::string& message);

enum class write_kind {
    replace,  // put and create: a new object, or with forceFlag new contents
    in_place, // open for writing: an existing object keeps its bytes
};

// Opens the object at path for writing as kind says. keywords supplies
// "forceFlag", "destRescName"/"defRescName", "dataType", "regChksum" and
// "verifyChksum". truncate empties an in-place replica first.
int open_for_write(const server_context& ctx, session& s, const std::string& path, const keyValPair_t& keywords,
                   write_kind kind, bool truncate, std::unique_ptr<open_object>& out, std::string& message);

// The last replica of row numbered repl_num, or null.
const catalog::replica_row* numbered_replica(const catalog::object_row& row, int repl_num);

// Puts object in table: its descriptor, or (the object finished as failed)
// the status of the refusal put in reply.
int add_open_object(const server_context& ctx, const session& s, object_table& table,
                    std::unique_ptr<open_object> object, api_reply& reply);

// Removes the file of row's partial upload unless that is the replica's own
// file (which stays with its replica row).
void remove_partial_file(const server_context& ctx, const catalog::object_row& row);
// The same for the file of a partial upload whose record a catalog change
// ended or replaced, unless a write in place of its replica runs.
void remove_released_file(const server_context& ctx, const catalog::released_file& file);

// True for a replica whose file lies outside the vaults (registered or
// mounted): its file is an absolute path.
inline bool is_registered_replica(const catalog::replica_row& replica) {
    return !replica.file.empty() && replica.file[0] == '/';
}

// Opens a replica's file (or name in its directory) into dir; fd or a
// negative code. A registered replica's file is opened for reading only
// (dir stays closed); anything else on it is SYS_NOT_ALLOWED.
int open_replica_file(const server_context& ctx, const catalog::replica_row& replica, vault_dir& dir,
                      const std::string& name, int flags);

} // namespace tevrad

#endif
