// The catalog's namespace side: the reader connections of listings, data
// modes, removal of empty collections and bulk uploads.
#include "catalog/catalog.hpp"

#include <algorithm>
#include <ctime>

#include <sqlite3.h>

#include <tevra/error_codes.h>

#include "catalog/catalog_statement.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

// Tables and indexes added after the first release; each step is safe to
// run on a catalog that has it already.
const char* const namespace_schema_sql = R"SQL(
CREATE INDEX IF NOT EXISTS collections_by_parent ON collections (parent_name, coll_name);
CREATE TABLE IF NOT EXISTS tickets (
  ticket TEXT PRIMARY KEY,
  path TEXT NOT NULL,
  is_collection INTEGER NOT NULL,
  owner_name TEXT NOT NULL,
  create_time INTEGER NOT NULL
);
)SQL";

bool has_column(sqlite3* db, const char* table, const char* column) {
    catalog_statement st(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    st.bind(1, std::string(table)).bind(2, std::string(column));
    return st.step() == SQLITE_ROW;
}

// Returns the text after the last slash, so "/z/a/f" gives "f". With no slash, find_last_of
// returns npos and npos + 1 wraps to 0, so the whole string comes back. A trailing slash gives an
// empty string.
std::string leaf_of(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// Keeps the trailing slash so that a file name can be appended directly: "d/e/f.x" gives "d/e/". A
// name without a slash gives an empty string, which leaves the appended name as it is.
std::string directory_of(const std::string& relative_file) {
    const auto slash = relative_file.find_last_of('/');
    return slash == std::string::npos ? std::string() : relative_file.substr(0, slash + 1);
}

} // namespace

// Runs with mutex_ held. SQLite's ADD COLUMN has no IF NOT EXISTS form, so the column is looked up
// first and added only when missing. Existing rows then read data_mode 0 from the default. The
// remaining steps carry their own IF NOT EXISTS guards.
int catalog::upgrade_schema_locked() {
    if (!has_column(db_, "data_objects", "data_mode") &&
        exec_locked("ALTER TABLE data_objects ADD COLUMN data_mode INTEGER NOT NULL DEFAULT 0") < 0) {
        return CAT_SQL_ERR;
    }
    return exec_locked(namespace_schema_sql);
}

// The path is copied under mutex_, and the open happens after the lock is released, so a slow open
// never holds up catalog writers. The handle belongs to the caller, who must close it, and out is
// null on every failure. An empty path fails without calling SQLite.
int catalog::open_reader(sqlite3*& out) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        path = path_;
    }
    out = nullptr;
    // SQLITE_OPEN_NOFOLLOW refuses a path that is a symbolic link. sqlite3_open_v2 can hand back a
    // handle even when it fails, so it is closed here; closing a null handle is a no-op.
    if (path.empty() || sqlite3_open_v2(path.c_str(), &out, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) !=
                            SQLITE_OK) {
        sqlite3_close(out);
        out = nullptr;
        return CAT_SQL_ERR;
    }
    // The connection waits up to 10000 ms for a writer's lock instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(out, 10000);
    // A small page cache: there is one such connection per session.
    sqlite3_exec(out, "PRAGMA cache_size = -1024", nullptr, nullptr, nullptr);
    return 0;
}

// mode is set on every path: it takes the stored value when the object's row was read and 0
// otherwise. The status from row_or is returned unchanged.
int catalog::data_mode(int64_t data_id, int& mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "SELECT data_mode FROM data_objects WHERE data_id = ?1");
    st.bind(1, data_id);
    const int status = row_or(st.step(), CAT_UNKNOWN_FILE);
    mode = status == 0 ? static_cast<int>(st.integer(0)) : 0;
    return status;
}

// An unknown data_id updates no row, yet the step still ends in SQLITE_DONE, so the result is 0 in
// that case too.
int catalog::set_data_mode(int64_t data_id, int mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "UPDATE data_objects SET data_mode = ?2 WHERE data_id = ?1");
    st.bind(1, data_id).bind(2, static_cast<int64_t>(mode));
    return st.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}

