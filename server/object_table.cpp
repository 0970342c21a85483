/*
 * Keeps a session's open data objects under small integer descriptors and ends their transfers.
 * object_table gives out the lowest free descriptor from first_object_descriptor on; objects_of
 * creates one table per session on first use, and when the table is destroyed it finishes every
 * object still open as a failure. finish_object waits for a portal transfer and merges the
 * stretches it wrote. For a write that succeeded, it checks size, coverage and checksum, syncs the
 * file, renames the temporary file and records a good replica. Otherwise it keeps the bytes as a
 * partial upload or removes them, and marks the replica stale when asked.
 */
#include "object_table.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <tevra/error_codes.h>
#include <tevra/hasher.hpp>

#include "server_log.hpp"

namespace tevrad {

open_object::~open_object() {
    transfer.reset(); // joins the portal's threads before the file closes
    if (fd >= 0) {
        ::close(fd);
    }
}

object_table::~object_table() {
    // Each object still open when the session's table is destroyed is finished with success false,
    // so its bytes are kept or removed and its replica handled as for any failed write.
    for (auto& [descriptor, object] : objects_) {
        std::string message;
        finish_object(ctx_, *object, false, message);
    }
}

int object_table::add(std::unique_ptr<open_object>& object) {
    // Takes the lowest free descriptor in the range. The object is moved out only on success; a
    // full table returns SYS_NOT_ALLOWED and leaves the object with the caller.
    for (int d = first_object_descriptor; d < first_object_descriptor + max_open_objects; ++d) {
        if (objects_.find(d) == objects_.end()) {
            objects_[d] = std::move(object);
            return d;
        }
    }
    return SYS_NOT_ALLOWED;
}

open_object* object_table::find(int descriptor) {
    const auto it = objects_.find(descriptor);
    return it == objects_.end() ? nullptr : it->second.get();
}

// Ownership passes to the caller and the descriptor becomes free; pending_transfer is reset when
// it named this descriptor, so it does not keep naming an object that is gone.
std::unique_ptr<open_object> object_table::take(int descriptor) {
    const auto it = objects_.find(descriptor);
    if (it == objects_.end()) {
        return nullptr;
    }
    auto object = std::move(it->second);
    objects_.erase(it);
    if (pending_transfer == descriptor) {
        pending_transfer = 0;
    }
    return object;
}

object_table& objects_of(const server_context& ctx, session& s) {
    // The table is created on first use and shared through s.objects afterwards.
    if (!s.objects) {
        s.objects = std::make_shared<object_table>(ctx);
    }
    return *s.objects;
}

int checksum_of_file(int fd, const std::string& scheme, std::string& out) {
    tevra::Hasher hasher;
    if (!tevra::getHasher(scheme, hasher).ok()) {
        return SYS_INVALID_INPUT_PARAM;
    }
    std::string chunk(4 * 1024 * 1024, '\0');
    // pread with explicit offsets hashes from byte 0 in 4 MiB chunks, whatever the descriptor's
    // file position, until a read returns 0.
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), offset);
        if (n < 0) {
            return UNIX_FILE_READ_ERR - errno;
        }
        if (n == 0) {
            break;
        }
        if (!hasher.update(chunk.substr(0, static_cast<size_t>(n))).ok()) {
            return SYS_INVALID_INPUT_PARAM;
        }
        offset += n;
    }
    return hasher.digest(out).ok() ? 0 : SYS_INVALID_INPUT_PARAM;
}

namespace {

// The checks a finished write must pass; fills checksum when asked for.
int check_written(const server_context& ctx, open_object& object, int64_t size, std::string& checksum,
                  std::string& message) {
    (void)ctx;
    // A negative expected_size means no size was announced, and this check is skipped.
    if (object.expected_size >= 0 && size != object.expected_size) {
        message = "size " + std::to_string(size) + " differs from the announced " +
                  std::to_string(object.expected_size);
        return SYS_COPY_LEN_ERR;
    }
    const int64_t gap = object.written.first_gap(size);
    // A first gap below size means some byte before size was never written; the message reports
    // that offset.
    if (gap < size) {
        message = "the bytes from offset " + std::to_string(gap) + " on were never all written";
        return SYS_COPY_LEN_ERR;
    }
    if (!object.verify_checksum.empty()) {
        std::string scheme;
        if (!tevra::get_hash_scheme_from_checksum(object.verify_checksum, scheme).ok()) {
            message = "unknown checksum scheme in verifyChksum";
            return SYS_INVALID_INPUT_PARAM;
        }
        int status = checksum_of_file(object.fd, scheme, checksum);
        if (status < 0) {
            return status;
        }
        // The comparison is of text, so the computed digest must equal verify_checksum character
        // for character.
        if (checksum != object.verify_checksum) {
            message = "checksum mismatch";
            return USER_CHKSUM_MISMATCH;
        }
    } else if (object.register_checksum) {
        return checksum_of_file(object.fd, current_transfer_settings().hash_scheme, checksum);
    }
    return 0;
}

// Records the bytes of a failed write as the object's partial upload.
int keep_partial(const server_context& ctx, const open_object& object) {
    catalog::partial_row partial;
    partial.present = true;
    partial.repl_num = object.repl_num;
    // A write without a temporary file records the leaf itself as the partial's file.
    partial.file = object.temp_leaf.empty() ? object.leaf : object.temp_leaf;
    partial.expected_size = object.expected_size;
    partial.written = object.written.to_text();
    return ctx.cat->set_partial(object.data_id, partial);
}

} // namespace

