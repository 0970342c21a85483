/*
 * Keeps each session's open data objects in a descriptor table and ends their transfers, with the
 * bookkeeping shared by all sessions held behind one mutex: which replicas are claimed for a write
 * in place, and how many objects are open in all and per user. object_table::add counts an object
 * against those limits, and open_object's destructor gives the counts and any claim back, so an
 * object counts from a successful add until it is destroyed. finish_object drains the portal
 * first. For a write it then checks size, coverage and checksum, syncs, and either commits the
 * replica through the catalog together with put_in_place or records the bytes as a partial upload
 * guarded by still_ours. count_written and checkpoint_object record the partial upload while a
 * write runs, so a later resume can continue it.
 */
#include "objects/object_table.hpp"

#include <mutex>
#include <set>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <tevra/error_codes.h>
#include <tevra/hasher.hpp>

#include "objects/object_access.hpp"
#include "base/server_limits.hpp"
#include "base/server_log.hpp"

namespace tevrad {

namespace {

// What every session's open objects share: the replicas written in place
// and the open-object counts, in all and per user.
struct shared_objects {
    std::mutex mutex;
    // Pairs of data id and replica number; a pair is present while some open_object holds that
    // replica for a write in place.
    std::set<std::pair<int64_t, int>> claimed; // guarded by mutex
    // Open objects per user name; an entry is erased once its count falls to zero, so only users
    // with open objects appear.
    std::map<std::string, int> per_user;       // guarded by mutex
    // Open objects across every session, compared with the server-wide limit in add.
    int open = 0;                              // guarded by mutex
};

// A function-local static, so the shared state is built on first use, and C++ makes that first
// initialization thread-safe.
shared_objects& shared() {
    static shared_objects objects;
    return objects;
}

} // namespace

// Once an object holds its claim, further calls return true without taking the lock. emplace
// leaves the set unchanged and reports false when another object already holds the pair, so
// claimed_ stays false and this object's destructor erases nothing that belongs to the holder.
bool open_object::claim_replica() {
    if (claimed_) {
        return true;
    }
    shared_objects& all = shared();
    std::lock_guard<std::mutex> lock(all.mutex);
    claimed_ = all.claimed.emplace(data_id, repl_num).second;
    return claimed_;
}

// Only a snapshot: another session can claim or release the pair as soon as the lock is dropped.
bool replica_claimed(int64_t data_id, int repl_num) {
    shared_objects& all = shared();
    std::lock_guard<std::mutex> lock(all.mutex);
    return all.claimed.count({data_id, repl_num}) > 0;
}

open_object::~open_object() {
    transfer.reset(); // joins the portal's threads before the file closes
    if (fd >= 0) {
        ::close(fd);
    }
    // quota_user is set only by a successful add, so an object that add refused, or that was never
    // added, gives back no counts here.
    if (claimed_ || !quota_user.empty()) {
        shared_objects& all = shared();
        std::lock_guard<std::mutex> lock(all.mutex);
        if (claimed_) {
            all.claimed.erase({data_id, repl_num});
        }
        if (!quota_user.empty()) {
            --all.open;
            // Example: a user with two open objects drops to one and keeps the entry; the last
            // close brings the count to zero and erases it.
            if (const auto it = all.per_user.find(quota_user); it != all.per_user.end() && --it->second <= 0) {
                all.per_user.erase(it);
            }
        }
    }
}

// Each object is finished as failed, so a write is either recorded as a partial upload or dropped;
// destroying the map afterwards runs every open_object destructor, which releases claims and quota
// counts.
object_table::~object_table() {
    for (auto& [descriptor, object] : objects_) {
        std::string message;
        finish_object(ctx_, *object, false, message);
    }
}

int object_table::add(std::unique_ptr<open_object>& object, const std::string& user) {
    // Takes the lowest free descriptor from first_object_descriptor up: with 3 and 4 in use and 5
    // free, the object gets 5.
    int descriptor = first_object_descriptor;
    while (descriptor < first_object_descriptor + max_open_objects && objects_.count(descriptor) > 0) {
        ++descriptor;
    }
    // With all 64 descriptors from 3 to 66 in use, descriptor ends at 67, which is the session's
    // own limit.
    if (descriptor == first_object_descriptor + max_open_objects) {
        return SYS_NOT_ALLOWED;
    }
    {
        const server_limits& limits = current_server_limits();
        shared_objects& all = shared();
        std::lock_guard<std::mutex> lock(all.mutex);
        // operator[] creates the user's entry at zero, so refusing a user with no other open
        // object erases that entry again, keeping the map free of empty entries.
        int& mine = all.per_user[user];
        if (mine >= limits.max_open_objects_per_user || all.open >= limits.max_open_objects) {
            if (mine == 0) {
                all.per_user.erase(user);
            }
            return SYS_NOT_ALLOWED;
        }
        ++mine;
        ++all.open;
    }
    // Set only after the counts were raised, so the destructor decrements exactly what this add
    // incremented.
    object->quota_user = user;
    objects_[descriptor] = std::move(object);
    return descriptor;
}

open_object* object_table::find(int descriptor) {
    const auto it = objects_.find(descriptor);
    return it == objects_.end() ? nullptr : it->second.get();
}

// Hands ownership back to the caller; a pending transfer that named this descriptor is cleared, so
// ends_transfer no longer matches it.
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

// Created once per session and kept in the session's shared pointer, so later calls see the same
// descriptors.
object_table& objects_of(const server_context& ctx, session& s) {
    if (!s.objects) {
        s.objects = std::make_shared<object_table>(ctx);
    }
    return *s.objects;
}

bool ends_transfer(const server_context& ctx, session& s, int number) {
    object_table& table = objects_of(ctx, s);
    // While a transfer is pending any number ends it; otherwise only a number naming an open
    // descriptor, 3 or above, does.
    return table.pending_transfer != 0 || (number >= first_object_descriptor && table.find(number) != nullptr);
}

// Hashes the whole file from offset 0 in 4 MiB chunks using pread, so the descriptor's own offset
// does not move: a 10 MiB file is read as 4, 4 and 2 MiB, and the zero-length read ends the loop.
// A read error gives UNIX_FILE_READ_ERR minus errno; an unknown scheme or a hasher failure gives
// SYS_INVALID_INPUT_PARAM.
int checksum_of_file(int fd, const std::string& scheme, std::string& out) {
    tevra::Hasher hasher;
    if (!tevra::getHasher(scheme, hasher).ok()) {
        return SYS_INVALID_INPUT_PARAM;
    }
    std::string chunk(4 * 1024 * 1024, '\0');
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
    // An expected_size of -1 skips this check; otherwise the size must match exactly, e.g. 1000
    // bytes announced and 999 on disk fails.
    if (object.expected_size >= 0 && size != object.expected_size) {
        message = "size " + std::to_string(size) + " differs from the announced " +
                  std::to_string(object.expected_size);
        return SYS_COPY_LEN_ERR;
    }
    // Catches holes left by out-of-order or abandoned writes: the file size alone can reach the
    // end even when some stretch before it was never written.
    const int64_t gap = object.written.first_gap(size);
    if (gap < size) {
        message = "the bytes from offset " + std::to_string(gap) + " on were never all written";
        return SYS_COPY_LEN_ERR;
    }
    if (!object.verify_checksum.empty()) {
        std::string scheme;
        // The scheme is taken from the client's own checksum, so the comparison is made in the
        // scheme the client used.
        if (!tevra::get_hash_scheme_from_checksum(object.verify_checksum, scheme).ok()) {
            message = "unknown checksum scheme in verifyChksum";
            return SYS_INVALID_INPUT_PARAM;
        }
        int status = checksum_of_file(object.fd, scheme, checksum);
        if (status < 0) {
            return status;
        }
        // checksum keeps the computed value even on a mismatch.
        if (checksum != object.verify_checksum) {
            message = "checksum mismatch";
            return USER_CHKSUM_MISMATCH;
        }
    } else if (object.register_checksum) {
        // With no checksum to verify, one is computed only on request, in the server's configured
        // scheme.
        return checksum_of_file(object.fd, current_transfer_settings().hash_scheme, checksum);
    }
    return 0;
}

// 0 when object's file is still the one its descriptor holds, else
// CAT_UNKNOWN_FILE (removed or replaced meanwhile).
int still_ours(const open_object& object) {
    // Used as the catalog's file step, so this check runs within the same step as the catalog
    // update.
    return object.dir.holds(object.file(), object.fd) ? 0 : CAT_UNKNOWN_FILE;
}

// Puts the finished bytes in the replica's place: a temporary file replaces
// the replica's, a write in place must still be in the replica's file.
int put_in_place(open_object& object) {
    // With no temporary file the bytes were written into the replica's own file, so only the check
    // remains; otherwise the rename moves the temporary file onto the replica's name.
    const int status = still_ours(object);
    if (status < 0 || object.temp_leaf.empty()) {
        return status;
    }
    return object.dir.rename_file(object.temp_leaf, object.leaf);
}

// Built from file(), so the row names the temporary file while one is in use and the replica's own
// file otherwise.
catalog::partial_row partial_of(const open_object& object, const written_ranges& written) {
    catalog::partial_row partial;
    partial.present = true;
    partial.repl_num = object.repl_num;
    partial.file = object.file();
    partial.expected_size = object.expected_size;
    partial.written = written.to_text();
    return partial;
}

} // namespace

