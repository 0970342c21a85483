// Replicate (695) and physical move (697) between this server's resources.
//
// A new replica is written into its own file while its row says
// intermediate, made durable, and only then recorded good with the source's
// size and checksum; a replica that stopped in between is never read as good
// (start-up makes it stale). A physical move is a replication followed by
// the removal of the source replica.
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tevra/api_structs.h>
#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>

#include "api/api_handlers.hpp"
#include "objects/object_access.hpp"
#include "objects/object_table.hpp"
#include "objects/removal.hpp"
#include "api/replica_copy.hpp"

namespace tevrad {

// copy_file_range lets the kernel move the bytes (or share them, where the
// file system can); elsewhere the bytes go through a buffer.
int copy_bytes(int from, int to, int64_t size) {
    // Both offsets start at zero and copy_file_range advances them itself, so the copy begins at
    // the start of each file whatever the descriptors' own offsets are. The loop runs until size
    // bytes have been read.
    loff_t in = 0;
    loff_t out = 0;
    while (in < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(size - in), 0);
        // An interrupted call is simply repeated with the same offsets.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The buffered path is taken only while nothing has been copied (in == 0). The listed
        // errors mean the kernel call cannot serve this pair of files, for example when they are
        // on different file systems (EXDEV). Any such error after a partial copy falls through to
        // the write error below.
        if (n < 0 && in == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            return copy_file_bytes(from, to, size);
        }
        if (n < 0) {
            // The code carries errno: EIO (5) becomes UNIX_FILE_WRITE_ERR - 5.
            return UNIX_FILE_WRITE_ERR - errno;
        }
        // Without this check, a source shorter than size would make the loop spin forever on
        // zero-length copies.
        if (n == 0) {
            return SYS_COPY_LEN_ERR; // the source ended early
        }
    }
    return 0;
}

// The resource a replication writes to: destRescName, else backupRescName,
// else defRescName, else the first resource holding no replica of row.
int destination_resource(const server_context& ctx, const keyValPair_t& kw, const catalog::object_row& row,
                         std::string& out) {
    // The first of these keywords with a non-empty value decides the resource, and the result is
    // find_resource's status. A destRescName naming no resource therefore fails here rather than
    // falling back to the next keyword. out keeps the name for the caller's message.
    for (const char* key : {DEST_RESC_NAME_KW, BACKUP_RESC_NAME_KW, DEF_RESC_NAME_KW}) {
        if (!(out = keyword_value(kw, key)).empty()) {
            resource_record known;
            return ctx.cat->find_resource(out, known);
        }
    }
    // With no resource named, resources are taken in list_resources order. A replica of any
    // status, stale included, counts as holding.
    std::vector<resource_record> all;
    if (const int status = ctx.cat->list_resources(all); status < 0) {
        return status;
    }
    for (const auto& r : all) {
        bool holds = false;
        for (const auto& replica : row.replicas) {
            holds = holds || replica.resource == r.name;
        }
        if (!holds) {
            out = r.name;
            return 0;
        }
    }
    // Also returned when the catalog lists no resource at all.
    return SYS_COPY_ALREADY_IN_RESC;
}

int copy_replica_to(const server_context& ctx, const catalog::object_row& row, const catalog::replica_row& source,
                    const std::string& resource, int64_t& bytes, std::string& message) {
    // A replica another request is writing has no stable bytes to copy.
    if (replica_claimed(row.id, source.repl_num)) {
        message = row.path + " is being written";
        return SYS_NOT_ALLOWED;
    }
    vault_dir from_dir;
    const int from = open_replica_file(ctx, source, from_dir, "", O_RDONLY);
    if (from < 0) {
        message = "cannot read replica " + std::to_string(source.repl_num) + " of " + row.path;
        return from;
    }
    struct stat st {};
    // A file that differs from the catalog is refused before any row is added. For example, a
    // catalog size of 100 and a file of 90 bytes gives SYS_COPY_LEN_ERR.
    if (::fstat(from, &st) != 0 || st.st_size != source.size) {
        ::close(from);
        message = "replica " + std::to_string(source.repl_num) + " of " + row.path + " does not match the catalog";
        return SYS_COPY_LEN_ERR;
    }
    catalog::replica_row target;
    // The row comes first because target's repl_num, vault and file name say where to write. From
    // here on, every failure must remove it again.
    int status = ctx.cat->add_replica(row.id, resource, target);
    if (status < 0) {
        ::close(from);
        message = "cannot add a replica of " + row.path + " on " + resource;
        return status;
    }
    vault_dir to_dir;
    int to = open_replica_file(ctx, target, to_dir, "", O_WRONLY | O_CREAT | O_TRUNC);
    // A failed open carries its own code and skips the copy. fsync runs only after a complete
    // copy, so the bytes are on disk before the replica is recorded good.
    status = to < 0 ? to : copy_bytes(from, to, source.size);
    if (status == 0 && ::fsync(to) != 0) {
        status = UNIX_FILE_WRITE_ERR - errno;
    }
    ::close(from);
    if (to >= 0) {
        ::close(to);
    }
    // The size and checksum recorded are the source's; the new file is not read back.
    if (status == 0) {
        status = ctx.cat->finish_replica_copy(row.id, target.repl_num, source.size, source.checksum);
    }
    // The row is removed before the file is unlinked. The results of both steps are ignored, so
    // the caller sees the original failure's status.
    if (status < 0) {
        message = "cannot replicate " + row.path + " to " + resource;
        ctx.cat->remove_replica(row.id, target.repl_num);
        if (to_dir.open(ctx.root.root, target.vault, target.file) == 0) {
            to_dir.remove_file(to_dir.leaf());
        }
        return status;
    }
    // bytes is set only on success.
    bytes = source.size;
    return 0;
}

