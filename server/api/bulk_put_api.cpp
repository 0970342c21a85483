// Bulk upload (689): many small files in one request. The byte stream holds
// the files back to back; the attribute table names, per object, its path,
// its mode, its checksum and the offset just past its last byte.
//
// The request succeeds or changes nothing: every row is checked (path below
// the target collection, offsets covering the stream exactly, checksums
// against the bytes) before anything is written; the files are written and
// made durable; then one catalog transaction records every object. A
// failure at any step removes the files written for the request.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <tevra/buffer_crypt.hpp>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/hasher.hpp>
#include <tevra/misc_structs.h>
#include <tevra/query_columns.h>

#include "api/api_handlers.hpp"
#include "base/decimal_count.hpp"
#include "objects/namespace_access.hpp"
#include "objects/object_access.hpp"
#include "session/transfer_settings.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

inline constexpr int max_bulk_objects = 256;
const char* const default_bulk_resource = "demoResc";

struct bulk_row {
    std::string path;
    int mode = 0;
    std::string checksum;
    int64_t begin = 0;
    int64_t end = 0;
};

// Column values of an attribute table, each checked to be terminated inside
// its width.
class attribute_table {
  public:
    explicit attribute_table(const genQueryOut_t& t) : t_(t) {}

    const sqlResult_t* column(int number) const {
        for (int i = 0; i < std::min(t_.attriCnt, MAX_SQL_ATTR); ++i) {
            if (t_.sqlResult[i].attriInx == number) {
                return &t_.sqlResult[i];
            }
        }
        return nullptr;
    }
    static bool value(const sqlResult_t* col, int row, std::string& out) {
        if (col == nullptr || col->value == nullptr || col->len <= 0) {
            return false;
        }
        const char* cell = col->value + static_cast<size_t>(row) * static_cast<size_t>(col->len);
        const size_t len = strnlen(cell, static_cast<size_t>(col->len));
        if (len == static_cast<size_t>(col->len)) {
            return false;
        }
        out.assign(cell, len);
        return true;
    }

  private:
    const genQueryOut_t& t_;
};

// A decimal number from 0 to max.
bool parse_decimal(const std::string& text, int64_t max, int64_t& out) {
    return parse_count(text, out) && out <= max;
}

// Reads and checks every row; 0 or the refusal with message.
int read_rows(const server_context& ctx, const genQueryOut_t& table, const std::string& collection,
              int64_t stream_len, std::vector<bulk_row>& rows, std::string& message) {
    if (table.rowCnt <= 0 || table.rowCnt > max_bulk_objects || table.attriCnt <= 0 ||
        table.attriCnt > MAX_SQL_ATTR) {
        message = "a bulk upload carries 1 to " + std::to_string(max_bulk_objects) + " objects";
        return SYS_INVALID_INPUT_PARAM;
    }
    const attribute_table t(table);
    const sqlResult_t* paths = t.column(COL_DATA_NAME);
    const sqlResult_t* ends = t.column(COL_BULK_DATA_END_OFFSET);
    const sqlResult_t* modes = t.column(COL_DATA_MODE);
    const sqlResult_t* checksums = t.column(COL_D_DATA_CHECKSUM);
    if (paths == nullptr || ends == nullptr) {
        message = "the attribute table needs the object paths and their end offsets";
        return SYS_INVALID_INPUT_PARAM;
    }
    std::set<std::string> seen;
    int64_t begin = 0;
    for (int i = 0; i < table.rowCnt; ++i) {
        bulk_row row;
        std::string end_text;
        std::string mode_text;
        if (!attribute_table::value(paths, i, row.path) || !attribute_table::value(ends, i, end_text) ||
            (modes != nullptr && !attribute_table::value(modes, i, mode_text)) ||
            (checksums != nullptr && !attribute_table::value(checksums, i, row.checksum))) {
            message = "row " + std::to_string(i) + " of the attribute table is malformed";
            return SYS_INVALID_INPUT_PARAM;
        }
        if (check_logical_path(ctx.root.zone, row.path) < 0 ||
            row.path.compare(0, collection.size() + 1, collection + "/") != 0) {
            message = "\"" + row.path.substr(0, 256) + "\" is not a path below " + collection;
            return USER_INPUT_PATH_ERR;
        }
        if (!seen.insert(row.path).second) {
            message = row.path + " appears twice";
            return SYS_INVALID_INPUT_PARAM;
        }
        int64_t mode = 0;
        if (!parse_decimal(end_text, stream_len, row.end) || row.end < begin ||
            (!mode_text.empty() && !parse_decimal(mode_text, 07777777, mode)) || row.checksum.size() >= NAME_LEN) {
            message = "row " + std::to_string(i) + " (" + row.path + ") has a bad offset, mode or checksum";
            return SYS_INVALID_INPUT_PARAM;
        }
        row.mode = static_cast<int>(mode & 07777);
        row.begin = begin;
        begin = row.end;
        rows.push_back(std::move(row));
    }
    if (begin != stream_len) {
        message = "the attribute table covers " + std::to_string(begin) + " of the " + std::to_string(stream_len) +
                  " bytes sent";
        return SYS_COPY_LEN_ERR;
    }
    return 0;
}

