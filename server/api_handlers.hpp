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
#include <tevra/error_stack.h>
#include <tevra/pack.h>

#include "memory_budget.hpp"
#include "server_context.hpp"
#include "session.hpp"

namespace tevrad {

enum class api_access {
    anyone,    // allowed before login (start-up and login support)
    logged_in, // any authenticated user
    admin,     // users of the admin privilege level
};

// What a handler gives back. The output structure is packed by set_output
// with the API's output instruction in the session's protocol.
class api_reply {
  public:
    api_reply(const session& s, const char* out_instruction, const packInstruct_t* table);
    ~api_reply();
    api_reply(const api_reply&) = delete;
    api_reply& operator=(const api_reply&) = delete;

    // Packs out; 0 or the packing engine's negative code.
    int set_output(const void* out);
    // Takes the bytes as the reply's byte stream.
    void set_stream(std::string bytes) { stream_ = std::move(bytes); }
    // Adds a record to the reply's error stack.
    void add_error(int status, const std::string& message);
    // Reserves bytes more of the server's memory for this request (a large
    // reply); false when the budget cannot give them soon.
    bool reserve(int64_t bytes);

    const bytesBuf_t* packed() const { return packed_; }
    const std::string& stream() const { return stream_; }
    rError_t& errors() { return errors_; }

  private:
    const session& session_;
    const char* out_instruction_;
    const packInstruct_t* table_;
    bytesBuf_t* packed_ = nullptr;
    std::string stream_;
    rError_t errors_{};
    memory_reservation memory_;
};

// input: the unpacked input structure, or null when the request carried none.
// Returns the reply status.
using api_handler_fn = int (*)(const server_context& ctx, session& s, const void* input, const bytesBuf_t* in_stream,
                               api_reply& reply);

struct api_handler {
    int number;
    api_access access;
    api_handler_fn serve;
    // Instructions for APIs outside the built-in descriptions (plug-in APIs);
    // null for built-in ones.
    const char* in_instruction;
    const char* out_instruction;
    const packInstruct_t* pack_table;
};

// The handler of number, or null.
const api_handler* find_api_handler(int number);

// Handlers, one unit per family.
int serve_auth_request(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_auth_response(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_misc_server_info(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_server_report(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_zone_report(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_client_hints(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_ies_client_hints(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_hello(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
// TLS switch (ssl_api.cpp).
int serve_ssl_start(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);
int serve_ssl_end(const server_context&, session&, const void*, const bytesBuf_t*, api_reply&);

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
