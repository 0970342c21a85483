// Structured files (archives held as data objects): bundling a collection
// into one (666), extracting one into a collection (665), and physical
// bundles that pack a collection's objects into archives on a resource (684).
//
// An archive is written like any upload: into a new or temporary replica
// file that becomes the object's only when the whole archive is durable and
// the catalog agrees. Extraction reads the archive twice: the first pass
// checks every member (kind, name, count) and every target name before
// anything is written, the second writes the members as data objects with
// the unpacked bytes bounded; a failure in the second pass removes what the
// extraction made, so an archive is extracted whole or not at all (objects
// it replaced with forceFlag keep their new, whole contents).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/file_ops.h>
#include <tevra/hasher.hpp>
#include <tevra/key_value.h>

#include "api/api_handlers.hpp"
#include "storage/archive_io.hpp"
#include "objects/namespace_access.hpp"
#include "objects/object_access.hpp"
#include "objects/object_table.hpp"
#include "objects/removal.hpp"
#include "api/struct_file.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

// Operation codes accepted in oprType for a bundle: create a new archive, or add the collection's
// members to an existing one.
constexpr int create_opr = CREATE_TAR_OPR;
constexpr int add_opr = ADD_TO_TAR_OPR;
// Bounds of one physical bundle when maxSubFile or maxBunSize is absent: 5120 members and 4 << 30
// bytes (4 GiB).
constexpr int64_t default_max_sub_files = 5120;
constexpr int64_t default_max_bundle_bytes = int64_t{4} << 30;

// Joins a relative member name to a collection without doubling the slash at the root: ("/",
// "a/b") gives "/a/b", ("/z/c", "a/b") gives "/z/c/a/b".
std::string below(const std::string& collection, const std::string& relative) {
    return collection == "/" ? "/" + relative : collection + "/" + relative;
}

// The keywords an extracted or bundled object is written with: the
// resource and forceFlag of the request, nothing else.
struct write_keywords {
    // Copies only those of the two resource keywords that have a non-empty value; forceFlag is
    // added with an empty value when the caller passes force or the request carried it.
    explicit write_keywords(const keyValPair_t& from, bool force) {
        for (const char* key : {DEST_RESC_NAME_KW, DEF_RESC_NAME_KW}) {
            const std::string value = keyword_value(from, key);
            if (!value.empty()) {
                addKeyVal(&list, key, value.c_str());
            }
        }
        if (force || has_keyword(from, FORCE_FLAG_KW)) {
            addKeyVal(&list, FORCE_FLAG_KW, "");
        }
    }
    // The struct owns the list: copying is deleted so the destructor clears it exactly once.
    ~write_keywords() { clearKeyVal(&list); }
    write_keywords(const write_keywords&) = delete;
    write_keywords& operator=(const write_keywords&) = delete;
    keyValPair_t list{};
};

// Removes a data object this request made, with its files.
void remove_made_object(const server_context& ctx, const std::string& path) {
    catalog::object_row row;
    // Nothing happens when the path no longer names a data object; the object's files are removed
    // before its catalog row.
    if (ctx.cat->find_data_object(path, row) == 0) {
        remove_object_files(ctx, row);
        ctx.cat->remove_data_object(row.id);
    }
}

// The first good replica in row order, restricted to resource when one is named; the pointer
// points into row and is valid only while row lives.
const catalog::replica_row* readable_replica(const catalog::object_row& row, const std::string& resource) {
    for (const auto& r : row.replicas) {
        if (r.status == catalog::replica_good && (resource.empty() || r.resource == resource)) {
            return &r;
        }
    }
    return nullptr;
}

