// The catalog's data objects, replicas and collections.
#include "catalog/catalog.hpp"

#include <ctime>

#include <sqlite3.h>

#include <tevra/error_codes.h>

#include "catalog/catalog_statement.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

// Wall-clock seconds, used for create and modify times.
int64_t now_seconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

// Returns the last path component, so "/z/a/f" gives "f". With no slash, npos + 1 wraps to 0 and
// the whole string is returned.
std::string leaf_of(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// A replica made here is not yet usable: it has size 0, an empty checksum and replica_intermediate
// until set_replica or commit_replica records the written data. The insert is plain, so a
// conflicting row makes it fail with CAT_SQL_ERR.
int insert_replica_locked(sqlite3* db, int64_t data_id, int repl_num, int64_t resc_id, const std::string& file,
                          int64_t now) {
    catalog_statement st(db, "INSERT INTO replicas (data_id, repl_num, resc_id, phys_path, data_size, checksum,"
                             " repl_status, modify_time) VALUES (?1, ?2, ?3, ?4, 0, '', ?5, ?6)");
    st.bind(1, data_id)
        .bind(2, static_cast<int64_t>(repl_num))
        .bind(3, resc_id)
        .bind(4, file)
        .bind(5, static_cast<int64_t>(catalog::replica_intermediate))
        .bind(6, now);
    return st.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}


// 0 when the replica exists and its file is still file: a bulk upload that
// replaced the object's contents gave the replica a new file, and a write
// begun before must then finish into nothing. CAT_UNKNOWN_FILE otherwise.
int replica_holds_locked(sqlite3* db, int64_t data_id, int repl_num, const std::string& file) {
    catalog_statement st(db, "SELECT 1 FROM replicas WHERE data_id = ?1 AND repl_num = ?2 AND phys_path = ?3");
    st.bind(1, data_id).bind(2, static_cast<int64_t>(repl_num)).bind(3, file);
    return row_or(st.step(), CAT_UNKNOWN_FILE);
}

} // namespace

// On an unknown name, id is left as it was and SYS_INVALID_RESC_INPUT is returned.
int resource_id_locked(sqlite3* db, const std::string& name, int64_t& id) {
    catalog_statement st(db, "SELECT resc_id FROM resources WHERE resc_name = ?1");
    st.bind(1, name);
    const int status = row_or(st.step(), SYS_INVALID_RESC_INPUT);
    if (status == 0) {
        id = st.integer(0);
    }
    return status;
}

// Gives one above the highest number in use, or 0 for an object without replicas. Gaps are not
// filled, so replicas 0, 1 and 3 give 4.
int next_repl_num_locked(sqlite3* db, int64_t data_id, int& repl_num) {
    catalog_statement st(db, "SELECT COALESCE(MAX(repl_num) + 1, 0) FROM replicas WHERE data_id = ?1");
    st.bind(1, data_id);
    if (st.step() != SQLITE_ROW) {
        return CAT_SQL_ERR;
    }
    repl_num = static_cast<int>(st.integer(0));
    return 0;
}

// A catalog made before the sequence row existed continues above its
// highest remaining id.
int next_data_id_locked(sqlite3* db, int64_t& id) {
    // Takes the larger of the stored next id (1 when that row is absent) and one above the highest
    // id present, then stores id + 1. For example, sequence 5 with highest id 9 yields 10 and
    // stores 11. The stored value only grows, so an id freed by a removal is not handed out again.
    // The callers shown run this inside their own transaction.
    catalog_statement st(db, "SELECT MAX(COALESCE((SELECT next_id FROM id_sequence WHERE name = 'data_id'), 1),"
                             " COALESCE((SELECT MAX(data_id) FROM data_objects), 0) + 1)");
    if (st.step() != SQLITE_ROW) {
        return CAT_SQL_ERR;
    }
    id = st.integer(0);
    catalog_statement next(db, "INSERT OR REPLACE INTO id_sequence (name, next_id) VALUES ('data_id', ?1)");
    next.bind(1, id + 1);
    return next.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}

