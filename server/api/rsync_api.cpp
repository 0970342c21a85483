// Synchronisation (628): compares the checksum a client computed of its
// local file with the data object's and, when they differ (or the object is
// missing on an upload), asks the client for the transfer: 99999990 for an
// upload, 99999991 for a download. Between two data objects the server
// compares both and copies itself, answering 99999992 when it copied. 0
// means the two are equal already.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/hasher.hpp>

#include "api/api_handlers.hpp"
#include "objects/object_access.hpp"
#include "objects/object_table.hpp"
#include "session/transfer_settings.hpp"
#include "storage/vault.hpp"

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
        ctx.cat->set_checksum(row.id, replica->repl_num, object->dir.relative_file(), out, [&object] {
            return object->dir.holds(object->leaf, object->fd) ? 0 : CAT_UNKNOWN_FILE;
        });
    }
    return 0;
}


// Copies the object at source over (or to a new) destination as a put
// would: the reader needs read access, the writer the right to replace.
int copy_object(const server_context& ctx, session& s, const std::string& source, const std::string& dest,
                const keyValPair_t& keywords, api_reply& reply, std::string& message) {
    std::unique_ptr<open_object> from;
    if (int status = open_for_read(ctx, s, source, from, message); status < 0) {
        return status;
    }
    struct stat st {};
    if (::fstat(from->fd, &st) != 0) {
        message = "cannot measure the replica of " + source;
        return UNIX_FILE_STAT_ERR;
    }
    constexpr size_t chunk = 1 << 20;
    if (!reply.reserve(chunk)) {
        message = "the server's memory is taken by other requests; try again later";
        return SYS_MALLOC_ERR;
    }
    keyValPair_t replace{};
    replKeyVal(&keywords, &replace);
    addKeyVal(&replace, FORCE_FLAG_KW, "");
    std::unique_ptr<open_object> to;
    int status = open_for_write(ctx, s, dest, replace, write_kind::replace, false, to, message);
    clearKeyVal(&replace);
    if (status < 0) {
        return status;
    }
    to->expected_size = st.st_size;
    std::vector<char> buffer(chunk);
    for (int64_t offset = 0; offset < st.st_size;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(chunk, st.st_size - offset));
        if ((status = read_all_at(from->fd, buffer.data(), n, offset)) < 0 ||
            (status = write_all_at(to->fd, buffer.data(), n, offset)) < 0) {
            finish_object(ctx, *to, false, message);
            message = "cannot copy " + source + " to " + dest;
            return status;
        }
        offset += static_cast<int64_t>(n);
    }
    to->written.add(0, st.st_size);
    return finish_object(ctx, *to, true, message);
}

// Grid to grid: the destination ("rsyncDestPath") is brought up to date
// with the object at source.
int sync_objects(const server_context& ctx, session& s, const std::string& source, const dataObjInp_t& in,
                 api_reply& reply) {
    std::string dest;
    std::string message;
    char dest_text[MAX_NAME_LEN] = "";
    const std::string named = keyword_value(in.condInput, RSYNC_DEST_PATH_KW);
    if (named.size() >= sizeof dest_text) {
        return refuse(reply, USER_PATH_EXCEEDS_MAX, "the destination path is too long");
    }
    std::memcpy(dest_text, named.c_str(), named.size() + 1);
    int status = request_path(ctx, dest_text, dest, message);
    if (status < 0) {
        return refuse(reply, status, message);
    }
    const std::string scheme = current_transfer_settings().hash_scheme;
    std::string source_checksum;
    if ((status = object_checksum(ctx, s, source, scheme, source_checksum, message)) < 0) {
        return refuse(reply, status, message);
    }
    catalog::object_row row;
    std::string dest_checksum;
    if (find_readable_object(ctx, s, dest, row, message) == 0 &&
        object_checksum(ctx, s, dest, scheme, dest_checksum, message) == 0 && dest_checksum == source_checksum) {
        return 0;
    }
    if ((status = copy_object(ctx, s, source, dest, in.condInput, reply, message)) < 0) {
        return refuse(reply, status, message);
    }
    return SYS_RSYNC_TARGET_MODIFIED;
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
    if (!upload && mode != "LOCAL_TO_TEVRA" && mode != "TEVRA_TO_TEVRA") {
        return refuse(reply, SYS_INVALID_INPUT_PARAM,
                      "synchronisation mode \"" + mode +
                          "\" is not served; use TEVRA_TO_LOCAL, LOCAL_TO_TEVRA or TEVRA_TO_TEVRA");
    }
    if (!has_keyword(in->condInput, RSYNC_DEST_PATH_KW)) {
        return refuse(reply, USER__NULL_INPUT_ERR, "synchronisation without a destination");
    }
    if (mode == "TEVRA_TO_TEVRA") {
        return sync_objects(ctx, s, path, *in, reply);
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