// Writes an archive object at path: fill adds the members. The object is
// new, or (with forceFlag) gets the archive as its new contents.
int write_archive_object(const server_context& ctx, session& s, const std::string& path,
                         const keyValPair_t& keywords, archive_format format,
                         const std::function<int(archive_writer&, std::string&)>& fill, std::string& message) {
    catalog::object_row before;
    // Recorded before opening, so that on failure only an object this call created is removed; an
    // object that existed is left to finish_object.
    const bool existed = ctx.cat->find_data_object(path, before) == 0;
    std::unique_ptr<open_object> object;
    int status = open_for_write(ctx, s, path, keywords, write_kind::replace, false, object, message);
    if (status < 0) {
        return status;
    }
    {
        // The writer lives in its own scope, so it is destroyed before the archive's size is taken
        // from the file.
        archive_writer writer;
        status = writer.open(object->fd, format, message);
        if (status == 0) {
            status = fill(writer, message);
        }
        if (status == 0) {
            status = writer.close(message);
        }
    }
    // The archive's size is the file size after the writer closed; it becomes both the expected
    // size and one written range from offset 0 before finish_object commits it.
    struct stat st {};
    if (status == 0 && ::fstat(object->fd, &st) != 0) {
        status = UNIX_FILE_STAT_ERR - errno;
        message = "cannot stat the archive of " + path;
    }
    if (status == 0) {
        object->expected_size = static_cast<int64_t>(st.st_size);
        object->written.add(0, object->expected_size);
        status = finish_object(ctx, *object, true, message);
    } else {
        std::string ignored;
        // A failed archive is still finished, with commit false, so the open object is released;
        // that call's message is dropped to keep the first error.
        finish_object(ctx, *object, false, ignored);
    }
    if (status < 0 && !existed) {
        remove_made_object(ctx, path);
    }
    return status;
}

// The collection at path when s owns it (an admin: any). Absent and not
// his answer alike.
int find_own_collection(const server_context& ctx, const session& s, const std::string& path,
                        catalog::collection_row& row, std::string& message) {
    // owns decides, so an admin passes for any collection; an absent collection and one not owned
    // give the same code and message, and the reply cannot tell them apart.
    if (ctx.cat->find_collection(path, row) < 0 || !owns(s, row.owner)) {
        message = "no collection " + path;
        return CAT_UNKNOWN_COLLECTION;
    }
    return 0;
}

// What of a collection goes into an archive: its sub-collections (shallow
// first) and its data objects with the replica to read, named relative to
// the collection, all of them the session's own.
struct collection_members {
    // Sub-collection names relative to the collection, with their modify time.
    std::vector<std::pair<std::string, int64_t>> directories; // relative name, time
    struct file {
        std::string name;
        catalog::replica_row replica;
        int64_t mtime = 0;
    };
    std::vector<file> files;
};

// exclude is one path left out, the archive being written when it lies inside the collection; a
// non-empty resource chooses replicas on that resource only.
int gather_members(const server_context& ctx, const session& s, const std::string& collection,
                   const std::string& exclude, const std::string& resource, collection_members& out,
                   std::string& message) {
    std::vector<std::string> objects;
    std::vector<catalog::collection_row> collections;
    if (const int status = ctx.cat->list_subtree(collection, objects, collections); status < 0) {
        message = "cannot list " + collection;
        return status;
    }
    // Characters cut from a full path to make it relative: for "/z/c", the path "/z/c/d/x" loses 5
    // and becomes "d/x"; for "/" only the leading slash goes.
    const size_t skip = collection == "/" ? 1 : collection.size() + 1;
    // The order list_subtree returns is reversed; the collection itself is checked for ownership
    // but yields no directory entry.
    std::reverse(collections.begin(), collections.end());
    for (const auto& c : collections) {
        if (!owns(s, c.owner)) {
            message = "not everything in " + collection + " is yours";
            return CAT_NO_ACCESS_PERMISSION;
        }
        if (c.name != collection) {
            out.directories.emplace_back(c.name.substr(skip), c.modify_time);
        }
    }
    // Files are taken in sorted path order, which also decides which files share a physical
    // bundle.
    std::sort(objects.begin(), objects.end());
    for (const auto& path : objects) {
        if (path == exclude) {
            continue;
        }
        catalog::object_row row;
        // Any object not owned, or any object without a usable replica, refuses the whole
        // collection; nothing is gathered in part.
        if (find_own_object(ctx, s, path, row, message) < 0) {
            message = "not everything in " + collection + " is yours";
            return CAT_NO_ACCESS_PERMISSION;
        }
        const catalog::replica_row* replica = readable_replica(row, resource);
        if (replica == nullptr) {
            message = path + " has no good replica" + (resource.empty() ? "" : " on " + resource);
            return SYS_NOT_ALLOWED;
        }
        // The replica row is copied, so the entry stays valid after row goes out of scope.
        out.files.push_back({path.substr(skip), *replica, row.modify_time});
    }
    return 0;
}