int replicate_object(const server_context& ctx, const catalog::object_row& row, const catalog::replica_row& source,
                     const std::string& resource, int64_t& bytes, std::string& message) {
    // Only a good replica on the destination blocks the copy; stale or intermediate ones do not.
    for (const auto& r : row.replicas) {
        if (r.resource == resource && r.status == catalog::replica_good) {
            message = row.path + " has a good replica on " + resource;
            return SYS_COPY_ALREADY_IN_RESC;
        }
    }
    // Copying first means a failed copy leaves the stale replicas in place.
    if (const int status = copy_replica_to(ctx, row, source, resource, bytes, message); status < 0) {
        return status;
    }
    // Stale replicas on the destination are replaced by the fresh one.
    for (const auto& r : row.replicas) {
        // row is the snapshot taken before the copy, so the new replica is not in it and cannot be
        // removed here. A stale replica's files go only after its row was removed, and only if no
        // one has claimed it.
        if (r.resource == resource && r.status != catalog::replica_good && !replica_claimed(row.id, r.repl_num) &&
            ctx.cat->remove_replica(row.id, r.repl_num) == 0) {
            remove_object_files(ctx, row, r.repl_num);
        }
    }
    return 0;
}

// An empty keyword matches any replica. The number is compared as decimal text, so "01" does not
// match replica 1. The pointer points into row.replicas and is valid only while row is.
const catalog::replica_row* replication_source(const catalog::object_row& row, const keyValPair_t& kw) {
    const std::string from_resource = keyword_value(kw, RESC_NAME_KW);
    const std::string number = keyword_value(kw, REPL_NUM_KW);
    for (const auto& r : row.replicas) {
        if (r.status == catalog::replica_good && (from_resource.empty() || r.resource == from_resource) &&
            (number.empty() || std::to_string(r.repl_num) == number)) {
            return &r;
        }
    }
    return nullptr;
}

namespace {

// Checks shared by replicate and physical move: the object the user owns,
// its source replica and the destination resource.
int plan_replication(const server_context& ctx, session& s, const dataObjInp_t* in, const char* what,
                     catalog::object_row& row, const catalog::replica_row*& source, std::string& resource,
                     api_reply& reply) {
    // On failure requested_own_object has already written the refusal into reply.
    int status = requested_own_object(ctx, s, in, what, row, reply);
    if (status < 0) {
        return status;
    }
    const std::string& path = row.path;
    if ((source = replication_source(row, in->condInput)) == nullptr) {
        return refuse(reply, SYS_INVALID_INPUT_PARAM, path + " has no good replica as asked for");
    }
    // On failure resource holds the keyword's value, which is cut to NAME_LEN for the message.
    if ((status = destination_resource(ctx, in->condInput, row, resource)) < 0) {
        return refuse(reply, status,
                      status == SYS_COPY_ALREADY_IN_RESC ? path + " has a replica on every resource"
                                                         : "no resource " + resource.substr(0, NAME_LEN));
    }
    return 0;
}

} // namespace

int serve_data_obj_repl(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                        api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    catalog::object_row row;
    const catalog::replica_row* source = nullptr;
    std::string resource;
    int status = plan_replication(ctx, s, in, "replicate", row, source, resource, reply);
    if (status < 0) {
        return status;
    }
    std::string message;
    int64_t bytes = 0;
    if ((status = replicate_object(ctx, row, *source, resource, bytes, message)) < 0) {
        return refuse(reply, status, message);
    }
    // bytesWritten reports the source size that was copied.
    transferStat_t out{};
    out.bytesWritten = bytes;
    return reply.set_output(&out);
}

int serve_data_obj_phymv(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                         api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    // A physical move needs destRescName, so the backup, default and free-resource choices of
    // destination_resource never apply to it.
    if (in != nullptr && keyword_value(in->condInput, DEST_RESC_NAME_KW).empty()) {
        return refuse(reply, USER__NULL_INPUT_ERR, "a physical move needs the destination resource");
    }
    catalog::object_row row;
    const catalog::replica_row* source = nullptr;
    std::string resource;
    int status = plan_replication(ctx, s, in, "physical move", row, source, resource, reply);
    if (status < 0) {
        return status;
    }
    transferStat_t out{};
    // Moving to the resource the source is already on succeeds at once and reports zero bytes.
    if (source->resource == resource) {
        return reply.set_output(&out); // already there
    }
    std::string message;
    if ((status = copy_replica_to(ctx, row, *source, resource, out.bytesWritten, message)) < 0) {
        return refuse(reply, status, message);
    }
    // This is checked again after the copy because a writer may have claimed the source meanwhile.
    // The new replica then stays alongside the old one.
    if (replica_claimed(row.id, source->repl_num)) {
        return refuse(reply, SYS_NOT_ALLOWED, row.path + " is being written; its old replica stays");
    }
    // The catalog row goes before the file, so a failed removal leaves the source replica whole
    // and readable.
    if ((status = ctx.cat->remove_replica(row.id, source->repl_num)) < 0) {
        return refuse(reply, status, "cannot remove the old replica of " + row.path);
    }
    remove_object_files(ctx, row, source->repl_num);
    return reply.set_output(&out);
}

} // namespace tevrad
