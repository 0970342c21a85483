// Reading the namespace: the generic query (702) with paging, the
// special-collection query (645), removal of empty collections (679) and the
// host for puts and gets (686, 694).
#include <netdb.h>
#include <sys/socket.h>

#include <tevra/api_structs.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>

#include "api/api_handlers.hpp"
#include "objects/namespace_access.hpp"
#include "objects/object_access.hpp"
#include "catalog/query_builder.hpp"
#include "catalog/query_cursor.hpp"
#include "objects/removal.hpp"

namespace tevrad {

namespace {

// Creates the session's query table on first use, over the catalog, and reuses it afterwards. A
// continuation index handed out by one request is therefore found again by a later request of the
// same session.
query_table& queries_of(const server_context& ctx, session& s) {
    if (!s.queries) {
        s.queries = std::make_shared<query_table>(*ctx.cat);
    }
    return *s.queries;
}

} // namespace

// A continueInx of 0 opens a query and returns its first page. A positive one fetches the next
// page of that open query, or closes it when maxRows is 0 or less. Both paths fill the same page,
// which is sized and sent below.
int serve_gen_query(const server_context& ctx, session& s, const void* input, const bytesBuf_t*, api_reply& reply) {
    const auto* in = static_cast<const genQueryInp_t*>(input);
    if (in == nullptr) {
        return refuse(reply, USER__NULL_INPUT_ERR, "generic query without input");
    }
    if (in->continueInx < 0) {
        return refuse(reply, SYS_INVALID_INPUT_PARAM, "negative continuation index");
    }
    // A page holds up to max_page_bytes of values, read row by row and then
    // laid out as the reply's table: both count in the server's memory.
    if (in->maxRows > 0 && !reply.reserve(2 * static_cast<int64_t>(max_page_bytes))) {
        return refuse(reply, SYS_MALLOC_ERR, "the server's memory is taken by other requests; try again later");
    }
    query_table& queries = queries_of(ctx, s);
    query_page page;
    std::string message;
    int status = 0;
    if (in->continueInx > 0) {
        if (in->maxRows <= 0) {
            queries.close(in->continueInx); // the client is done with it
            return 0;
        }
        status = queries.next(in->continueInx, in->maxRows, page, message);
    } else {
        if (in->maxRows <= 0) {
            return 0; // no rows asked for
        }
        // An empty zone keyword or the server's own zone passes. Any other zone is refused, with
        // its name cut to NAME_LEN characters in the message.
        const std::string zone = keyword_value(in->condInput, ZONE_KW);
        if (!zone.empty() && zone != ctx.root.zone) {
            return refuse(reply, CAT_INVALID_ARGUMENT, "unknown zone " + zone.substr(0, NAME_LEN));
        }
        query_plan plan;
        // The plan is built for the session's viewer, and a failure comes back with the builder's
        // own message.
        if ((status = build_query(*in, viewer_of(ctx, s), plan, message)) < 0) {
            return refuse(reply, status, message);
        }
        status = queries.open(plan, in->maxRows, page, message);
    }
    // Returned without refuse, so the client sees the end of the rows and no error message.
    if (status == CAT_NO_ROWS_FOUND) {
        return status; // the normal end of a listing
    }
    if (status < 0) {
        return refuse(reply, status, message);
    }
    // Packed, the values may grow: XML writes a character as up to six.
    int64_t values = 0;
    // Sums each column's len over every row. Two columns of len 256 and 100 rows give 51200 bytes,
    // or 307200 once multiplied by six for XML.
    for (int c = 0; c < page.out.attriCnt; ++c) {
        values += int64_t{page.out.sqlResult[c].len} * page.out.rowCnt;
    }
    if (!reply.reserve(values * (s.protocol == XML_PROT ? 6 : 1))) {
        return refuse(reply, SYS_MALLOC_ERR, "the server's memory is taken by other requests; try again later");
    }
    return reply.set_output(&page.out);
}

// Always refuses. A path the viewer can see gets CAT_NOT_A_SPECIAL_COLLECTION; it is checked as a
// collection first, else as a data object. Anything unseen or not found gets
// OBJ_PATH_DOES_NOT_EXIST, so hidden entries look absent.
int serve_query_spec_coll(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                          api_reply& reply) {
    std::string path;
    int status = requested_path(ctx, static_cast<const dataObjInp_t*>(input), "special-collection query", path, reply);
    if (status < 0) {
        return status;
    }
    const namespace_viewer viewer = viewer_of(ctx, s);
    catalog::collection_row coll;
    catalog::object_row object;
    if (ctx.cat->find_collection(path, coll) == 0 ? sees_collection(viewer, coll.name, coll.owner)
        : ctx.cat->find_data_object(path, object) == 0 ? sees_data_object(viewer, path, object.owner)
                                                         : false) {
        // This server keeps no mounted, linked or structured-file collections.
        return refuse(reply, CAT_NOT_A_SPECIAL_COLLECTION, path + " is not a special collection");
    }
    return refuse(reply, OBJ_PATH_DOES_NOT_EXIST, path + " does not exist");
}

int serve_rm_coll(const server_context& ctx, session& s, const void* input, const bytesBuf_t*, api_reply& reply) {
    std::string path;
    const auto* in = static_cast<const collInp_t*>(input);
    int status = requested_path(ctx, in, "collection removal", path, reply);
    if (status < 0) {
        return status;
    }
    // The recursive form is handed off before any check here, so its own handler decides
    // visibility and permission.
    if (has_keyword(in->condInput, RECURSIVE_OPR_KW)) {
        return serve_rm_coll_recursive(ctx, s, *in, path, reply);
    }
    const namespace_viewer viewer = viewer_of(ctx, s);
    catalog::collection_row coll;
    // A collection the viewer cannot see gets the same answer as one that is not there.
    if (ctx.cat->find_collection(path, coll) < 0 || !sees_collection(viewer, coll.name, coll.owner)) {
        return refuse(reply, CAT_UNKNOWN_COLLECTION, "no collection " + path);
    }
    if (!viewer.admin && coll.owner != viewer.user) {
        return refuse(reply, CAT_NO_ACCESS_PERMISSION, "no write access to " + path);
    }
    if (is_structural_collection(ctx.root.zone, path)) {
        return refuse(reply, SYS_NOT_ALLOWED, path + " belongs to the zone or a user and stays");
    }
    // The catalog decides emptiness during the removal itself; it is not checked beforehand here.
    if ((status = ctx.cat->remove_empty_collection(path)) < 0) {
        return refuse(reply, status,
                      status == CAT_COLLECTION_NOT_EMPTY ? path + " is not empty" : "cannot remove " + path);
    }
    collOprStat_t out{};
    // The reply names the removed path; snprintf cuts a path longer than lastObjPath instead of
    // overflowing it.
    std::snprintf(out.lastObjPath, sizeof(out.lastObjPath), "%s", path.c_str());
    return reply.set_output(&out);
}

namespace {

// This server holds every resource itself: the host a client reached it at.
int serve_host(const server_context& ctx, session& s, const void* input, const char* what, api_reply& reply) {
    std::string path;
    const int status = requested_path(ctx, static_cast<const dataObjInp_t*>(input), what, path, reply);
    if (status < 0) {
        return status;
    }
    // Answers with the numeric address of this end of the session's socket, which sockaddr_storage
    // holds whether it is IPv4 or IPv6. If either call fails, the configured host name is sent
    // instead.
    sockaddr_storage local{};
    socklen_t len = sizeof(local);
    char host[NI_MAXHOST] = {};
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&local), len, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) !=
            0) {
        std::snprintf(host, sizeof(host), "%s", ctx.host.c_str());
    }
    return reply.set_output(host);
}

} // namespace

// Put and get answer alike; only the request name used in a refusal differs.
int serve_get_host_for_put(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                           api_reply& reply) {
    return serve_host(ctx, s, input, "host for put", reply);
}

int serve_get_host_for_get(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                           api_reply& reply) {
    return serve_host(ctx, s, input, "host for get", reply);
}

} // namespace tevrad