// Checks the checksum a row brings against its bytes, and computes one when
// the request asks for checksums and the row has none.
int settle_checksum(bulk_row& row, const char* bytes, bool wanted, std::string& message) {
    if (row.checksum.empty() && !wanted) {
        return 0;
    }
    std::string scheme = current_transfer_settings().hash_scheme;
    if (!row.checksum.empty() && !tevra::get_hash_scheme_from_checksum(row.checksum, scheme).ok()) {
        message = "unknown checksum scheme for " + row.path;
        return SYS_INVALID_INPUT_PARAM;
    }
    tevra::Hasher hasher;
    std::string computed;
    bool hashed = tevra::getHasher(scheme, hasher).ok();
    // In pieces: a copy of a whole file would hold its size again outside
    // the request's share of the server's memory.
    constexpr int64_t piece = 1024 * 1024;
    for (int64_t at = row.begin; hashed && at < row.end; at += piece) {
        hashed = hasher.update(std::string(bytes + at, static_cast<size_t>(std::min(piece, row.end - at)))).ok();
    }
    if (!hashed || !hasher.digest(computed).ok()) {
        message = "cannot compute the checksum of " + row.path;
        return SYS_INVALID_INPUT_PARAM;
    }
    if (!row.checksum.empty() && computed != row.checksum) {
        message = "checksum of " + row.path + " does not match its bytes";
        return USER_CHKSUM_MISMATCH;
    }
    row.checksum = computed;
    return 0;
}

std::string random_hex(size_t bytes) {
    std::vector<unsigned char> random(bytes);
    tevra::getRandomBytes(random.data(), static_cast<int>(random.size()));
    std::string out;
    char hex[3];
    for (const unsigned char b : random) {
        std::snprintf(hex, sizeof(hex), "%02x", b);
        out += hex;
    }
    return out;
}