// Matches the full collection name exactly. out is written only when found; otherwise
// CAT_UNKNOWN_COLLECTION or the step's error comes back.
int catalog::find_collection_locked(const std::string& path, collection_row& out) {
    catalog_statement st(db_, "SELECT coll_id, coll_name, owner_name, create_time, modify_time FROM collections"
                              " WHERE coll_name = ?1");
    st.bind(1, path);
    const int status = row_or(st.step(), CAT_UNKNOWN_COLLECTION);
    if (status == 0) {
        out = {st.integer(0), st.text(1), st.text(2), st.integer(3), st.integer(4)};
    }
    return status;
}

// This public entry takes mutex_. The _locked variants are for methods that already hold it, since
// std::mutex is not recursive and locking it twice from one thread is undefined.
int catalog::find_collection(const std::string& path, collection_row& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    return find_collection_locked(path, out);
}

// The path is split into its parent collection's name and its leaf, so an object is found through
// the collection that holds it. out is reset before filling, so replicas or a partial upload from
// an earlier use never linger. When the object is absent, out is left untouched.
int catalog::find_data_object_locked(const std::string& path, object_row& out) {
    catalog_statement st(db_, "SELECT d.data_id, d.owner_name, d.data_type, d.create_time, d.modify_time"
                              " FROM data_objects d JOIN collections c ON d.coll_id = c.coll_id"
                              " WHERE c.coll_name = ?1 AND d.data_name = ?2");
    st.bind(1, logical_parent(path)).bind(2, leaf_of(path));
    int status = row_or(st.step(), OBJ_PATH_DOES_NOT_EXIST);
    if (status < 0) {
        return status;
    }
    out = object_row{};
    out.id = st.integer(0);
    out.path = path;
    out.owner = st.text(1);
    out.data_type = st.text(2);
    out.create_time = st.integer(3);
    out.modify_time = st.integer(4);

    // Replicas come in repl_num order, each with its resource's name and vault path.
    catalog_statement rs(db_, "SELECT r.repl_num, s.resc_name, s.vault_path, r.phys_path, r.data_size, r.checksum,"
                              " r.repl_status, r.modify_time FROM replicas r JOIN resources s ON r.resc_id = s.resc_id"
                              " WHERE r.data_id = ?1 ORDER BY r.repl_num");
    rs.bind(1, out.id);
    int rc = 0;
    while ((rc = rs.step()) == SQLITE_ROW) {
        out.replicas.push_back({static_cast<int>(rs.integer(0)), rs.text(1), rs.text(2), rs.text(3), rs.integer(4),
                                rs.text(5), static_cast<int>(rs.integer(6)), rs.integer(7)});
    }
    if (rc != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    catalog_statement ps(db_, "SELECT repl_num, part_file, expected_size, written FROM partial_uploads"
                              " WHERE data_id = ?1");
    ps.bind(1, out.id);
    // Only the first partial upload row is read.
    rc = ps.step();
    if (rc == SQLITE_ROW) {
        out.partial = {true, static_cast<int>(ps.integer(0)), ps.text(1), ps.integer(2), ps.text(3)};
    }
    // Having no partial upload is still success; partial keeps the reset value from above.
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}

int catalog::find_data_object(const std::string& path, object_row& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    return find_data_object_locked(path, out);
}

// Climbs from path toward the root until an existing collection is found, failing at any data
// object met on the way. For /z/a/b with only /z present, missing becomes /z/a/b and then /z/a.
// Without parents, a second missing name fails the call before anything is written.
int catalog::create_collection(const std::string& path, const std::string& owner, bool parents) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    // Walk up to the nearest existing collection, remembering what is missing.
    std::vector<std::string> missing;
    std::string current = path;
    for (;;) {
        object_row object;
        int status = find_data_object_locked(current, object);
        if (status == 0) {
            return CAT_NAME_EXISTS_AS_DATAOBJ;
        }
        if (status != OBJ_PATH_DOES_NOT_EXIST) {
            return status;
        }
        collection_row found;
        status = find_collection_locked(current, found);
        if (status == 0) {
            break;
        }
        if (status != CAT_UNKNOWN_COLLECTION) {
            return status;
        }
        missing.push_back(current);
        if (!parents && missing.size() > 1) {
            return CAT_UNKNOWN_COLLECTION;
        }
        current = logical_parent(current);
        // The root is never checked or created, so the top-level collection must already exist.
        // For /z/a with /z missing, the climb reaches "/" and fails.
        if (current == "/") {
            return CAT_UNKNOWN_COLLECTION;
        }
    }
    // The loop stopped at its very first name, so path itself is already a collection.
    if (missing.empty()) {
        return CAT_NAME_EXISTS_AS_COLLECTION;
    }
    const int64_t now = now_seconds();
    // Reverse order inserts shallower names first, so /z/a goes in before /z/a/b.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        catalog_statement st(db_, "INSERT INTO collections (coll_name, parent_name, owner_name, create_time,"
                                  " modify_time) VALUES (?1, ?2, ?3, ?4, ?4)");
        st.bind(1, *it).bind(2, logical_parent(*it)).bind(3, owner).bind(4, now);
        if (st.step() != SQLITE_DONE) {
            return CAT_SQL_ERR;
        }
    }
    return tx.commit();
}