int finish_object(const server_context& ctx, open_object& object, bool success, std::string& message) {
    int status = 0;
    if (object.transfer) {
        if (!success) {
            // abort comes before finish so that finish does not wait for streams no client will
            // feed.
            object.transfer->abort(); // nobody comes for what the portal still waits for
        }
        int64_t moved = 0;
        status = object.transfer->finish(moved);
        // Stretches are merged even after a failed finish, so whatever arrived can still be kept
        // for a resume.
        for (const auto& [offset, length] : object.transfer->written_stretches()) {
            object.written.add(offset, length); // a refusal only leaves a gap, which fails the check
        }
        object.transfer.reset();
        if (status < 0) {
            message = "a portal stream failed";
        } else if (object.expected_size >= 0 && moved != object.expected_size) {
            message = "the portal moved " + std::to_string(moved) + " of " + std::to_string(object.expected_size) +
                      " bytes";
            status = SYS_COPY_LEN_ERR;
        }
    }
    // For an object that is not being written there is nothing to check or record: a requested
    // success returns the transfer status, an abandoned one returns 0.
    if (!object.writing) {
        return success ? status : 0;
    }

    struct stat st {};
    if (status == 0 && ::fstat(object.fd, &st) != 0) {
        status = UNIX_FILE_STAT_ERR - errno;
    }
    std::string checksum;
    if (status == 0 && success) {
        status = check_written(ctx, object, st.st_size, checksum, message);
    }
    // fsync runs after the checks and before the rename, so the leaf name goes to bytes that are
    // already on disk.
    if (status == 0 && success && ::fsync(object.fd) != 0) {
        status = UNIX_FILE_WRITE_ERR - errno;
    }
    if (status == 0 && success && !object.temp_leaf.empty()) {
        status = object.dir.rename_file(object.temp_leaf, object.leaf);
        if (status == 0) {
            // Once renamed, temp_leaf is cleared so it no longer names a file that exists.
            object.temp_leaf.clear();
        }
    }
    if (status == 0 && success) {
        status = ctx.cat->set_replica(object.data_id, object.repl_num, catalog::replica_good, st.st_size, checksum);
        if (status < 0) {
            message = "cannot record the replica";
        }
        return status;
    }

    // Failed or abandoned: never a good replica from these bytes, but what
    // arrived is kept for a resume unless it is known to be wrong.
    const bool kept = status != USER_CHKSUM_MISMATCH && !object.written.empty() && keep_partial(ctx, object) == 0;
    // Nothing is kept after a checksum mismatch, when no bytes were written, or when keep_partial
    // fails; a temporary file is then removed along with its partial row, while a file written in
    // place stays.
    if (!kept && !object.temp_leaf.empty()) {
        object.dir.remove_file(object.temp_leaf);
        ctx.cat->remove_partial(object.data_id);
    }
    // When stale_on_failure is set, the replica is marked stale with the file's current size, or 0
    // if fstat fails, whether or not the bytes were kept.
    if (object.stale_on_failure) {
        if (!kept) {
            ctx.cat->remove_partial(object.data_id);
        }
        ctx.cat->set_replica(object.data_id, object.repl_num, catalog::replica_stale,
                             ::fstat(object.fd, &st) == 0 ? st.st_size : 0, "");
    }
    log_line("transfer of %s ended without a good replica (%d)%s", object.path.c_str(), status,
             kept ? "; its bytes are kept for a resume" : "");
    // A requested success that failed returns its negative status; an abandoned write returns its
    // own status, which may be 0.
    return success ? (status < 0 ? status : SYS_COPY_LEN_ERR) : status;
}

} // namespace tevrad
