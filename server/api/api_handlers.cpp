/*
 * Maps an API number to the row that describes how the server handles it, and hands that lookup to
 * the request dispatcher. Each row of the table gives the API number, the access level needed to
 * call it and the serving function. The last three fields are null except in the hello row, which
 * supplies its own instructions and pack table. The rows must stay in ascending order of number,
 * because the lookup does a binary search. So hello_api_number must lie between 1101 and 10204 for
 * the table to remain sorted.
 */
#include "api/api_handlers.hpp"

#include <algorithm>
#include <array>

#include "api/hello_api_handler.hpp"
#include "objects/object_table.hpp"
#include "session/ssl_api.hpp"

namespace tevrad {

namespace {

// Ordered by API number.
const std::array handlers = {
    api_handler{510, api_access::admin, serve_file_stat, nullptr, nullptr, nullptr},
    api_handler{601, api_access::logged_in, serve_data_obj_create, nullptr, nullptr, nullptr},
    api_handler{602, api_access::logged_in, serve_data_obj_open, nullptr, nullptr, nullptr},
    api_handler{606, api_access::logged_in, serve_data_obj_put, nullptr, nullptr, nullptr},
    api_handler{608, api_access::logged_in, serve_data_obj_get, nullptr, nullptr, nullptr},
    api_handler{615, api_access::logged_in, serve_data_obj_unlink, nullptr, nullptr, nullptr},
    api_handler{625, api_access::logged_in, serve_exec_my_rule, nullptr, nullptr, nullptr},
    api_handler{626, api_access::logged_in, serve_opr_complete, nullptr, nullptr, nullptr},
    api_handler{627, api_access::logged_in, serve_data_obj_rename, nullptr, nullptr, nullptr},
    api_handler{628, api_access::logged_in, serve_data_obj_rsync, nullptr, nullptr, nullptr},
    api_handler{629, api_access::logged_in, serve_data_obj_chksum, nullptr, nullptr, nullptr},
    api_handler{630, api_access::logged_in, serve_phy_path_reg, nullptr, nullptr, nullptr},
    api_handler{632, api_access::logged_in, serve_data_obj_trim, nullptr, nullptr, nullptr},
    api_handler{633, api_access::logged_in, serve_obj_stat, nullptr, nullptr, nullptr},
    api_handler{645, api_access::logged_in, serve_query_spec_coll, nullptr, nullptr, nullptr},
    api_handler{659, api_access::logged_in, serve_sync_mounted_coll, nullptr, nullptr, nullptr},
    api_handler{665, api_access::logged_in, serve_struct_file_ext_and_reg, nullptr, nullptr, nullptr},
    api_handler{666, api_access::logged_in, serve_struct_file_bundle, nullptr, nullptr, nullptr},
    api_handler{673, api_access::logged_in, serve_data_obj_close, nullptr, nullptr, nullptr},
    api_handler{674, api_access::logged_in, serve_data_obj_lseek, nullptr, nullptr, nullptr},
    api_handler{675, api_access::logged_in, serve_data_obj_read, nullptr, nullptr, nullptr},
    api_handler{676, api_access::logged_in, serve_data_obj_write, nullptr, nullptr, nullptr},
    api_handler{677, api_access::logged_in, serve_coll_repl, nullptr, nullptr, nullptr},
    api_handler{679, api_access::logged_in, serve_rm_coll, nullptr, nullptr, nullptr},
    api_handler{681, api_access::logged_in, serve_coll_create, nullptr, nullptr, nullptr},
    api_handler{684, api_access::logged_in, serve_phy_bundle_coll, nullptr, nullptr, nullptr},
    api_handler{686, api_access::logged_in, serve_get_host_for_put, nullptr, nullptr, nullptr},
    api_handler{689, api_access::logged_in, serve_bulk_data_obj_put, nullptr, nullptr, nullptr},
    api_handler{694, api_access::logged_in, serve_get_host_for_get, nullptr, nullptr, nullptr},
    api_handler{695, api_access::logged_in, serve_data_obj_repl, nullptr, nullptr, nullptr},
    api_handler{696, api_access::logged_in, serve_data_obj_copy, nullptr, nullptr, nullptr},
    api_handler{697, api_access::logged_in, serve_data_obj_phymv, nullptr, nullptr, nullptr},
    api_handler{700, api_access::anyone, serve_misc_server_info, nullptr, nullptr, nullptr},
    api_handler{702, api_access::logged_in, serve_gen_query, nullptr, nullptr, nullptr},
    api_handler{703, api_access::anyone, serve_auth_request, nullptr, nullptr, nullptr},
    api_handler{704, api_access::anyone, serve_auth_response, nullptr, nullptr, nullptr},
    api_handler{723, api_access::logged_in, serve_ticket_admin, nullptr, nullptr, nullptr},
    api_handler{1100, api_access::anyone, serve_ssl_start, nullptr, nullptr, nullptr},
    api_handler{1101, api_access::anyone, serve_ssl_end, nullptr, nullptr, nullptr},
    api_handler{hello_api_number, api_access::logged_in, serve_hello, hello_in_instruction, hello_out_instruction,
                hello_pack_table},
    api_handler{10204, api_access::admin, serve_server_report, nullptr, nullptr, nullptr},
    api_handler{10205, api_access::admin, serve_zone_report, nullptr, nullptr, nullptr},
    api_handler{10215, api_access::logged_in, serve_client_hints, nullptr, nullptr, nullptr},
    api_handler{10216, api_access::logged_in, serve_ies_client_hints, nullptr, nullptr, nullptr},
};

} // namespace

// Returns a pointer into the static table, so the result stays valid for the whole run and the
// caller must not free it. A null result means the number has no handler.
const api_handler* find_api_handler(int number) {
    // The comparator compares a row with a bare number, giving the first row whose number is not
    // below the one asked for. For example, 602 lands on the 602 row, while 603 lands on the 606
    // row.
    const auto it = std::lower_bound(handlers.begin(), handlers.end(), number,
                                     [](const api_handler& h, int n) { return h.number < n; });
    // Landing on a row is not enough, since lower_bound also stops at the next larger number. In
    // the 603 case the numbers differ, so the result is null. A number above 10216 reaches end()
    // and also gives null.
    return it != handlers.end() && it->number == number ? &*it : nullptr;
}

void register_api_handlers() {
    // Registers this lookup together with ends_transfer as the dispatcher's means of finding a
    // handler for each request.
    register_api_dispatch(api_dispatch{find_api_handler, ends_transfer});
}

} // namespace tevrad
