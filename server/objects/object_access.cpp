/*
 * Holds the checks and opening steps that data-object handlers share. Paths taken from requests
 * are bounded and validated, and lookups make unreachable objects answer OBJ_PATH_DOES_NOT_EXIST.
 * open_for_write first checks the owner of the parent collection and any mount on it. It then
 * creates a new object, continues or discards a partial upload, or picks a target replica. Finally
 * it opens either a temporary file beside that replica or the replica itself, marked intermediate.
 * add_open_object registers the result and, when the table is full, finishes the object as failed.
 */
#include "objects/object_access.hpp"

#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>

#include "objects/namespace_access.hpp"
#include "objects/registered_files.hpp"
#include "base/server_log.hpp"

namespace tevrad {

namespace {

// The resource used when neither the request nor an existing replica names one.
const char* const default_resource = "demoResc";

// The resource a write names, or fallback.
int chosen_resource(const server_context& ctx, const keyValPair_t& keywords, const std::string& fallback,
                    std::string& out, std::string& message) {
    // destRescName wins over defRescName, which wins over fallback; an unknown resource name fails
    // the whole write with the catalog's status.
    out = keyword_value(keywords, DEST_RESC_NAME_KW);
    if (out.empty()) {
        out = keyword_value(keywords, DEF_RESC_NAME_KW);
    }
    if (out.empty()) {
        out = fallback;
    }
    resource_record record;
    const int status = ctx.cat->find_resource(out, record);
    if (status < 0) {
        message = "unknown resource " + out;
    }
    return status;
}

// Returns the first good replica in catalog order, which is not necessarily the lowest number;
// null when no replica is good.
const catalog::replica_row* first_good(const catalog::object_row& row) {
    for (const auto& r : row.replicas) {
        if (r.status == catalog::replica_good) {
            return &r;
        }
    }
    return nullptr;
}

// Returns the first replica with that number, whereas numbered_replica returns the last.
const catalog::replica_row* replica_number(const catalog::object_row& row, int repl_num) {
    for (const auto& r : row.replicas) {
        if (r.repl_num == repl_num) {
            return &r;
        }
    }
    return nullptr;
}

// Forgets the object's partial upload and removes its file.
void discard_partial(const server_context& ctx, const catalog::object_row& row) {
    // remove_partial_file works from the copy of the record held in row, so it still finds the
    // file after the catalog has forgotten it.
    ctx.cat->remove_partial(row.id);
    remove_partial_file(ctx, row);
}

// Fills the object's new temporary file with the replica's bytes.
int copy_replica(open_object& object) {
    // The source is the replica's own file; the destination is the temporary file already open in
    // object.fd.
    const int from = object.dir.open_file(object.leaf, O_RDONLY);
    if (from < 0) {
        return from;
    }
    struct stat st {};
    // A failed fstat yields UNIX_FILE_STAT_ERR minus errno, so the status still carries the cause;
    // the source is closed whether or not the copy worked.
    int status = ::fstat(from, &st) == 0 ? 0 : UNIX_FILE_STAT_ERR - errno;
    if (status == 0) {
        status = copy_file_bytes(from, object.fd, static_cast<int64_t>(st.st_size));
    }
    ::close(from);
    if (status == 0) {
        // Bytes 0 to the file size are recorded as written only after a full copy, so a failed
        // copy records nothing.
        object.written.add(0, static_cast<int64_t>(st.st_size));
    }
    return status;
}

// Opens the object's partial upload so that writes continue it; the good
// replica, if any, stays as it is until the upload is complete.
int continue_partial(const server_context& ctx, const catalog::object_row& row, open_object& object) {
    const catalog::partial_row& partial = row.partial;
    const catalog::replica_row* replica = replica_number(row, partial.repl_num);
    // The partial's replica row must still exist and its written ranges must parse; otherwise the
    // caller discards the partial and writes anew.
    if (replica == nullptr || !written_ranges::from_text(partial.written, object.written)) {
        return SYS_INVALID_INPUT_PARAM;
    }
    int status = object.dir.open(ctx.root.root, replica->vault, replica->file);
    if (status < 0) {
        return status;
    }
    object.leaf = object.dir.leaf();
    // The upload lives either in the replica's own file or in a temporary file named after it; any
    // other name is refused, so a bad record cannot point at an unrelated file.
    const bool own_file = partial.file == object.leaf;
    if (!own_file && !is_temporary_name(object.leaf, partial.file)) {
        return SYS_INVALID_FILE_PATH;
    }
    if (own_file && replica->status == catalog::replica_good) {
        return SYS_NOT_ALLOWED; // never continue an upload inside a good replica
    }
    object.repl_num = replica->repl_num;
    // Claiming before the file is opened keeps two sessions from continuing the same upload.
    if (!object.claim_replica()) {
        return SYS_NOT_ALLOWED;
    }
    object.fd = object.dir.open_file(partial.file, O_RDWR);
    if (object.fd < 0) {
        return object.fd;
    }
    object.expected_size = partial.expected_size;
    // A temporary file leaves the replica row untouched. When the upload is in the replica's own
    // file, the row becomes intermediate, with its size unchanged, until the write ends.
    if (!own_file) {
        object.temp_leaf = partial.file;
        return 0;
    }
    object.stale_on_failure = true;
    return ctx.cat->set_replica(row.id, replica->repl_num, catalog::replica_intermediate, replica->size, "");
}

} // namespace

namespace {

// Removes name beside the replica file when it is a temporary file of it.
void remove_temporary(const server_context& ctx, const std::string& vault, const std::string& replica_file,
                      const std::string& name) {
    vault_dir dir;
    // Only a name that is_temporary_name accepts for this replica's leaf is removed, so the
    // replica's own file is never deleted here.
    if (dir.open(ctx.root.root, vault, replica_file) == 0 && is_temporary_name(dir.leaf(), name)) {
        dir.remove_file(name);
    }
}

} // namespace

void remove_partial_file(const server_context& ctx, const catalog::object_row& row) {
    const catalog::replica_row* replica = replica_number(row, row.partial.repl_num);
    // Nothing is removed when there is no partial record or when its replica row is gone.
    if (row.partial.present && replica != nullptr) {
        remove_temporary(ctx, replica->vault, replica->file, row.partial.file);
    }
}

void remove_released_file(const server_context& ctx, const catalog::released_file& file) {
    // A write in place that continues the partial upload still needs it.
    if (!file.name.empty() && !replica_claimed(file.data_id, file.repl_num)) {
        remove_temporary(ctx, file.vault, file.replica_file, file.name);
    }
}

bool is_admin(const session& s) {
    return s.priv_level >= priv_level_admin;
}

bool owns(const session& s, const std::string& owner) {
    return is_admin(s) || owner == s.user_name;
}

int request_path(const server_context& ctx, const char (&text)[MAX_NAME_LEN], std::string& path,
                 std::string& message) {
    // strnlen limits the copy to the array, so text that fills all MAX_NAME_LEN bytes without a
    // terminating zero is cut at the array's end.
    path.assign(text, strnlen(text, MAX_NAME_LEN));
    if (check_logical_path(ctx.root.zone, path) < 0) {
        // Only the first 256 characters of the path are quoted in the message.
        message = "invalid logical path \"" + path.substr(0, 256) + "\"";
        return USER_INPUT_PATH_ERR;
    }
    return 0;
}

int refuse(api_reply& reply, int status, const std::string& message) {
    reply.add_error(status, "tevrad: " + message);
    return status;
}

namespace {

// text is null when the request came without input.
int checked_request_path(const server_context& ctx, const char (*text)[MAX_NAME_LEN], const char* what,
                         std::string& path, api_reply& reply) {
    if (text == nullptr) {
        // what names the request in the message; for example, "open" gives "open without input".
        return refuse(reply, USER__NULL_INPUT_ERR, std::string(what) + " without input");
    }
    std::string message;
    const int status = request_path(ctx, *text, path, message);
    return status < 0 ? refuse(reply, status, message) : status;
}

} // namespace

int requested_path(const server_context& ctx, const dataObjInp_t* in, const char* what, std::string& path,
                   api_reply& reply) {
    return checked_request_path(ctx, in != nullptr ? &in->objPath : nullptr, what, path, reply);
}

int requested_path(const server_context& ctx, const collInp_t* in, const char* what, std::string& path,
                   api_reply& reply) {
    return checked_request_path(ctx, in != nullptr ? &in->collName : nullptr, what, path, reply);
}

// Scans every replica and keeps the last match, so when two rows share a number, the later one in
// row.replicas wins.
const catalog::replica_row* numbered_replica(const catalog::object_row& row, int repl_num) {
    const catalog::replica_row* found = nullptr;
    for (const auto& r : row.replicas) {
        if (r.repl_num == repl_num) {
            found = &r;
        }
    }
    return found;
}

int add_open_object(const server_context& ctx, const session& s, object_table& table,
                    std::unique_ptr<open_object> object, api_reply& reply) {
    // When the table is full, the object is finished with success false, so a replica being
    // written does not become good.
    const int descriptor = table.add(object, s.user_name);
    if (descriptor < 0) {
        std::string message;
        finish_object(ctx, *object, false, message);
        return refuse(reply, descriptor, "too many open data objects");
    }
    return descriptor;
}

bool has_keyword(const keyValPair_t& list, const char* key) {
    return getValByKey(&list, key) != nullptr;
}

std::string keyword_value(const keyValPair_t& list, const char* key) {
    const char* value = getValByKey(&list, key);
    return value == nullptr ? std::string() : std::string(value);
}

int open_replica_file(const server_context& ctx, const catalog::replica_row& replica, vault_dir& dir,
                      const std::string& name, int flags) {
    // A registered replica opens only read-only and only for its own file; writing to it or naming
    // another file is SYS_NOT_ALLOWED.
    if (is_registered_replica(replica)) {
        // A file the grid does not own: read where it lies, never written.
        return (flags & O_ACCMODE) == O_RDONLY && name.empty() ? open_registered_file(ctx, replica.file)
                                                               : SYS_NOT_ALLOWED;
    }
    const int status = dir.open(ctx.root.root, replica.vault, replica.file);
    if (status < 0) {
        return status;
    }
    // An empty name opens the replica's own file; a non-empty name opens a file in the same
    // directory, such as a temporary file.
    return dir.open_file(name.empty() ? dir.leaf() : name, flags);
}

namespace {

// What the session may not reach answers as what does not exist, so that a
// probe cannot tell someone else's object from an absent one.
int find_object_if(const server_context& ctx, const std::string& path, catalog::object_row& row,
                   std::string& message, const std::function<bool(const catalog::object_row&)>& reachable) {
    // A lookup failure other than not-found keeps its own status but gets the same message.
    int status = ctx.cat->find_data_object(path, row);
    if (status == 0 && !reachable(row)) {
        status = OBJ_PATH_DOES_NOT_EXIST;
    }
    if (status < 0) {
        message = "no data object " + path;
    }
    return status;
}

} // namespace

int find_own_object(const server_context& ctx, const session& s, const std::string& path, catalog::object_row& row,
                    std::string& message) {
    // owns accepts admins, so an admin reaches every object.
    return find_object_if(ctx, path, row, message,
                          [&](const catalog::object_row& r) { return owns(s, r.owner); });
}

int find_readable_object(const server_context& ctx, const session& s, const std::string& path,
                         catalog::object_row& row, std::string& message) {
    // The viewer is built on each call, so the ticket is read from the catalog again every time.
    const namespace_viewer viewer = viewer_of(ctx, s);
    return find_object_if(ctx, path, row, message, [&](const catalog::object_row& r) {
        return sees_data_object(viewer, path, r.owner);
    });
}

int open_for_read(const server_context& ctx, session& s, const std::string& path,
                  std::unique_ptr<open_object>& out, std::string& message) {
    catalog::object_row row;
    int status = find_readable_object(ctx, s, path, row, message);
    if (status < 0) {
        return status;
    }
    // Only a good replica serves a read; intermediate and stale replicas are never read, even when
    // they are the only ones.
    const catalog::replica_row* replica = first_good(row);
    if (replica == nullptr) {
        message = path + " has no good replica";
        return SYS_NOT_ALLOWED;
    }
    auto object = std::make_unique<open_object>();
    object->path = path;
    object->data_id = row.id;
    object->repl_num = replica->repl_num;
    object->fd = open_replica_file(ctx, *replica, object->dir, "", O_RDONLY);
    if (object->fd < 0) {
        message = "cannot open the replica of " + path;
        return object->fd;
    }
    object->leaf = object->dir.leaf();
    out = std::move(object);
    return 0;
}

int open_for_write(const server_context& ctx, session& s, const std::string& path, const keyValPair_t& keywords,
                   write_kind kind, bool truncate, std::unique_ptr<open_object>& out, std::string& message) {
    auto object = std::make_unique<open_object>();
    object->path = path;
    object->writing = true;
    // regChksum is a flag. verifyChksum either carries the client's checksum or, given without a
    // value, only asks for one to be computed and registered.
    object->register_checksum = has_keyword(keywords, REG_CHKSUM_KW);
    object->verify_checksum = keyword_value(keywords, VERIFY_CHKSUM_KW);
    if (object->verify_checksum.empty() && has_keyword(keywords, VERIFY_CHKSUM_KW)) {
        object->register_checksum = true; // a bare flag: compute and keep it
    }

    // Who may write comes before whether the object exists: below a
    // collection of someone else the answer is the same either way.
    catalog::collection_row parent;
    int status = ctx.cat->find_collection(logical_parent(path), parent);
    if (status < 0) {
        message = "no collection " + logical_parent(path);
        return status;
    }
    if (!owns(s, parent.owner)) {
        message = "no write access to " + path;
        return CAT_NO_ACCESS_PERMISSION;
    }
    catalog::mount_row mount;
    // Any mount that the catalog reports for the parent refuses the write before the object is
    // even looked up.
    if (ctx.cat->find_mount(parent.name, true, mount) == 0) {
        message = path + " is inside the mounted collection " + mount.collection + ", which is read-only";
        return SYS_NOT_ALLOWED;
    }
    catalog::object_row row;
    status = ctx.cat->find_data_object(path, row);
    // Only a missing object goes on to creation; any other lookup failure returns as it is,
    // without a message.
    if (status < 0 && status != OBJ_PATH_DOES_NOT_EXIST) {
        return status;
    }
    std::string resource;
    if (status == OBJ_PATH_DOES_NOT_EXIST) {
        // A write in place needs an existing object; only put and create make new ones.
        if (kind == write_kind::in_place) {
            message = "no data object " + path;
            return status;
        }
        if ((status = chosen_resource(ctx, keywords, default_resource, resource, message)) < 0) {
            return status;
        }
        std::string data_type = keyword_value(keywords, DATA_TYPE_KW);
        // An empty data type, or one too long for NAME_LEN, falls back to "generic".
        if (data_type.empty() || data_type.size() >= NAME_LEN) {
            data_type = "generic";
        }
        if ((status = ctx.cat->create_data_object(path, s.user_name, data_type, resource, row)) < 0) {
            message = "cannot create " + path;
            return status;
        }
        // The new object's first replica is written directly, so a failed transfer must not leave
        // it good.
        object->stale_on_failure = true;
        object->data_id = row.id;
        object->repl_num = row.replicas.at(0).repl_num;
        object->claim_replica(); // a new id: nobody else can hold it
        object->fd = open_replica_file(ctx, row.replicas.at(0), object->dir, "", O_RDWR | O_CREAT | O_TRUNC);
        object->leaf = object->dir.leaf();
        if (object->fd < 0) {
            // Nothing was written: the catalog must not keep an empty name.
            status = object->fd;
            ctx.cat->remove_data_object(row.id);
            message = "cannot create the replica file of " + path;
            return status;
        }
        out = std::move(object);
        return 0;
    }

    // A different owner is refused before forceFlag is even checked.
    if (!owns(s, row.owner)) {
        message = "no write access to " + path;
        return CAT_NO_ACCESS_PERMISSION;
    }
    if (!has_keyword(keywords, FORCE_FLAG_KW)) {
        message = path + " exists; overwriting needs forceFlag";
        return OVERWRITE_WITHOUT_FORCE_FLAG;
    }
    object->data_id = row.id;
    if (row.partial.present && replica_claimed(row.id, row.partial.repl_num)) {
        // Another session is writing the partial upload: a resume must wait
        // for it, a new upload goes beside it and leaves it alone.
        if (kind == write_kind::in_place) {
            message = path + " is being written by another session";
            return SYS_NOT_ALLOWED;
        }
    } else if (row.partial.present) {
        // Only a non-truncating write in place resumes. The checksum settings are copied by hand
        // because continue_partial fills in only the file fields; if it fails, the fresh object is
        // dropped and the partial is discarded below.
        if (kind == write_kind::in_place && !truncate) {
            auto resumed = std::make_unique<open_object>();
            resumed->path = path;
            resumed->writing = true;
            resumed->data_id = row.id;
            resumed->register_checksum = object->register_checksum;
            resumed->verify_checksum = object->verify_checksum;
            if (continue_partial(ctx, row, *resumed) == 0) {
                out = std::move(resumed);
                return 0;
            }
            log_line("partial upload of %s cannot be continued; writing anew", path.c_str());
        }
        // A new upload or an unusable record: the old bytes are of no use.
        discard_partial(ctx, row);
    }
    const catalog::replica_row* target = nullptr;
    if (kind == write_kind::in_place) {
        // A write in place uses the first good replica, or else the first replica. A replace uses
        // the replica on the chosen resource, which defaults to the first replica's resource.
        target = first_good(row);
        if (target == nullptr && !row.replicas.empty()) {
            target = &row.replicas.front(); // a stale replica left by an interrupted upload
        }
    } else {
        // Example: with replicas on A and B and no keyword, the resource is A and the target is
        // the A replica; with destRescName=C, nothing matches, and a new replica is added on C.
        if ((status = chosen_resource(ctx, keywords, row.replicas.empty() ? default_resource
                                                                          : row.replicas.front().resource,
                                      resource, message)) < 0) {
            return status;
        }
        for (const auto& r : row.replicas) {
            if (r.resource == resource) {
                target = &r;
                break;
            }
        }
    }
    catalog::replica_row added;
    if (target == nullptr) {
        // A new replica has no bytes to keep, so it is truncated and written directly; failure
        // leaves it stale. A write in place on an object with no replicas has an empty resource
        // here and uses the default.
        if ((status = ctx.cat->add_replica(row.id, resource.empty() ? default_resource : resource, added)) < 0) {
            return status;
        }
        target = &added;
        object->stale_on_failure = true;
        truncate = true;
    }
    // The write is refused before any file is touched.
    if (is_registered_replica(*target)) {
        message = path + " is a registered file, which is not written through the grid";
        return SYS_NOT_ALLOWED;
    }
    object->repl_num = target->repl_num;
    const bool over_good = target->status == catalog::replica_good;
    // Example: a replace opens a temporary file beside the target. A write in place over a good
    // replica also goes to a temporary file, first filled with the good bytes unless truncate is
    // set. A write in place to a stale replica goes straight into its file.
    if (!object->stale_on_failure && (kind == write_kind::replace || over_good)) {
        // New contents go beside the replica until they are complete; a
        // write in place starts from a copy of the good contents.
        if ((status = object->dir.open(ctx.root.root, target->vault, target->file)) < 0) {
            return status;
        }
        object->leaf = object->dir.leaf();
        object->temp_leaf = temporary_name(object->leaf);
        // O_EXCL makes the open fail rather than reuse a file that already has that name.
        object->fd = object->dir.open_file(object->temp_leaf, O_RDWR | O_CREAT | O_EXCL);
        if (object->fd >= 0 && kind == write_kind::in_place && !truncate) {
            status = copy_replica(*object);
            if (status < 0) {
                // The half-filled temporary file is removed, so no partial copy stays beside the
                // replica.
                object->dir.remove_file(object->temp_leaf);
                message = "cannot copy the replica of " + path;
                return status;
            }
        }
    } else {
        // Writing into the replica's own file needs the claim, so two sessions never write the
        // same file directly.
        if (!object->claim_replica()) {
            message = path + " is being written by another session";
            return SYS_NOT_ALLOWED;
        }
        object->fd = open_replica_file(ctx, *target, object->dir, "", O_RDWR | O_CREAT | (truncate ? O_TRUNC : 0));
        object->leaf = object->dir.leaf();
        if (object->fd >= 0 && !object->stale_on_failure) {
            // Written in place: no longer good until closed.
            object->stale_on_failure = true;
            // Only the status changes, to intermediate, with the catalog's size kept, so a failure
            // midway cannot leave a half-written file marked good.
            status = ctx.cat->set_replica(row.id, target->repl_num, catalog::replica_intermediate, target->size, "");
            if (status < 0) {
                return status;
            }
        }
    }
    if (object->fd < 0) {
        message = "cannot open the replica file of " + path;
        if (object->stale_on_failure) {
            // A replica added for this write whose file could not be opened is set stale with size
            // 0, so it is never read.
            ctx.cat->set_replica(row.id, object->repl_num, catalog::replica_stale, 0, "");
        }
        return object->fd;
    }
    out = std::move(object);
    return 0;
}

} // namespace tevrad
