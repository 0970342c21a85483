// Ticket administration (723): read tickets by which an owner shares one
// data object, or a collection with everything below it, with whoever knows
// the ticket's text.
//
//   arg1 "create", arg2 "read", arg3 the path, arg4 the ticket text
//   arg1 "delete", arg2 the ticket text
//   arg1 "session", arg2 the ticket text (empty: stop using one)
//
// A session that uses a ticket sees and reads what it shares as if it were
// its own, for as long as the ticket exists. Only the owner of a path (or an
// admin) makes a ticket for it; only the ticket's owner (or an admin)
// deletes it. An unknown ticket and someone else's answer alike.
#include <string>

#include <tevra/error_codes.h>
#include <tevra/misc_structs.h>

#include "api/api_handlers.hpp"
#include "objects/namespace_access.hpp"
#include "objects/object_access.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

// Whole texts: every check below refuses one that is too long.
std::string text_of(const char* arg) {
    return arg == nullptr ? std::string() : std::string(arg);
}

// 1 to 63 letters, digits, ".", "_" or "-".
bool valid_ticket_text(const std::string& text) {
    if (text.empty() || text.size() >= NAME_LEN) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-')) {
            return false;
        }
    }
    return true;
}

int create_ticket(const server_context& ctx, session& s, const ticketAdminInp_t& in, api_reply& reply) {
    const std::string type = text_of(in.arg2);
    const std::string path = text_of(in.arg3);
    const std::string ticket = text_of(in.arg4);
    if (type != "read") {
        return refuse(reply, SYS_INVALID_INPUT_PARAM, "only \"read\" tickets are made, not \"" + type.substr(0, 64) + "\"");
    }
    if (!valid_ticket_text(ticket)) {
        return refuse(reply, SYS_INVALID_INPUT_PARAM, "a ticket is 1 to 63 letters, digits, \".\", \"_\" or \"-\"");
    }
    if (check_logical_path(ctx.root.zone, path) < 0) {
        return refuse(reply, USER_INPUT_PATH_ERR, "invalid logical path \"" + path.substr(0, 256) + "\"");
    }
    // Only what the user owns himself, not what a ticket lets him read.
    namespace_viewer own = viewer_of(ctx, s);
    own.shared.clear();
    own.shared_collection = false;
    catalog::ticket_row row{ticket, path, false, s.user_name};
    catalog::object_row object;
    catalog::collection_row coll;
    std::string owner;
    if (ctx.cat->find_data_object(path, object) == 0 && sees_data_object(own, path, object.owner)) {
        owner = object.owner;
    } else if (ctx.cat->find_collection(path, coll) == 0 && sees_collection(own, path, coll.owner)) {
        owner = coll.owner;
        row.collection = true;
    } else {
        return refuse(reply, OBJ_PATH_DOES_NOT_EXIST, path + " does not exist");
    }
    if (!own.admin && owner != own.user) {
        return refuse(reply, CAT_NO_ACCESS_PERMISSION, "only the owner shares " + path);
    }
    const int status = ctx.cat->create_ticket(row);
    return status < 0 ? refuse(reply, status, status == SYS_NOT_ALLOWED ? "that ticket exists" : "cannot record the ticket")
                      : 0;
}

int delete_ticket(const server_context& ctx, session& s, const ticketAdminInp_t& in, api_reply& reply) {
    const std::string ticket = text_of(in.arg2);
    catalog::ticket_row row;
    if (!valid_ticket_text(ticket) || ctx.cat->find_ticket(ticket, row) < 0 ||
        (row.owner != s.user_name && !is_admin(s))) {
        return refuse(reply, CAT_TICKET_INVALID, "no such ticket");
    }
    const int status = ctx.cat->delete_ticket(ticket);
    return status < 0 ? refuse(reply, status, "cannot delete the ticket") : 0;
}

int use_ticket(const server_context& ctx, session& s, const ticketAdminInp_t& in, api_reply& reply) {
    const std::string ticket = text_of(in.arg2);
    catalog::ticket_row row;
    if (ticket.empty()) {
        s.ticket.clear();
        return 0;
    }
    if (!valid_ticket_text(ticket) || ctx.cat->find_ticket(ticket, row) < 0) {
        return refuse(reply, CAT_TICKET_INVALID, "no such ticket");
    }
    s.ticket = ticket;
    return 0;
}

} // namespace

int serve_ticket_admin(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                       api_reply& reply) {
    const auto* in = static_cast<const ticketAdminInp_t*>(input);
    if (in == nullptr) {
        return refuse(reply, USER__NULL_INPUT_ERR, "ticket administration without input");
    }
    const std::string operation = text_of(in->arg1);
    if (operation == "session") {
        return use_ticket(ctx, s, *in, reply);
    }
    if (operation == "create") {
        return create_ticket(ctx, s, *in, reply);
    }
    if (operation == "delete") {
        return delete_ticket(ctx, s, *in, reply);
    }
    return refuse(reply, SYS_INVALID_INPUT_PARAM, "unknown ticket operation \"" + operation.substr(0, 64) + "\"");
}

} // namespace tevrad