// The file step here only checks that the file is still the object's; this passes false where
// finish_object passes stale_on_failure, and a size of 0. Any file the catalog reports as released
// by the update is removed afterwards.
int checkpoint_object(const server_context& ctx, const open_object& object, const written_ranges& written) {
    const catalog::partial_row partial = partial_of(object, written);
    catalog::released_file replaced;
    const int status =
        ctx.cat->record_unfinished_write(object.data_id, object.repl_num, object.dir.relative_file(), partial.file,
                                         &partial, false, 0, [&object] { return still_ours(object); }, replaced);
    remove_released_file(ctx, replaced);
    return status;
}

int count_written(const server_context& ctx, open_object& object, int64_t n) {
    object.unrecorded += n;
    // Example: with checkpoint_bytes at 32 MiB, writes of 20 MiB and then 20 MiB checkpoint at the
    // second, and the counter restarts at zero rather than at the 8 MiB over.
    if (object.unrecorded < checkpoint_bytes) {
        return 0;
    }
    object.unrecorded = 0;
    // The data reaches disk before the catalog records it, so a recorded partial upload never
    // claims bytes lost in a crash.
    if (::fdatasync(object.fd) != 0) {
        return UNIX_FILE_WRITE_ERR - errno;
    }
    const int status = checkpoint_object(ctx, object, object.written);
    // A failed checkpoint only costs resume progress; the write itself succeeded, so the failure
    // is logged and 0 returned.
    if (status < 0) {
        log_line("checkpoint of %s not recorded (%d)", object.path.c_str(), status);
    }
    return 0;
}