// With verify, a replica with a stored checksum goes in only when its bytes
// still match it.
int add_member_file(const server_context& ctx, archive_writer& writer, const std::string& name,
                    const catalog::replica_row& replica, int64_t mtime, std::string& message, bool verify = false) {
    vault_dir dir;
    const int fd = open_replica_file(ctx, replica, dir, "", O_RDONLY);
    if (fd < 0) {
        message = "cannot read the replica of " + name;
        return fd;
    }
    int status = 0;
    // With verify but no stored checksum, the replica goes in unchecked; a nonzero result of
    // checksum_of_file becomes the status and leaves message unset.
    if (verify && !replica.checksum.empty()) {
        std::string scheme;
        std::string checksum;
        if (!tevra::get_hash_scheme_from_checksum(replica.checksum, scheme).ok()) {
            status = SYS_INVALID_INPUT_PARAM;
            message = "unknown scheme of the stored checksum of " + name;
        } else if ((status = checksum_of_file(fd, scheme, checksum)) == 0 && checksum != replica.checksum) {
            status = USER_CHKSUM_MISMATCH;
            message = "stored checksum of " + name + " does not match its bytes";
        }
    }
    struct stat st {};
    if (status == 0 && ::fstat(fd, &st) != 0) {
        status = UNIX_FILE_STAT_ERR - errno;
    }
    if (status == 0) {
        // The size from fstat is declared to the writer, which reads the member's bytes from fd.
        status = writer.add_file(name, static_cast<int64_t>(st.st_size), mtime, fd, message);
    }
    ::close(fd);
    return status;
}

int add_members(const server_context& ctx, archive_writer& writer, const collection_members& members,
                const std::set<std::string>& skip, std::string& message) {
    // Every directory is written before any file; a name in skip is left out of both.
    for (const auto& [name, mtime] : members.directories) {
        if (skip.count(name) == 0) {
            if (const int status = writer.add_directory(name, mtime, message); status < 0) {
                return status;
            }
        }
    }
    for (const auto& f : members.files) {
        if (skip.count(f.name) == 0) {
            if (const int status = add_member_file(ctx, writer, f.name, f.replica, f.mtime, message); status < 0) {
                return status;
            }
        }
    }
    return 0;
}

// Copies the members of the archive in fd that the collection does not
// replace into writer; their bytes pass through an unnamed file so that the
// writer knows each size before the bytes.
int copy_kept_members(int fd, archive_writer& writer, const std::set<std::string>& replaced, std::string& message) {
    archive_reader reader;
    int status = reader.open(fd, message);
    const extraction_limits& limits = current_extraction_limits();
    // One byte budget shared by all file members of the old archive, taken from the current
    // extraction limits and drawn on by each read_data.
    int64_t budget = limits.max_bytes;
    archive_member member;
    // next returns 1 for each member; any other value ends the loop and is what the function
    // returns.
    while (status == 0 && (status = reader.next(member, limits, message)) == 1) {
        status = 0;
        // A member whose name the collection also holds is dropped here; add_members writes the
        // collection's version after the kept ones.
        if (replaced.count(member.path) != 0) {
            continue;
        }
        if (member.directory) {
            status = writer.add_directory(member.path, member.mtime, message);
            continue;
        }
        // The standard tmpfile is deleted when closed, so each spool disappears once its member
        // has been added.
        FILE* spool = std::tmpfile();
        if (spool == nullptr) {
            message = "cannot spool " + member.path;
            return UNIX_FILE_OPEN_ERR - errno;
        }
        const int spool_fd = ::fileno(spool);
        int64_t offset = 0;
        const int64_t size = reader.read_data(
            [&](const char* bytes, size_t n) -> int {
                const int written = write_all_at(spool_fd, bytes, n, offset);
                offset += static_cast<int64_t>(n);
                return written;
            },
            budget, message);
        // A negative size from read_data becomes the status and ends the loop; otherwise the
        // spooled bytes are added with the size read_data counted.
        status = size < 0 ? static_cast<int>(size) : writer.add_file(member.path, size, member.mtime, spool_fd, message);
        std::fclose(spool);
    }
    return status;
}

// Both paths of the request, objPath and collection, go through request_path; on failure the
// refusal is already recorded in reply.
int struct_file_paths(const server_context& ctx, const structFileExtAndRegInp_t* in, const char* what,
                      std::string& archive_path, std::string& collection, api_reply& reply) {
    if (in == nullptr) {
        return refuse(reply, USER__NULL_INPUT_ERR, std::string(what) + " without input");
    }
    std::string message;
    int status = request_path(ctx, in->objPath, archive_path, message);
    if (status == 0) {
        status = request_path(ctx, in->collection, collection, message);
    }
    return status < 0 ? refuse(reply, status, message) : 0;
}

} // namespace