// Flushes the directory sub of vault: with whole false its entries, with
// whole true everything written to its file system (one journal commit for
// all files of a request instead of one per file; a failed write-back of any
// of them is reported). 0 or UNIX_FILE_WRITE_ERR - errno.
int sync_directory(const std::string& vault, const std::string& sub, bool whole) {
    const int top = ::open(vault.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int dir = top < 0 ? -1 : sub.empty() ? ::dup(top) : ::openat(top, sub.c_str(), O_RDONLY | O_DIRECTORY |
                                                                                             O_NOFOLLOW | O_CLOEXEC);
    const int status = dir >= 0 && (whole ? ::syncfs(dir) : ::fsync(dir)) == 0 ? 0 : UNIX_FILE_WRITE_ERR - errno;
    for (const int fd : {dir, top}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return status;
}

// The files of one request, removed unless kept. They are written before
// their objects have ids, so they are named "<two hex digits>/bulk-<random
// hex>" in the resource's vault.
class staged_files {
  public:
    ~staged_files() {
        if (!kept_) {
            for (const std::string& name : names_) {
                dir_.remove_file(name);
            }
        }
    }
    int open(const server_context& ctx, const std::string& vault) {
        vault_ = vault;
        sub_ = random_hex(1);
        const int status = dir_.open(ctx.root.root, vault, sub_ + "/x");
        // The sub-directory may be new: its entry in the vault must last.
        return status < 0 ? status : sync_directory(vault_, "", false);
    }
    // Writes bytes to a new file; its name relative to the vault in file.
    int write(const char* bytes, size_t len, std::string& file) {
        const std::string name = "bulk-" + random_hex(8);
        const int fd = dir_.open_file(name, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0) {
            return fd;
        }
        names_.push_back(name);
        const int status = write_all_at(fd, bytes, len, 0);
        ::close(fd);
        file = sub_ + "/" + name;
        return status;
    }
    // One flush of the file system, then the directory's entries.
    int make_durable() {
        const int status = sync_directory(vault_, sub_, true);
        return status == 0 ? sync_directory(vault_, sub_, false) : status;
    }
    void keep() { kept_ = true; }

  private:
    vault_dir dir_;
    std::string vault_;
    std::string sub_;
    std::vector<std::string> names_;
    bool kept_ = false;
};

} // namespace

int serve_bulk_data_obj_put(const server_context& ctx, session& s, const void* input, const bytesBuf_t* in_stream,
                            api_reply& reply) {
    const auto* in = static_cast<const bulkOprInp_t*>(input);
    if (in == nullptr) {
        return refuse(reply, USER__NULL_INPUT_ERR, "bulk upload without input");
    }
    std::string collection;
    std::string message;
    int status = request_path(ctx, in->objPath, collection, message);
    if (status < 0) {
        return refuse(reply, status, message);
    }
    const namespace_viewer viewer = viewer_of(ctx, s);
    catalog::collection_row target;
    if (ctx.cat->find_collection(collection, target) < 0 || !sees_collection(viewer, target.name, target.owner)) {
        return refuse(reply, CAT_UNKNOWN_COLLECTION, "no collection " + collection);
    }
    if (!viewer.admin && target.owner != viewer.user) {
        return refuse(reply, CAT_NO_ACCESS_PERMISSION, "no write access to " + collection);
    }
    const int64_t stream_len = in_stream != nullptr && in_stream->len > 0 ? in_stream->len : 0;
    const char* bytes = stream_len > 0 ? static_cast<const char*>(in_stream->buf) : "";
    std::vector<bulk_row> rows;
    if ((status = read_rows(ctx, in->attriArray, collection, stream_len, rows, message)) < 0) {
        return refuse(reply, status, message);
    }
    const bool checksums = has_keyword(in->condInput, REG_CHKSUM_KW) || has_keyword(in->condInput, VERIFY_CHKSUM_KW);
    for (bulk_row& row : rows) {
        if ((status = settle_checksum(row, bytes, checksums, message)) < 0) {
            return refuse(reply, status, message);
        }
    }
    std::string resource = keyword_value(in->condInput, DEST_RESC_NAME_KW);
    if (resource.empty()) {
        resource = keyword_value(in->condInput, DEF_RESC_NAME_KW);
    }
    if (resource.empty()) {
        resource = default_bulk_resource;
    }
    resource_record resc;
    if ((status = ctx.cat->find_resource(resource, resc)) < 0) {
        return refuse(reply, status, "unknown resource " + resource.substr(0, NAME_LEN));
    }

    staged_files files;
    if ((status = files.open(ctx, resc.vault_path)) < 0) {
        return refuse(reply, status, "cannot open the vault of " + resource);
    }
    std::vector<catalog::bulk_object> objects;
    for (const bulk_row& row : rows) {
        catalog::bulk_object o;
        o.path = row.path;
        o.mode = row.mode;
        o.size = row.end - row.begin;
        o.checksum = row.checksum;
        if ((status = files.write(bytes + row.begin, static_cast<size_t>(o.size), o.file)) < 0) {
            return refuse(reply, status, "cannot store " + row.path);
        }
        objects.push_back(std::move(o));
    }
    if ((status = files.make_durable()) < 0) {
        return refuse(reply, status, "cannot make the uploaded files durable");
    }
    std::string failed;
    status = ctx.cat->register_bulk(objects, viewer.user, viewer.admin, has_keyword(in->condInput, FORCE_FLAG_KW),
                                    resource, failed);
    if (status < 0) {
        const std::string why = status == OVERWRITE_WITHOUT_FORCE_FLAG ? " exists; overwriting needs forceFlag"
                                : status == CAT_UNKNOWN_COLLECTION    ? ": its collection does not exist"
                                : status == CAT_NAME_EXISTS_AS_COLLECTION ? " is a collection"
                                : status == CAT_NO_ACCESS_PERMISSION      ? ": no write access"
                                                                          : ": cannot record it";
        return refuse(reply, status, failed + why + "; nothing of this bulk upload was stored");
    }
    files.keep();
    for (const catalog::bulk_object& o : objects) {
        for (const auto& [vault, file] : o.released) {
            vault_dir dir;
            if (dir.open(ctx.root.root, vault, file) == 0) {
                dir.remove_file(dir.leaf());
            }
        }
    }
    return 0;
}

} // namespace tevrad