// The emptiness test and the deletes run in one transaction under mutex_, so no child can be added
// between them. Every early return leaves the transaction uncommitted.
int catalog::remove_empty_collection(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    collection_row row;
    int status = find_collection_locked(path, row);
    if (status < 0) {
        return status;
    }
    // Child collections are found by their parent_name text and data objects by the collection's
    // id. The OR of the two EXISTS yields a single row holding 0 or 1.
    catalog_statement members(db_, "SELECT EXISTS (SELECT 1 FROM collections WHERE parent_name = ?1)"
                                   " OR EXISTS (SELECT 1 FROM data_objects WHERE coll_id = ?2)");
    members.bind(1, path).bind(2, row.id);
    if (members.step() != SQLITE_ROW) {
        return CAT_SQL_ERR;
    }
    if (members.integer(0) != 0) {
        return CAT_COLLECTION_NOT_EMPTY;
    }
    // An empty mounted collection that goes takes its mount record along.
    for (const char* sql :
         {"DELETE FROM mounted_collections WHERE coll_id = ?1", "DELETE FROM collections WHERE coll_id = ?1"}) {
        // The mount record goes first, then the collection, both matched by coll_id. An ordinary
        // collection has no mount row, so the first delete simply matches nothing.
        catalog_statement remove(db_, sql);
        remove.bind(1, row.id);
        if (remove.step() != SQLITE_DONE) {
            return CAT_SQL_ERR;
        }
    }
    return tx.commit();
}

// Applies the whole batch in one transaction. The first object that fails stops the loop with its
// path in failed, and nothing is committed. Each object's released list is reset and then collects
// the vault and file pairs that its new contents supersede.
int catalog::register_bulk(std::vector<bulk_object>& objects, const std::string& owner, bool admin, bool replace,
                           const std::string& resource, std::string& failed) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    int64_t resc_id = 0;
    // An unknown resource leaves its name, not an object path, in failed.
    if (const int status = resource_id_locked(db_, resource, resc_id); status < 0) {
        failed = resource;
        return status;
    }
    // One timestamp serves every row that the batch writes.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Replica repl_num of data_id holds o's new file.
    auto good_replica = [&](const bulk_object& o, int64_t data_id, int repl_num) {
        // INSERT OR REPLACE lets the overwrite path reuse an existing replica number: the new
        // file, size and checksum replace that row instead of failing on a conflicting key.
        catalog_statement st(db_, "INSERT OR REPLACE INTO replicas (data_id, repl_num, resc_id, phys_path, data_size,"
                                  " checksum, repl_status, modify_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        st.bind(1, data_id)
            .bind(2, static_cast<int64_t>(repl_num))
            .bind(3, resc_id)
            .bind(4, o.file)
            .bind(5, o.size)
            .bind(6, o.checksum)
            .bind(7, static_cast<int64_t>(replica_good))
            .bind(8, now);
        return st.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
    };
    for (bulk_object& o : objects) {
        // failed is set before any check, so each early return names the object that stopped the
        // batch.
        failed = o.path;
        o.released.clear();
        collection_row parent;
        int status = find_collection_locked(logical_parent(o.path), parent);
        if (status < 0) {
            return status;
        }
        // Non-admins may add objects only under collections they own.
        if (!admin && parent.owner != owner) {
            return CAT_NO_ACCESS_PERMISSION;
        }
        collection_row same_name;
        // A collection already at the path rejects it. Any error other than the collection being
        // absent is passed up.
        if ((status = find_collection_locked(o.path, same_name)) != CAT_UNKNOWN_COLLECTION) {
            return status == 0 ? CAT_NAME_EXISTS_AS_COLLECTION : status;
        }
        object_row existing;
        status = find_data_object_locked(o.path, existing);
        if (status < 0 && status != OBJ_PATH_DOES_NOT_EXIST) {
            return status;
        }
        // A new path gets its own object row carrying o.mode, plus replica 0 on the resource,
        // marked good at once. The continue skips the overwrite handling below.
        if (status == OBJ_PATH_DOES_NOT_EXIST) {
            // An id never used before, as for a single put: nothing that
            // still refers to a removed object can reach this one.
            int64_t data_id = 0;
            if ((status = next_data_id_locked(db_, data_id)) < 0) {
                return status;
            }
            catalog_statement object(db_, "INSERT INTO data_objects (data_id, coll_id, data_name, owner_name,"
                                          " data_type, create_time, modify_time, data_mode)"
                                          " VALUES (?1, ?2, ?3, ?4, 'generic', ?5, ?5, ?6)");
            object.bind(1, data_id).bind(2, parent.id).bind(3, leaf_of(o.path)).bind(4, owner).bind(5, now).bind(
                6, static_cast<int64_t>(o.mode));
            if (object.step() != SQLITE_DONE) {
                return CAT_SQL_ERR;
            }
            if ((status = good_replica(o, data_id, 0)) < 0) {
                return status;
            }
            continue;
        }

        // Whose the object is comes before whether it may be overwritten, as
        // for a single put: the answer to a stranger's object never depends
        // on the force flag.
        if (!admin && existing.owner != owner) {
            return CAT_NO_ACCESS_PERMISSION;
        }
        if (!replace) {
            return OVERWRITE_WITHOUT_FORCE_FLAG;
        }
        // The replica on resource takes the new contents; the partial upload
        // of an earlier interrupted write is older than them.
        const replica_row* target = nullptr;
        int next_repl = 0;
        // target ends as the last replica on the resource, and next_repl as one above the highest
        // number. For example, replicas 0 and 2 give next_repl 3.
        for (const replica_row& r : existing.replicas) {
            if (r.resource == resource) {
                target = &r;
            }
            next_repl = std::max(next_repl, r.repl_num + 1);
        }
        // Only the replica that the partial upload belongs to is examined, and only when its own
        // file is not the partial file and is_temporary_name accepts the pair. The partial file is
        // named relative to the replica's directory, so replica file d/f with partial file p
        // releases d/p.
        if (existing.partial.present) {
            for (const replica_row& r : existing.replicas) {
                if (r.repl_num == existing.partial.repl_num && existing.partial.file != leaf_of(r.file) &&
                    is_temporary_name(leaf_of(r.file), existing.partial.file)) {
                    o.released.emplace_back(r.vault, directory_of(r.file) + existing.partial.file);
                }
            }
        }
        // Reusing the target's number makes good_replica overwrite that row, so the target's old
        // file is released. Without a replica on the resource, a new number is taken and nothing
        // is released for it.
        const int repl_num = target != nullptr ? target->repl_num : next_repl;
        if (target != nullptr) {
            o.released.emplace_back(target->vault, target->file);
        }
        // The other replicas still hold the old contents and become stale. The new replica's
        // number is excluded so that it stays good.
        catalog_statement others(db_, "UPDATE replicas SET repl_status = ?3 WHERE data_id = ?1 AND repl_num != ?2");
        others.bind(1, existing.id).bind(2, static_cast<int64_t>(repl_num)).bind(3, static_cast<int64_t>(replica_stale));
        catalog_statement partial(db_, "DELETE FROM partial_uploads WHERE data_id = ?1");
        partial.bind(1, existing.id);
        catalog_statement object(db_, "UPDATE data_objects SET modify_time = ?2, data_mode = ?3 WHERE data_id = ?1");
        object.bind(1, existing.id).bind(2, now).bind(3, static_cast<int64_t>(o.mode));
        // The steps run left to right and stop at the first failure. The new replica row is
        // written first; then the others are marked stale, the partial upload row is dropped, and
        // the object's time and mode are updated.
        if ((status = good_replica(o, existing.id, repl_num)) < 0 || others.step() != SQLITE_DONE ||
            partial.step() != SQLITE_DONE || object.step() != SQLITE_DONE) {
            return CAT_SQL_ERR;
        }
    }
    // failed is cleared only when every object went through.
    failed.clear();
    return tx.commit();
}