int finish_object(const server_context& ctx, open_object& object, bool success, std::string& message) {
    int status = 0;
    if (object.transfer) {
        if (!success) {
            // The client gave up: streams that never came are not waited for.
            object.transfer->abort();
        }
        int64_t moved = 0;
        status = object.transfer->finish(moved);
        // Stretches are collected even after a failure, so the partial upload recorded below
        // covers what the portal did write.
        for (const auto& [offset, length] : object.transfer->written_stretches()) {
            object.written.add(offset, length); // a refusal only leaves a gap, which fails the check
        }
        // Released before the file is examined, so no portal thread still touches it.
        object.transfer.reset();
        if (status < 0) {
            message = "a portal stream failed";
        } else if (object.expected_size >= 0 && moved != object.expected_size) {
            message = "the portal moved " + std::to_string(moved) + " of " + std::to_string(object.expected_size) +
                      " bytes";
            status = SYS_COPY_LEN_ERR;
        }
    }
    // A read records nothing; a read the client gave up returns 0 even when the portal failed.
    if (!object.writing) {
        return success ? status : 0;
    }

    struct stat st {};
    // The size comes from the open descriptor rather than the name, so it describes the file
    // actually written.
    if (status == 0 && ::fstat(object.fd, &st) != 0) {
        status = UNIX_FILE_STAT_ERR - errno;
    }
    std::string checksum;
    if (status == 0 && success) {
        status = check_written(ctx, object, st.st_size, checksum, message);
    }
    // Unlike the fdatasync of checkpoints, fsync also flushes metadata such as the size before the
    // replica becomes good.
    if (status == 0 && success && ::fsync(object.fd) != 0) {
        status = UNIX_FILE_WRITE_ERR - errno;
    }
    if (status == 0 && success) {
        // Size and checksum become the replica's in the same step as its
        // bytes, so two writers finishing at once cannot leave one's figures
        // on the other's bytes.
        catalog::released_file ended;
        status = ctx.cat->commit_replica(object.data_id, object.repl_num, object.dir.relative_file(), st.st_size,
                                         checksum, [&object] { return put_in_place(object); }, ended);
        if (status == 0) {
            // The rename has moved the temporary file onto the replica's name, so file() now names
            // the replica's own file.
            object.temp_leaf.clear();
            remove_released_file(ctx, ended); // an older upload's bytes, now of no use
            return 0;
        }
        // CAT_UNKNOWN_FILE is the code still_ours gives once the file is no longer the object's.
        message = status == CAT_UNKNOWN_FILE ? "the object was removed or replaced while it was written"
                                             : "cannot record the replica";
    }

    // Failed or abandoned: never a good replica from these bytes, but what
    // arrived is kept for a resume unless it is known to be wrong, and only
    // while the file still belongs to the object.
    const bool worth_keeping = status != USER_CHKSUM_MISMATCH && !object.written.empty();
    // A checksum mismatch proves the bytes wrong, and an empty written set leaves nothing to
    // resume; in either case no partial row is passed and the catalog records only the failure.
    const catalog::partial_row partial = partial_of(object, object.written);
    // A failed fstat records a size of 0.
    const int64_t size = ::fstat(object.fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    catalog::released_file replaced;
    const int recorded = ctx.cat->record_unfinished_write(object.data_id, object.repl_num,
                                                          object.dir.relative_file(), partial.file,
                                                          worth_keeping ? &partial : nullptr,
                                                          object.stale_on_failure, size,
                                                          [&object] { return still_ours(object); }, replaced);
    remove_released_file(ctx, replaced);
    // The bytes are kept only when the catalog also accepted the partial row; otherwise a
    // temporary file is removed, and with no temporary file nothing is removed here.
    const bool kept = worth_keeping && recorded == 0;
    if (!kept && !object.temp_leaf.empty()) {
        object.dir.remove_file(object.temp_leaf);
    }
    log_line("transfer of %s ended without a good replica (%d)%s", object.path.c_str(), status,
             kept ? "; its bytes are kept for a resume" : "");
    // A transfer the caller reported as successful never returns 0 here: a negative status passes
    // through and anything else becomes SYS_COPY_LEN_ERR. An abandoned transfer returns whatever
    // the portal or fstat gave, possibly 0.
    return success ? (status < 0 ? status : SYS_COPY_LEN_ERR) : status;
}

} // namespace tevrad
