// Synchronisation (628): compares the checksum a client computed of its
// local file with the data object's and, when they differ (or the object is
// missing on an upload), asks the client for the transfer: 99999990 for an
// upload, 99999991 for a download. 0 means the two are equal already.
#include <string>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/hasher.hpp>

#include "api_handlers.hpp"
#include "object_access.hpp"
#include "object_table.hpp"

namespace tevrad {

namespace {

// The object's checksum in scheme: the stored one when it is of that
// scheme, else computed from the replica's bytes.
int object_checksum(const server_context& ctx, session& s, const std::string& path, const std::string& scheme,
                    std::string& out, std::string& message) {
    std::unique_ptr<open_object> object;
    if (int status = open_for_read(ctx, s, path, object, message); status < 0) {
        return status;
    }
    catalog::object_row row;
    if (ctx.cat->find_data_object(path, row) == 0) {
        const catalog::replica_row* replica = numbered_replica(row, object->repl_num);
        std::string stored_scheme;
        if (replica != nullptr && !replica->checksum.empty() &&
            tevra::get_hash_scheme_from_checksum(replica->checksum, stored_scheme).ok() && stored_scheme == scheme) {
            out = replica->checksum;
            return 0;
        }
    }
    if (int status = checksum_of_file(object->fd, scheme, out); status < 0) {
        message = "cannot compute the checksum of " + path;
        return status;
    }
    // A replica without a checksum keeps the one computed, so that the next
    // comparison needs no reading; only while the replica still holds the
    // bytes it was computed from.
    const catalog::replica_row* replica = numbered_replica(row, object->repl_num);
    if (replica != nullptr && replica->checksum.empty()) {
        ctx.cat->set_checksum(row.id, replica->repl_num, out, [&object] {
            return object->dir.holds(object->leaf, object->fd) ? 0 : CAT_UNKNOWN_FILE;
        });
    }
    return 0;
}

} // namespace

int serve_data_obj_rsync(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                         api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    std::string path;
    int status = requested_path(ctx, in, "synchronisation", path, reply);
    if (status < 0) {
        return status;
    }
    const std::string mode = keyword_value(in->condInput, RSYNC_MODE_KW);
    const bool upload = mode == "TEVRA_TO_LOCAL";
    if (!upload && mode != "LOCAL_TO_TEVRA") {
        return refuse(reply, SYS_INVALID_INPUT_PARAM,
                      "synchronisation mode \"" + mode + "\" is not served; use TEVRA_TO_LOCAL or LOCAL_TO_TEVRA");
    }
    if (!has_keyword(in->condInput, RSYNC_DEST_PATH_KW)) {
        return refuse(reply, USER__NULL_INPUT_ERR, "synchronisation without a destination");
    }
    const std::string local_checksum = keyword_value(in->condInput, RSYNC_CHKSUM_KW);
    std::string scheme;
    if (local_checksum.empty() || !tevra::get_hash_scheme_from_checksum(local_checksum, scheme).ok()) {
        return refuse(reply, USER__NULL_INPUT_ERR, "synchronisation without a checksum of a known scheme");
    }
    std::string message;
    catalog::object_row row;
    if ((status = find_readable_object(ctx, s, path, row, message)) < 0) {
        // A missing object is uploaded (the put checks the right to create
        // it); a download of it fails as any read would.
        return upload ? SYS_SVR_TO_CLI_PUT_ACTION : refuse(reply, status, message);
    }
    std::string checksum;
    if ((status = object_checksum(ctx, s, path, scheme, checksum, message)) < 0) {
        return refuse(reply, status, message);
    }
    if (checksum == local_checksum) {
        return 0;
    }
    return upload ? SYS_SVR_TO_CLI_PUT_ACTION : SYS_SVR_TO_CLI_GET_ACTION;
}

} // namespace tevrad