// Checks in order that the parent exists, that path is neither a collection nor an object, and
// that the resource is known. It then adds the object and its replica 0, in replica_intermediate,
// under the name from vault_file_name. out is read back at the end so that it holds the new
// replica with its resource and vault path.
int catalog::create_data_object(const std::string& path, const std::string& owner, const std::string& data_type,
                                const std::string& resource, object_row& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    collection_row parent;
    int status = find_collection_locked(logical_parent(path), parent);
    if (status < 0) {
        return status;
    }
    collection_row same_name;
    if ((status = find_collection_locked(path, same_name)) != CAT_UNKNOWN_COLLECTION) {
        return status == 0 ? CAT_NAME_EXISTS_AS_COLLECTION : status;
    }
    // Here OBJ_PATH_DOES_NOT_EXIST is the expected answer; a found object becomes
    // CAT_NAME_EXISTS_AS_DATAOBJ.
    if ((status = find_data_object_locked(path, out)) != OBJ_PATH_DOES_NOT_EXIST) {
        return status == 0 ? CAT_NAME_EXISTS_AS_DATAOBJ : status;
    }
    int64_t resc_id = 0;
    if ((status = resource_id_locked(db_, resource, resc_id)) < 0) {
        return status;
    }
    const int64_t now = now_seconds();
    int64_t data_id = 0;
    if ((status = next_data_id_locked(db_, data_id)) < 0) {
        return status;
    }
    {
        // data_mode is not given, so the column default applies.
        catalog_statement st(db_, "INSERT INTO data_objects (data_id, coll_id, data_name, owner_name, data_type,"
                                  " create_time, modify_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
        st.bind(1, data_id).bind(2, parent.id).bind(3, leaf_of(path)).bind(4, owner).bind(5, data_type).bind(6, now);
        if (st.step() != SQLITE_DONE) {
            return CAT_SQL_ERR;
        }
    }
    if ((status = insert_replica_locked(db_, data_id, 0, resc_id, vault_file_name(data_id, 0), now)) < 0) {
        return status;
    }
    if ((status = find_data_object_locked(path, out)) < 0) {
        return status;
    }
    return tx.commit();
}

// Adds a replica in replica_intermediate on the resource at the next free number. out is built
// from the same values that were inserted, plus the resource's vault path read afterwards.
int catalog::add_replica(int64_t data_id, const std::string& resource, replica_row& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    int64_t resc_id = 0;
    int status = resource_id_locked(db_, resource, resc_id);
    if (status < 0) {
        return status;
    }
    int repl_num = 0;
    if ((status = next_repl_num_locked(db_, data_id, repl_num)) < 0) {
        return status;
    }
    const int64_t now = now_seconds();
    if ((status = insert_replica_locked(db_, data_id, repl_num, resc_id, vault_file_name(data_id, repl_num), now)) <
        0) {
        return status;
    }
    catalog_statement vault(db_, "SELECT vault_path FROM resources WHERE resc_id = ?1");
    vault.bind(1, resc_id);
    if (vault.step() != SQLITE_ROW) {
        return CAT_SQL_ERR;
    }
    out = {repl_num, resource, vault.text(0), vault_file_name(data_id, repl_num), 0, "", replica_intermediate, now};
    return tx.commit();
}

// Reads the partial upload together with its replica's file and its resource's vault path. out is
// reset first, so when there is no partial upload, or its replica row is gone, out stays empty and
// 0 is returned.
int catalog::partial_file_locked(int64_t data_id, released_file& out) {
    catalog_statement st(db_, "SELECT p.repl_num, s.vault_path, r.phys_path, p.part_file FROM partial_uploads p"
                              " JOIN replicas r ON p.data_id = r.data_id AND p.repl_num = r.repl_num"
                              " JOIN resources s ON r.resc_id = s.resc_id WHERE p.data_id = ?1");
    st.bind(1, data_id);
    const int rc = st.step();
    out = released_file{};
    if (rc == SQLITE_ROW) {
        out = {data_id, static_cast<int>(st.integer(0)), st.text(1), st.text(2), st.text(3)};
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}

// Updates one replica; a changed-row count other than 1 means the replica was not there. Making a
// replica good also makes every other replica stale, touches the object's modify time and ends any
// partial upload. That upload's file is passed back through released when asked for.
int catalog::set_replica_locked(int64_t data_id, int repl_num, int status, int64_t size,
                                const std::string& checksum, released_file* released) {
    const int64_t now = now_seconds();
    {
        catalog_statement st(db_, "UPDATE replicas SET repl_status = ?3, data_size = ?4, checksum = ?5,"
                                  " modify_time = ?6 WHERE data_id = ?1 AND repl_num = ?2");
        st.bind(1, data_id)
            .bind(2, static_cast<int64_t>(repl_num))
            .bind(3, static_cast<int64_t>(status))
            .bind(4, size)
            .bind(5, checksum)
            .bind(6, now);
        if (st.step() != SQLITE_DONE) {
            return CAT_SQL_ERR;
        }
        if (sqlite3_changes(db_) != 1) {
            return CAT_UNKNOWN_FILE; // removed meanwhile
        }
    }
    if (status == replica_good) {
        released_file ended;
        // The partial upload is read before the DELETE below, which removes the row naming the
        // file.
        if (partial_file_locked(data_id, ended) < 0) {
            return CAT_SQL_ERR;
        }
        if (released != nullptr) {
            *released = ended;
        }
        catalog_statement others(db_, "UPDATE replicas SET repl_status = ?3 WHERE data_id = ?1 AND repl_num != ?2");
        others.bind(1, data_id).bind(2, static_cast<int64_t>(repl_num)).bind(3, static_cast<int64_t>(replica_stale));
        catalog_statement object(db_, "UPDATE data_objects SET modify_time = ?2 WHERE data_id = ?1");
        object.bind(1, data_id).bind(2, now);
        // Any partial upload is older than the contents just made good.
        catalog_statement partial(db_, "DELETE FROM partial_uploads WHERE data_id = ?1");
        partial.bind(1, data_id);
        if (others.step() != SQLITE_DONE || object.step() != SQLITE_DONE || partial.step() != SQLITE_DONE) {
            return CAT_SQL_ERR;
        }
    }
    return 0;
}

// Sets a replica without checking its file and without a file step; released is not asked for.
int catalog::set_replica(int64_t data_id, int repl_num, int status, int64_t size, const std::string& checksum) {
    return commit_replica_step(data_id, repl_num, nullptr, status, size, checksum, nullptr, nullptr);
}

// Makes the replica good only if it still points at replica_file. make_file runs after the catalog
// update and before the commit.
int catalog::commit_replica(int64_t data_id, int repl_num, const std::string& replica_file, int64_t size,
                            const std::string& checksum, const file_step& make_file, released_file& released) {
    return commit_replica_step(data_id, repl_num, &replica_file, replica_good, size, checksum, make_file, &released);
}

int catalog::commit_replica_step(int64_t data_id, int repl_num, const std::string* replica_file, int status,
                                 int64_t size, const std::string& checksum, const file_step& make_file,
                                 released_file* released) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    // With no file given, the check is skipped and the update runs directly.
    int result = replica_file != nullptr ? replica_holds_locked(db_, data_id, repl_num, *replica_file) : 0;
    if (result == 0) {
        result = set_replica_locked(data_id, repl_num, status, size, checksum, released);
    }
    // make_file runs with mutex_ held and the transaction open. A failure from it skips the
    // commit, so the catalog change is not kept.
    if (result == 0 && make_file) {
        result = make_file();
    }
    // Any earlier failure is returned as it is; otherwise the commit's result becomes the answer.
    result = result < 0 ? result : tx.commit();
    // On failure the partial upload row was not deleted, so no file is reported as released.
    if (result < 0 && released != nullptr) {
        *released = released_file{}; // nothing changed
    }
    return result;
}

// Records where an unfinished write stands. check runs first, then the replica must still point at
// replica_file. With keep, the partial upload row is set to file, replacing any earlier one;
// without keep, the row for file is dropped. mark_stale then turns the replica stale, with size
// and an empty checksum.
int catalog::record_unfinished_write(int64_t data_id, int repl_num, const std::string& replica_file,
                                     const std::string& file, const partial_row* keep, bool mark_stale,
                                     int64_t size, const file_step& check, released_file& released) {
    released = released_file{};
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    int status = check ? check() : 0;
    if (status == 0) {
        status = replica_holds_locked(db_, data_id, repl_num, replica_file);
    }
    if (status < 0) {
        return status;
    }
    released_file replaced;
    // The earlier partial upload is read only when it is about to be replaced.
    if (keep != nullptr && (status = partial_file_locked(data_id, replaced)) < 0) {
        return status;
    }
    if (keep != nullptr) {
        catalog_statement st(db_, "INSERT OR REPLACE INTO partial_uploads (data_id, repl_num, part_file,"
                                  " expected_size, written, modify_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        st.bind(1, data_id)
            .bind(2, static_cast<int64_t>(repl_num))
            .bind(3, file)
            .bind(4, keep->expected_size)
            .bind(5, keep->written)
            .bind(6, now_seconds());
        status = st.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
    } else {
        catalog_statement st(db_, "DELETE FROM partial_uploads WHERE data_id = ?1 AND part_file = ?2");
        st.bind(1, data_id).bind(2, file);
        status = st.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
    }
    if (status == 0 && mark_stale) {
        status = set_replica_locked(data_id, repl_num, replica_stale, size, "", nullptr);
    }
    if (status == 0) {
        status = tx.commit();
    }
    // The replaced file is handed back only after the commit, and only when it is a different
    // file. For example, repl 0 "a" replaced by repl 0 "b" releases "a", while recording "a" again
    // releases nothing.
    if (status == 0 && !replaced.name.empty() && (replaced.repl_num != repl_num || replaced.name != file)) {
        released = replaced;
    }
    return status;
}

// Unlike record_unfinished_write, this checks the replica's file before the caller's check runs.
// Either one failing ends the call without writing.
int catalog::set_checksum(int64_t data_id, int repl_num, const std::string& replica_file,
                          const std::string& checksum, const file_step& check) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    int status = replica_holds_locked(db_, data_id, repl_num, replica_file);
    if (status == 0 && check) {
        status = check();
    }
    if (status < 0) {
        return status;
    }
    catalog_statement st(db_, "UPDATE replicas SET checksum = ?3 WHERE data_id = ?1 AND repl_num = ?2");
    st.bind(1, data_id).bind(2, static_cast<int64_t>(repl_num)).bind(3, checksum);
    if (st.step() != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    // A replica removed meanwhile changes no row.
    if (sqlite3_changes(db_) != 1) {
        return CAT_UNKNOWN_FILE;
    }
    return tx.commit();
}

// A single statement turns every replica still in replica_intermediate, across all objects, into
// replica_stale.
int catalog::end_interrupted_writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "UPDATE replicas SET repl_status = ?1 WHERE repl_status = ?2");
    st.bind(1, static_cast<int64_t>(replica_stale)).bind(2, static_cast<int64_t>(replica_intermediate));
    return st.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}

