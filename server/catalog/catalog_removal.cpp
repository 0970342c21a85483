// The catalog's removals, trims and renames.
//
// Subtrees are matched by comparing the leading characters of a name with
// the path and a "/", never with LIKE, so that "%" or "_" in a user's path
// match only themselves and /z/a never takes in /z/ab.
#include "catalog/catalog.hpp"

#include <algorithm>
#include <ctime>

#include <sqlite3.h>

#include <tevra/error_codes.h>

#include "catalog/catalog_statement.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

// Matches the path itself or any name whose first length(?1) + 1 characters equal the path and a
// slash. ?1 is bound once and used three times, so for "/z/a" the first five characters of each
// name are compared with "/z/a/".
constexpr const char* below_clause = "(coll_name = ?1 OR substr(coll_name, 1, length(?1) + 1) = ?1 || '/')";

// Returns the text after the last slash, so "/z/a/f" gives "f". With no slash, find_last_of gives
// npos, npos + 1 wraps to 0, and the whole string comes back.
std::string leaf_of(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

int64_t now_seconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

// Clears both outputs, then fills collections with the path's collection and each one below it,
// ordered longest name first. A child's name is longer than its parent's, so children come before
// parents. objects gets the full path of each object in those collections, in data_id order. A
// path naming no collection gives two empty lists and 0. A failed step gives CAT_SQL_ERR and keeps
// the rows read so far.
int catalog::list_subtree(const std::string& path, std::vector<std::string>& objects,
                          std::vector<collection_row>& collections) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects.clear();
    collections.clear();
    catalog_statement cs(db_, (std::string("SELECT coll_id, coll_name, owner_name, create_time, modify_time"
                                           " FROM collections WHERE ") +
                               below_clause + " ORDER BY length(coll_name) DESC, coll_name")
                                  .c_str());
    cs.bind(1, path);
    int rc = 0;
    while ((rc = cs.step()) == SQLITE_ROW) {
        collections.push_back({cs.integer(0), cs.text(1), cs.text(2), cs.integer(3), cs.integer(4)});
    }
    if (rc != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    catalog_statement ds(db_, "SELECT c.coll_name, d.data_name FROM data_objects d JOIN collections c"
                              " ON d.coll_id = c.coll_id WHERE c.coll_name = ?1"
                              " OR substr(c.coll_name, 1, length(?1) + 1) = ?1 || '/' ORDER BY d.data_id");
    ds.bind(1, path);
    while ((rc = ds.step()) == SQLITE_ROW) {
        const std::string coll = ds.text(0);
        // Objects in the root collection get "/" + name, so "/" and "f" give "/f" rather than
        // "//f".
        objects.push_back(coll == "/" ? "/" + ds.text(1) : coll + "/" + ds.text(1));
    }
    return rc == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}

// Deletes each id's partial uploads, replicas and object row, in that order, inside one
// transaction. A failed step returns early and the transaction's destructor rolls all of it back.
// An id with no rows deletes nothing and still succeeds, and an empty list commits an empty
// transaction.
int catalog::remove_data_objects(const std::vector<int64_t>& ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    catalog_statement partial(db_, "DELETE FROM partial_uploads WHERE data_id = ?1");
    catalog_statement replicas(db_, "DELETE FROM replicas WHERE data_id = ?1");
    catalog_statement object(db_, "DELETE FROM data_objects WHERE data_id = ?1");
    for (const int64_t id : ids) {
        for (catalog_statement* st : {&partial, &replicas, &object}) {
            st->bind(1, id);
            if (st->step() != SQLITE_DONE) {
                return CAT_SQL_ERR;
            }
            // Clears the step state and the bindings so the same prepared statement can take the
            // next id.
            st->reset();
        }
    }
    return tx.commit();
}

int catalog::remove_replica(int64_t data_id, int repl_num) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "DELETE FROM replicas WHERE data_id = ?1 AND repl_num = ?2");
    st.bind(1, data_id).bind(2, static_cast<int64_t>(repl_num));
    if (st.step() != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    // sqlite3_changes counts the rows deleted by the last statement. Zero means no replica had
    // this data_id and number.
    return sqlite3_changes(db_) > 0 ? 0 : CAT_UNKNOWN_FILE;
}