// INSERT OR IGNORE leaves an existing row with the same ticket untouched. sqlite3_changes then
// reports 0 and the call answers SYS_NOT_ALLOWED, so an existing ticket is never overwritten.
int catalog::create_ticket(const ticket_row& row) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "INSERT OR IGNORE INTO tickets (ticket, path, is_collection, owner_name, create_time)"
                              " VALUES (?1, ?2, ?3, ?4, ?5)");
    st.bind(1, row.ticket)
        .bind(2, row.path)
        .bind(3, static_cast<int64_t>(row.collection ? 1 : 0))
        .bind(4, row.owner)
        .bind(5, static_cast<int64_t>(std::time(nullptr)));
    if (st.step() != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    return sqlite3_changes(db_) == 1 ? 0 : SYS_NOT_ALLOWED;
}

// out is written only when the ticket's row was found; create_time is not read.
int catalog::find_ticket(const std::string& ticket, ticket_row& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "SELECT ticket, path, is_collection, owner_name FROM tickets WHERE ticket = ?1");
    st.bind(1, ticket);
    const int status = row_or(st.step(), CAT_TICKET_INVALID);
    if (status == 0) {
        out = {st.text(0), st.text(1), st.integer(2) != 0, st.text(3)};
    }
    return status;
}

// Deleting a ticket that does not exist still returns 0.
int catalog::delete_ticket(const std::string& ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "DELETE FROM tickets WHERE ticket = ?1");
    st.bind(1, ticket);
    return st.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}

} // namespace tevrad