// Lists each replica file and each partial upload file with its resource's vault path. out is
// cleared first.
int catalog::referenced_files(std::vector<std::pair<std::string, std::string>>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out.clear();
    catalog_statement replicas(db_, "SELECT s.vault_path, r.phys_path FROM replicas r"
                                    " JOIN resources s ON r.resc_id = s.resc_id");
    int rc = 0;
    while ((rc = replicas.step()) == SQLITE_ROW) {
        out.emplace_back(replicas.text(0), replicas.text(1));
    }
    if (rc != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    // A partial upload's file lies beside its replica's.
    catalog_statement partials(db_, "SELECT s.vault_path, r.phys_path, p.part_file FROM partial_uploads p"
                                    " JOIN replicas r ON p.data_id = r.data_id AND p.repl_num = r.repl_num"
                                    " JOIN resources s ON r.resc_id = s.resc_id");
    while ((rc = partials.step()) == SQLITE_ROW) {
        const std::string file = partials.text(1);
        // Keeps phys_path up to and including its first slash. So phys_path a/b/f with part file p
        // gives a/p, and a phys_path without a slash gives p alone.
        out.emplace_back(partials.text(0), file.substr(0, file.find('/') + 1) + partials.text(2));
    }
    return rc == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}

// Drops only the partial upload row; the file itself is not touched here.
int catalog::remove_partial(int64_t data_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "DELETE FROM partial_uploads WHERE data_id = ?1");
    st.bind(1, data_id);
    return st.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}

// Deletes the partial upload, the replicas and the object row in that order. It stops at the first
// failure without committing, and vault files are not touched here.
int catalog::remove_data_object(int64_t data_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    catalog_statement partial(db_, "DELETE FROM partial_uploads WHERE data_id = ?1");
    partial.bind(1, data_id);
    catalog_statement replicas(db_, "DELETE FROM replicas WHERE data_id = ?1");
    replicas.bind(1, data_id);
    catalog_statement object(db_, "DELETE FROM data_objects WHERE data_id = ?1");
    object.bind(1, data_id);
    if (partial.step() != SQLITE_DONE || replicas.step() != SQLITE_DONE || object.step() != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    return tx.commit();
}

// An unknown name returns SYS_INVALID_RESC_INPUT and leaves out unchanged.
int catalog::find_resource(const std::string& name, resource_record& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "SELECT resc_name, resc_type, host, vault_path, create_time FROM resources"
                              " WHERE resc_name = ?1");
    st.bind(1, name);
    const int status = row_or(st.step(), SYS_INVALID_RESC_INPUT);
    if (status == 0) {
        out = {st.text(0), st.text(1), st.text(2), st.text(3), st.integer(4)};
    }
    return status;
}

} // namespace tevrad
