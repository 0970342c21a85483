// The table of APIs this server answers. Each entry names the API number,
// who may call it and the function that serves it; the dispatcher unpacks the
// input and packs the output with the API's instructions, so a handler sees
// and returns plain structures. Adding an API is one function and one row.
#ifndef TEVRAD_API_HANDLERS_HPP
#define TEVRAD_API_HANDLERS_HPP

#include <string>
#include <utility>
#include <vector>

#include <tevra/bytes_buf.h>
#include <tevra/data_object.h>
#include <tevra/error_stack.h>
#include <tevra/pack.h>

#include "session/api_dispatch.hpp"
#include "base/memory_budget.hpp"
#include "base/server_context.hpp"
#include "session/session.hpp"

namespace tevrad {

// The handler of number, or null.
const api_handler* find_api_handler(int number);

// Hands the table to the request loop; called once, before any session runs.
void register_api_handlers();

// Handlers, one unit per family.
int serve_auth_request(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_auth_response(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_misc_server_info(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_server_report(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_zone_report(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_client_hints(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_ies_client_hints(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_hello(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);

// Data objects and collections (object_transfer_api.cpp, object_catalog_api.cpp).
int serve_data_obj_create(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_open(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_put(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_get(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_unlink(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_opr_complete(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_chksum(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_obj_stat(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_close(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_lseek(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_read(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_write(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_coll_create(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
// Replicas (trim_api.cpp, replica_api.cpp), copy and rename (copy_move_api.cpp).
int serve_data_obj_trim(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_repl(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_phymv(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_copy(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_rename(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
// Replication of a collection tree (collection_replication_api.cpp).
int serve_coll_repl(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
// File stat for scans (file_stat_api.cpp).
int serve_file_stat(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);

// The namespace (namespace_api.cpp).
int serve_gen_query(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_query_spec_coll(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_rm_coll(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
// The removal of a collection with everything in it (collection_removal_api.cpp).
int serve_rm_coll_recursive(const server_context& ctx, session& s, const collInp_t& in, const std::string& path,
                            api_reply& reply);
int serve_get_host_for_put(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_get_host_for_get(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
// Tickets (ticket_api.cpp).
int serve_ticket_admin(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
// Rules and synchronisation (rule_api.cpp, rsync_api.cpp).
int serve_exec_my_rule(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_data_obj_rsync(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
// Bulk upload (bulk_put_api.cpp).
int serve_bulk_data_obj_put(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
// Structured files and physical bundles (struct_file_api.cpp).
int serve_struct_file_ext_and_reg(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_struct_file_bundle(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_phy_bundle_coll(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
// Registration and mounts (register_api.cpp, mounts.cpp).
int serve_phy_path_reg(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_sync_mounted_coll(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);

} // namespace tevrad

#endif
