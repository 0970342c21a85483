// Registration (630): a file already on the server's storage becomes a data
// object, or with "collection" a directory tree a collection with its files
// as objects, without a byte moving. The same API mounts and unmounts
// ("collectionType").
//
// Only files below a register root (tevrad --register-root) are taken, and
// only into a collection of the user's own. The objects' replicas point at
// the files themselves: they are read where they are and are never written,
// moved or deleted by the grid (removing such an object forgets it and
// leaves the file).
//
// Keywords: "filePath" (required), "destRescName" (else the default
// resource), "dataType" (else "generic"), "forceFlag" (replace an existing
// object; its vault files go), "regRepl" (a further replica of an existing
// object: CAT_NO_ROWS_FOUND when there is none), "regChksum" (compute and
// record the file's checksum), "verifyChksum" (a value: the file must have
// that checksum; a bare flag: with "regRepl" the file must match the
// object's recorded checksum, else the checksum is computed and recorded),
// "excludeFile" (with "collection": names left out, a shell pattern).
#include <algorithm>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/hasher.hpp>

#include "api/api_handlers.hpp"
#include "api/mounts.hpp"
#include "objects/object_access.hpp"
#include "objects/object_table.hpp"
#include "objects/registered_files.hpp"
#include "objects/removal.hpp"
#include "api/struct_file.hpp"
#include "session/transfer_settings.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

// The checksum of the registered file at real, in the scheme of like (a
// checksum) or else the server's.
int registered_checksum(const server_context& ctx, const std::string& real, const std::string& like,
                        std::string& out) {
    std::string scheme = current_transfer_settings().hash_scheme;
    if (!like.empty() && !tevra::get_hash_scheme_from_checksum(like, scheme).ok()) {
        return SYS_INVALID_INPUT_PARAM;
    }
    const int fd = open_registered_file(ctx, real);
    if (fd < 0) {
        return fd;
    }
    const int status = checksum_of_file(fd, scheme, out);
    ::close(fd);
    return status;
}

// The checksum a registration records for the file: computed when asked,
// checked against expected (the client's value or the object's) when given.
int checksum_for(const server_context& ctx, const keyValPair_t& kw, const std::string& real,
                 const std::string& expected, std::string& out, api_reply& reply) {
    const std::string wanted = keyword_value(kw, VERIFY_CHKSUM_KW).empty() ? expected
                                                                            : keyword_value(kw, VERIFY_CHKSUM_KW);
    const bool verify = has_keyword(kw, VERIFY_CHKSUM_KW);
    if (!has_keyword(kw, REG_CHKSUM_KW) && !verify) {
        return 0;
    }
    const int status = registered_checksum(ctx, real, verify ? wanted : "", out);
    if (status < 0) {
        return refuse(reply, status, "cannot compute the checksum of " + real);
    }
    if (verify && !wanted.empty() && out != wanted) {
        return refuse(reply, USER_CHKSUM_MISMATCH, "the checksum of " + real + " is not the expected " + wanted);
    }
    return 0;
}

const catalog::replica_row* checksummed_replica(const catalog::object_row& row) {
    for (const auto& r : row.replicas) {
        if (r.status == catalog::replica_good && !r.checksum.empty()) {
            return &r;
        }
    }
    return nullptr;
}

int register_tree(const server_context& ctx, session& s, const std::string& path, const std::string& real,
                  const dataObjInp_t& in, api_reply& reply) {
    const keyValPair_t& kw = in.condInput;
    std::vector<found_file> found;
    std::vector<std::string> directories;
    std::string message;
    int status = list_directory_tree(real, keyword_value(kw, EXCLUDE_FILE_KW), found, directories, message);
    if (status < 0) {
        return refuse(reply, status, message);
    }
    std::vector<std::string> collections = {path};
    for (const std::string& d : directories) {
        collections.push_back(path + "/" + d);
    }
    std::sort(collections.begin(), collections.end());
    std::vector<catalog::registration> files;
    for (const found_file& f : found) {
        catalog::registration r{path + "/" + f.relative, f.real, f.size, ""};
        if ((status = checksum_for(ctx, kw, f.real, "", r.checksum, reply)) < 0) {
            return status;
        }
        files.push_back(std::move(r));
    }
    for (const std::string& c : collections) {
        if (check_logical_path(ctx.root.zone, c) < 0) {
            return refuse(reply, USER_INPUT_PATH_ERR, "a directory name cannot be a collection name: " + c);
        }
    }
    for (const auto& f : files) {
        if (check_logical_path(ctx.root.zone, f.path) < 0) {
            return refuse(reply, USER_INPUT_PATH_ERR, "a file name cannot be a data object name: " + f.path);
        }
    }
    std::string data_type = keyword_value(kw, DATA_TYPE_KW);
    std::vector<catalog::object_row> replaced;
    std::string failed;
    status = ctx.cat->register_files(collections, files, s.user_name, data_type.empty() ? "generic" : data_type,
                                     registration_resource(kw), has_keyword(kw, FORCE_FLAG_KW), replaced, failed);
    if (status < 0) {
        return refuse(reply, status, "cannot register " + failed);
    }
    for (const auto& old : replaced) {
        remove_object_files(ctx, old);
    }
    return 0;
}