int serve_struct_file_bundle(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                             api_reply& reply) {
    const auto* in = static_cast<const structFileExtAndRegInp_t*>(input);
    std::string archive_path;
    std::string collection;
    int status = struct_file_paths(ctx, in, "bundle", archive_path, collection, reply);
    if (status < 0) {
        return status;
    }
    if (in->oprType != create_opr && in->oprType != add_opr) {
        return refuse(reply, USER_INPUT_OPTION_ERR, "a bundle is created (32) or added to (48)");
    }
    std::string message;
    catalog::collection_row coll;
    if ((status = find_own_collection(ctx, s, collection, coll, message)) < 0) {
        return refuse(reply, status, message);
    }
    catalog::object_row existing;
    const bool exists = find_own_object(ctx, s, archive_path, existing, message) == 0;
    std::string data_type = keyword_value(in->condInput, DATA_TYPE_KW);
    // Adding keeps the existing archive's recorded data type, whatever DATA_TYPE_KW says; creating
    // takes the keyword and falls back to tar.
    if (in->oprType == add_opr) {
        if (!exists) {
            return refuse(reply, OBJ_PATH_DOES_NOT_EXIST, archive_path + " does not exist");
        }
        data_type = existing.data_type;
    } else if (!exists && keyword_value(in->condInput, DEST_RESC_NAME_KW).empty() &&
               keyword_value(in->condInput, DEF_RESC_NAME_KW).empty()) {
        return refuse(reply, SYS_INVALID_RESC_INPUT, "a new structured file needs a resource");
    }
    if (data_type.empty()) {
        data_type = TAR_DT_STR;
    }
    archive_format format{};
    // The chosen data type must map to an archive format; only its first 64 characters are echoed
    // in the refusal.
    if (!archive_format_of(data_type, format)) {
        return refuse(reply, SYS_INVALID_DATA_TYPE, "\"" + data_type.substr(0, 64) + "\" is no archive type");
    }
    collection_members members;
    // The archive path is excluded, so bundling a collection into an object inside it never packs
    // the archive into itself.
    if ((status = gather_members(ctx, s, collection, archive_path, "", members, message)) < 0) {
        return refuse(reply, status, message);
    }
    // Adding rewrites an existing object, so forceFlag is set for it; creating keeps forceFlag
    // only when the request sent it. DATA_TYPE_KW is then appended so the object is recorded with
    // the resolved type.
    write_keywords keywords(in->condInput, in->oprType == add_opr);
    addKeyVal(&keywords.list, DATA_TYPE_KW, data_type.c_str());
    status = write_archive_object(
        ctx, s, archive_path, keywords.list, format,
        [&](archive_writer& writer, std::string& why) -> int {
            // For an add, the names of all collection members form the replaced set: old archive
            // members with those names are skipped, the rest are copied first, then the
            // collection's members follow.
            if (in->oprType == add_opr) {
                std::set<std::string> replaced;
                for (const auto& d : members.directories) {
                    replaced.insert(d.first);
                }
                for (const auto& f : members.files) {
                    replaced.insert(f.name);
                }
                const catalog::replica_row* old = readable_replica(existing, "");
                if (old == nullptr) {
                    why = archive_path + " has no good replica";
                    return SYS_NOT_ALLOWED;
                }
                vault_dir dir;
                const int fd = open_replica_file(ctx, *old, dir, "", O_RDONLY);
                if (fd < 0) {
                    why = "cannot read " + archive_path;
                    return fd;
                }
                const int copied = copy_kept_members(fd, writer, replaced, why);
                ::close(fd);
                if (copied < 0) {
                    return copied;
                }
            }
            // For a create the collection's members alone make up the archive.
            return add_members(ctx, writer, members, {}, why);
        },
        message);
    return status < 0 ? refuse(reply, status, message) : 0;
}