namespace {

// What is at path: 0 free, or the code naming what holds it.
int occupant_locked(sqlite3* db, const std::string& path) {
    catalog_statement coll(db, "SELECT 1 FROM collections WHERE coll_name = ?1");
    coll.bind(1, path);
    if (coll.step() == SQLITE_ROW) {
        return CAT_NAME_EXISTS_AS_COLLECTION;
    }
    // The object at path is one whose collection is the path's parent and whose name is its last
    // part, so "/z/a/f" looks for "f" in "/z/a".
    catalog_statement data(db, "SELECT 1 FROM data_objects d JOIN collections c ON d.coll_id = c.coll_id"
                               " WHERE c.coll_name = ?1 AND d.data_name = ?2");
    data.bind(1, logical_parent(path)).bind(2, leaf_of(path));
    return data.step() == SQLITE_ROW ? CAT_NAME_EXISTS_AS_DATAOBJ : 0;
}

} // namespace

// Under the lock and one immediate transaction, checks that from is a collection, that to's parent
// is one and that to is free, returning the first failing code. Objects refer to collections by
// coll_id, so they follow the rename untouched.
int catalog::rename_collection(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    collection_row source;
    collection_row parent;
    int status = find_collection_locked(from, source);
    if (status < 0 || (status = find_collection_locked(logical_parent(to), parent)) < 0) {
        return status;
    }
    if ((status = occupant_locked(db_, to)) < 0) {
        return status;
    }
    // The new names first, then the parents, both by the same prefix swap.
    catalog_statement names(db_, (std::string("UPDATE collections SET coll_name = ?2 || substr(coll_name, length(?1)"
                                              " + 1), modify_time = ?3 WHERE ") +
                                  below_clause)
                                     .c_str());
    // Keeps everything after from: with from "/z/a" and to "/z/b", "/z/a/c" keeps substr from
    // position 5, "/c", and becomes "/z/b/c".
    names.bind(1, from).bind(2, to).bind(3, now_seconds());
    catalog_statement top(db_, "UPDATE collections SET parent_name = ?2 WHERE coll_name = ?1");
    top.bind(1, to).bind(2, logical_parent(to));
    catalog_statement below(db_, "UPDATE collections SET parent_name = ?2 || substr(parent_name, length(?1) + 1)"
                                 " WHERE parent_name = ?1 OR substr(parent_name, 1, length(?1) + 1) = ?1 || '/'");
    below.bind(1, from).bind(2, to);
    // top must run after names because it finds its row by the new name. Any failure returns, and
    // the transaction rolls back.
    if (names.step() != SQLITE_DONE || below.step() != SQLITE_DONE || top.step() != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    return tx.commit();
}

// Rewrites the object's coll_id and name in place after the same checks as rename_collection. The
// data_id is kept, so its replicas stay attached.
int catalog::rename_data_object(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    object_row source;
    collection_row parent;
    int status = find_data_object_locked(from, source);
    if (status < 0 || (status = find_collection_locked(logical_parent(to), parent)) < 0) {
        return status;
    }
    if ((status = occupant_locked(db_, to)) < 0) {
        return status;
    }
    catalog_statement st(db_, "UPDATE data_objects SET coll_id = ?2, data_name = ?3, modify_time = ?4"
                              " WHERE data_id = ?1");
    st.bind(1, source.id).bind(2, parent.id).bind(3, leaf_of(to)).bind(4, now_seconds());
    if (st.step() != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    return tx.commit();
}

// The EXISTS term makes an unknown resource update nothing, giving CAT_UNKNOWN_FILE, instead of
// setting resc_id to the NULL an empty sub-select yields.
int catalog::move_replica(int64_t data_id, int repl_num, const std::string& resource) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "UPDATE replicas SET resc_id = (SELECT resc_id FROM resources WHERE resc_name = ?3),"
                              " modify_time = ?4 WHERE data_id = ?1 AND repl_num = ?2"
                              " AND EXISTS (SELECT 1 FROM resources WHERE resc_name = ?3)");
    st.bind(1, data_id).bind(2, static_cast<int64_t>(repl_num)).bind(3, resource).bind(4, now_seconds());
    if (st.step() != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    return sqlite3_changes(db_) > 0 ? 0 : CAT_UNKNOWN_FILE;
}

// Marks the replica good and records its size and checksum. Zero changed rows means no such
// replica, which gives CAT_UNKNOWN_FILE.
int catalog::finish_replica_copy(int64_t data_id, int repl_num, int64_t size, const std::string& checksum) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "UPDATE replicas SET repl_status = ?3, data_size = ?4, checksum = ?5, modify_time = ?6"
                              " WHERE data_id = ?1 AND repl_num = ?2");
    st.bind(1, data_id)
        .bind(2, static_cast<int64_t>(repl_num))
        .bind(3, static_cast<int64_t>(replica_good))
        .bind(4, size)
        .bind(5, checksum)
        .bind(6, now_seconds());
    if (st.step() != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    return sqlite3_changes(db_) > 0 ? 0 : CAT_UNKNOWN_FILE;
}

} // namespace tevrad