int register_file(const server_context& ctx, session& s, const std::string& path, const std::string& real,
                  const dataObjInp_t& in, api_reply& reply) {
    const keyValPair_t& kw = in.condInput;
    const int fd = open_registered_file(ctx, real);
    if (fd < 0) {
        return refuse(reply, SYS_NO_PATH_PERMISSION, "cannot register " + real + ": not a regular file");
    }
    struct stat st {};
    const int stat_status = ::fstat(fd, &st);
    ::close(fd);
    if (stat_status != 0) {
        return refuse(reply, UNIX_FILE_STAT_ERR - errno, "cannot register " + real);
    }
    catalog::registration file{path, real, static_cast<int64_t>(st.st_size), ""};
    catalog::object_row row;
    int status = ctx.cat->find_data_object(path, row);
    if (status < 0 && status != OBJ_PATH_DOES_NOT_EXIST) {
        return refuse(reply, status, "cannot look up " + path);
    }
    const bool exists = status == 0;
    if (exists && !owns(s, row.owner)) {
        return refuse(reply, CAT_NO_ACCESS_PERMISSION, "no write access to " + path);
    }
    if (has_keyword(kw, REG_REPL_KW)) {
        if (!exists) {
            return refuse(reply, CAT_NO_ROWS_FOUND, "no data object " + path + " to add a replica to");
        }
        const catalog::replica_row* known = checksummed_replica(row);
        if ((status = checksum_for(ctx, kw, real, known ? known->checksum : "", file.checksum, reply)) < 0) {
            return status;
        }
        for (const auto& r : row.replicas) {
            if (r.file == real) {
                return refuse(reply, SYS_COPY_ALREADY_IN_RESC, real + " is a replica of " + path + " already");
            }
        }
        status = ctx.cat->add_registered_replica(row.id, registration_resource(kw), file);
        return status < 0 ? refuse(reply, status, "cannot register a replica of " + path) : 0;
    }
    if (exists && !has_keyword(kw, FORCE_FLAG_KW)) {
        return refuse(reply, CAT_NAME_EXISTS_AS_DATAOBJ, path + " exists; registering over it needs forceFlag");
    }
    if ((status = checksum_for(ctx, kw, real, "", file.checksum, reply)) < 0) {
        return status;
    }
    const std::string data_type = keyword_value(kw, DATA_TYPE_KW);
    std::vector<catalog::object_row> replaced;
    std::string failed;
    status = ctx.cat->register_files({}, {file}, s.user_name, data_type.empty() ? "generic" : data_type,
                                     registration_resource(kw), true, replaced, failed);
    if (status < 0) {
        return refuse(reply, status, "cannot register " + path);
    }
    for (const auto& old : replaced) {
        remove_object_files(ctx, old);
    }
    return 0;
}

int register_path(const server_context& ctx, session& s, const std::string& path, const dataObjInp_t& in,
                  api_reply& reply) {
    int status = writable_collection(ctx, s, logical_parent(path), reply);
    if (status < 0) {
        return status;
    }
    const std::string named = keyword_value(in.condInput, FILE_PATH_KW);
    std::string real;
    struct stat st {};
    std::string message;
    if ((status = resolve_registrable(ctx, named, real, st, message)) < 0) {
        return refuse(reply, status, message);
    }
    const bool tree = has_keyword(in.condInput, COLLECTION_KW);
    if (tree != S_ISDIR(st.st_mode)) {
        return refuse(reply, SYS_INVALID_FILE_PATH,
                      tree ? named + " is not a directory" : named + " is a directory; register it as a collection");
    }
    return tree ? register_tree(ctx, s, path, real, in, reply) : register_file(ctx, s, path, real, in, reply);
}

// A structured file (an archive) mounted as a collection.
int mount_structured_file(const server_context& ctx, session& s, const dataObjInp_t& in, api_reply& reply) {
    std::string message;
    const int status = mount_tar_struct_file(ctx, s, in, message);
    return status < 0 ? refuse(reply, status, message) : 0;
}

// A tar mount's members are vault copies of the archive's, so its unmount
// removes them; every other mount only forgets its catalog entries.
int unmount_any(const server_context& ctx, session& s, const std::string& path, const dataObjInp_t& in,
                api_reply& reply) {
    catalog::mount_row mount;
    if (ctx.cat->find_mount(path, false, mount) == 0 && mount.kind == TAR_STRUCT_FILE_STR) {
        std::string message;
        const int status = unmount_tar_struct_file(ctx, s, in, message);
        return status < 0 ? refuse(reply, status, message) : 0;
    }
    return unmount(ctx, s, path, reply);
}

} // namespace

int serve_phy_path_reg(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                       api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    std::string path;
    int status = requested_path(ctx, in, "registration", path, reply);
    if (status < 0) {
        return status;
    }
    if (has_keyword(in->condInput, ADMIN_KW) && !is_admin(s)) {
        return refuse(reply, SYS_NO_API_PRIV, "administrator rights asked for by an ordinary user");
    }
    const std::string type = keyword_value(in->condInput, COLLECTION_TYPE_KW);
    if (type.empty()) {
        return register_path(ctx, s, path, *in, reply);
    }
    if (type == UNMOUNT_STR) {
        return unmount_any(ctx, s, path, *in, reply);
    }
    if (type == MOUNT_POINT_STR) {
        return mount_directory(ctx, s, path, *in, reply);
    }
    if (type == LINK_POINT_STR) {
        return mount_link(ctx, s, path, *in, reply);
    }
    if (type == TAR_STRUCT_FILE_STR) {
        return mount_structured_file(ctx, s, *in, reply);
    }
    if (type == HAAW_STRUCT_FILE_STR || type == MSSO_STRUCT_FILE_STR) {
        return refuse(reply, SYS_NOT_ALLOWED, type + " mounts are not served by this server");
    }
    return refuse(reply, SYS_INVALID_INPUT_PARAM, "unknown collectionType " + type.substr(0, NAME_LEN));
}

} // namespace tevrad