int serve_struct_file_ext_and_reg(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                                  api_reply& reply) {
    const auto* in = static_cast<const structFileExtAndRegInp_t*>(input);
    std::string archive_path;
    std::string target;
    int status = struct_file_paths(ctx, in, "extraction", archive_path, target, reply);
    if (status < 0) {
        return status;
    }
    std::string message;
    catalog::object_row archive_row;
    // Extraction needs only read access to the archive; where the members may go is checked in
    // extract_archive.
    if ((status = find_readable_object(ctx, s, archive_path, archive_row, message)) < 0) {
        return refuse(reply, status, message);
    }
    const catalog::replica_row* replica = readable_replica(archive_row, "");
    if (replica == nullptr) {
        return refuse(reply, SYS_NOT_ALLOWED, archive_path + " has no good replica");
    }
    vault_dir dir;
    const int fd = open_replica_file(ctx, *replica, dir, "", O_RDONLY);
    if (fd < 0) {
        return refuse(reply, fd, "cannot read " + archive_path);
    }
    // Only the resource keywords and forceFlag of the request reach the extracted objects; the
    // list of made objects is not wanted here.
    write_keywords keywords(in->condInput, false);
    status = extract_archive(ctx, s, fd, target, keywords.list, nullptr, message);
    ::close(fd);
    return status < 0 ? refuse(reply, status, message) : 0;
}

int extract_archive(const server_context& ctx, session& s, int fd, const std::string& target,
                    const keyValPair_t& keywords, std::vector<std::string>* made_objects, std::string& message) {
    // forceFlag only allows replacing existing data objects; it never lets a file member replace a
    // collection or a directory member replace a data object.
    const bool force = has_keyword(keywords, FORCE_FLAG_KW);
    // Where the members go: the target when it is the session's own, or a
    // new collection in one of his.
    catalog::collection_row coll;
    const bool target_exists = ctx.cat->find_collection(target, coll) == 0;
    // A missing target needs its parent to be an own collection and is created in the second pass;
    // either failure reads as "no collection target", replacing the message find_own_collection
    // set.
    if (target_exists ? !owns(s, coll.owner)
                      : find_own_collection(ctx, s, logical_parent(target), coll, message) < 0) {
        message = "no collection " + target;
        return CAT_UNKNOWN_COLLECTION;
    }
    const extraction_limits& limits = current_extraction_limits();
    // First pass: every member and target name is checked before anything
    // is written.
    {
        archive_reader reader;
        int status = reader.open(fd, message);
        archive_member member;
        while (status == 0 && (status = reader.next(member, limits, message)) == 1) {
            status = 0;
            const std::string path = below(target, member.path);
            // Each member's full path must leave room for its terminator within MAX_NAME_LEN and
            // pass check_logical_path for the zone.
            if (path.size() >= MAX_NAME_LEN || check_logical_path(ctx.root.zone, path) < 0) {
                message = "the archive holds a member whose name is no valid path: " + member.path;
                return SYS_INVALID_FILE_PATH;
            }
            catalog::object_row row;
            catalog::collection_row c;
            // A directory member may not land on an existing data object, nor a file member on an
            // existing collection.
            if (member.directory ? ctx.cat->find_data_object(path, row) == 0
                                 : ctx.cat->find_collection(path, c) == 0) {
                message = path + " exists as a " + (member.directory ? "data object" : "collection");
                return member.directory ? CAT_NAME_EXISTS_AS_DATAOBJ : CAT_NAME_EXISTS_AS_COLLECTION;
            }
            // For example, a.txt extracted into /z/c where /z/c/a.txt exists is refused without
            // forceFlag and replaced with it.
            if (!member.directory && !force && ctx.cat->find_data_object(path, row) == 0) {
                message = path + " exists; overwriting needs forceFlag";
                return OVERWRITE_WITHOUT_FORCE_FLAG;
            }
        }
        // A read or limit error from next ends the first pass, before anything is written.
        if (status < 0) {
            return status;
        }
    }
    // Second pass: the members become collections and data objects.
    std::vector<std::string> made_collections;
    std::vector<std::string> made;
    // Walks up from path to the first collection that exists, then creates the missing ones top
    // down, owned by the session user, and records each for undoing. With only /z/c present,
    // /z/c/a/b creates /z/c/a, then /z/c/a/b.
    auto ensure_collection = [&](const std::string& path) -> int {
        std::vector<std::string> missing;
        catalog::collection_row c;
        for (std::string p = path; ctx.cat->find_collection(p, c) < 0; p = logical_parent(p)) {
            missing.push_back(p);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (const int status = ctx.cat->create_collection(*it, s.user_name, false); status < 0) {
                message = "cannot create " + *it;
                return status;
            }
            made_collections.push_back(*it);
        }
        return 0;
    };
    // The target itself is made first, even for an archive with no members.
    int status = ensure_collection(target);
    archive_reader reader;
    if (status == 0) {
        status = reader.open(fd, message);
    }
    // One byte budget shared by all file members of this extraction.
    int64_t budget = limits.max_bytes;
    archive_member member;
    while (status == 0 && (status = reader.next(member, limits, message)) == 1) {
        const std::string path = below(target, member.path);
        // A file's parent collections are made as needed, so an archive that lists no directory
        // entries still extracts into its folders.
        status = ensure_collection(member.directory ? path : logical_parent(path));
        // After a failure the loop condition ends the loop; a directory member needs nothing
        // beyond its collection.
        if (status < 0 || member.directory) {
            continue;
        }
        catalog::object_row row;
        const bool existed = ctx.cat->find_data_object(path, row) == 0;
        std::unique_ptr<open_object> object;
        if ((status = open_for_write(ctx, s, path, keywords, write_kind::replace, false, object, message)) < 0) {
            break;
        }
        // Only new objects are recorded, so objects replaced with forceFlag keep their new
        // contents when a later member fails.
        if (!existed) {
            made.push_back(path);
        }
        const int out = object->fd;
        int64_t offset = 0;
        const int64_t size = reader.read_data(
            [&](const char* bytes, size_t n) -> int {
                const int written = write_all_at(out, bytes, n, offset);
                offset += static_cast<int64_t>(n);
                return written;
            },
            budget, message);
        // A failed or over-budget read finishes the object without commit and ends the extraction.
        if (size < 0) {
            std::string ignored;
            finish_object(ctx, *object, false, ignored);
            status = static_cast<int>(size);
            break;
        }
        object->expected_size = size;
        object->written.add(0, size);
        status = finish_object(ctx, *object, true, message);
    }
    if (status < 0) {
        // Undoing removes made objects first, then made collections newest first, so a child
        // collection is tried before its parent.
        for (const auto& path : made) {
            remove_made_object(ctx, path);
        }
        for (auto it = made_collections.rbegin(); it != made_collections.rend(); ++it) {
            ctx.cat->remove_empty_collection(*it);
        }
        return status;
    }
    // made_objects is filled only on success.
    if (made_objects != nullptr) {
        *made_objects = std::move(made);
    }
    return 0;
}

int serve_phy_bundle_coll(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                          api_reply& reply) {
    const auto* in = static_cast<const structFileExtAndRegInp_t*>(input);
    if (in == nullptr) {
        return refuse(reply, USER__NULL_INPUT_ERR, "physical bundle without input");
    }
    std::string collection;
    std::string message;
    int status = request_path(ctx, in->collection, collection, message);
    if (status < 0) {
        return refuse(reply, status, message);
    }
    catalog::collection_row coll;
    if ((status = find_own_collection(ctx, s, collection, coll, message)) < 0) {
        return refuse(reply, status, message);
    }
    const std::string resource = keyword_value(in->condInput, DEST_RESC_NAME_KW);
    resource_record record;
    // The destination resource must be named and known to the catalog.
    if (resource.empty() || ctx.cat->find_resource(resource, record) < 0) {
        return refuse(reply, SYS_INVALID_RESC_INPUT, "a physical bundle needs a known destination resource");
    }
    std::string data_type = keyword_value(in->condInput, DATA_TYPE_KW);
    if (data_type.empty()) {
        data_type = TAR_BUNDLE_DT_STR;
    }
    archive_format format{};
    if (!archive_format_of(data_type, format)) {
        return refuse(reply, SYS_INVALID_DATA_TYPE, "\"" + data_type.substr(0, 64) + "\" is no bundle type");
    }
    // A keyword value must be a whole positive base-10 number: "100" passes, while "0", "-5",
    // "10k" and values beyond the long long range fail; an absent keyword takes fallback.
    auto positive = [&](const char* key, int64_t fallback, int64_t& out) -> bool {
        const std::string text = keyword_value(in->condInput, key);
        if (text.empty()) {
            out = fallback;
            return true;
        }
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        out = value;
        return errno == 0 && *end == '\0' && value > 0;
    };
    int64_t max_sub_files = 0;
    int64_t max_bytes = 0;
    if (!positive(MAX_SUB_FILE_KW, default_max_sub_files, max_sub_files) ||
        !positive(MAX_BUN_SIZE_KW, default_max_bundle_bytes, max_bytes)) {
        return refuse(reply, USER_INPUT_OPTION_ERR, "maxSubFile and maxBunSize must be positive numbers");
    }
    // The bundles live below /ZONE/bundle/USER, the zone's part owned like
    // the zone itself.
    const std::string zone_path = "/" + ctx.root.zone;
    const std::string bundles = zone_path + "/bundle";
    const std::string own_bundles = bundles + "/" + s.user_name;
    catalog::collection_row found;
    // /ZONE/bundle is made owned by the owner of /ZONE; CAT_NAME_EXISTS_AS_COLLECTION from a
    // create counts as success, since the collection then exists.
    if (ctx.cat->find_collection(bundles, found) < 0) {
        catalog::collection_row zone;
        status = ctx.cat->find_collection(zone_path, zone);
        if (status == 0) {
            status = ctx.cat->create_collection(bundles, zone.owner, false);
        }
        if (status < 0 && status != CAT_NAME_EXISTS_AS_COLLECTION) {
            return refuse(reply, status, "cannot create " + bundles);
        }
    }
    if (ctx.cat->find_collection(own_bundles, found) < 0) {
        status = ctx.cat->create_collection(own_bundles, s.user_name, false);
        if (status < 0 && status != CAT_NAME_EXISTS_AS_COLLECTION) {
            return refuse(reply, status, "cannot create " + own_bundles);
        }
    }
    collection_members members;
    const std::string source_resource = keyword_value(in->condInput, RESC_NAME_KW);
    // RESC_NAME_KW, when given, chooses the source replicas; only data objects are packed,
    // sub-collections give no entries.
    if ((status = gather_members(ctx, s, collection, "", source_resource, members, message)) < 0) {
        return refuse(reply, status, message);
    }
    // Members are named by the logical path of the object they hold.
    const std::string prefix = (collection == "/" ? std::string() : collection.substr(1) + "/");
    // The leaf of "/" is empty, which is why root bundles are named "root.N".
    const std::string leaf = collection.substr(collection.rfind('/') + 1);
    const char* extension = format == archive_format::zip        ? ".zip"
                            : format == archive_format::gzip_tar ? ".tar.gz"
                            : format == archive_format::bzip2_tar ? ".tar.bz2"
                                                                  : ".tar";
    const bool verify = has_keyword(in->condInput, VERIFY_CHKSUM_KW);
    write_keywords keywords(in->condInput, false);
    addKeyVal(&keywords.list, DATA_TYPE_KW, data_type.c_str());
    // next is the first file not yet bundled; number counts name candidates across all bundles of
    // this request.
    size_t next = 0;
    int number = 0;
    while (next < members.files.size()) {
        // The next free name for this collection's bundles.
        std::string path;
        catalog::object_row taken;
        // The first unused number wins: with /z/bundle/u/c.1.tar taken, the next bundle is
        // c.2.tar, and later bundles continue from there.
        do {
            path = own_bundles + "/" + (leaf.empty() ? "root" : leaf) + "." + std::to_string(++number) + extension;
        } while (ctx.cat->find_data_object(path, taken) == 0);
        size_t end = next;
        int64_t bytes = 0;
        // A bundle always takes one file, even one larger than max_bytes, then more while the
        // count stays below max_sub_files and the sum stays within max_bytes. With max_bytes 10
        // and sizes 6, 5, 12 the bundles hold [6], [5] and [12].
        while (end < members.files.size() && static_cast<int64_t>(end - next) < max_sub_files &&
               (end == next || bytes + members.files[end].replica.size <= max_bytes)) {
            bytes += members.files[end].replica.size;
            ++end;
        }
        status = write_archive_object(
            ctx, s, path, keywords.list, format,
            [&](archive_writer& writer, std::string& why) -> int {
                for (size_t i = next; i < end; ++i) {
                    const auto& f = members.files[i];
                    if (const int added =
                            add_member_file(ctx, writer, prefix + f.name, f.replica, f.mtime, why, verify);
                        added < 0) {
                        return added;
                    }
                }
                return 0;
            },
            message);
        // A failed bundle ends the request; bundles written before it remain.
        if (status < 0) {
            return refuse(reply, status, message);
        }
        next = end;
    }
    // An empty collection writes no bundle and still succeeds.
    return 0;
}

} // namespace tevrad
