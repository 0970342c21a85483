// Registered files and mounted collections in the catalog.
#include "catalog/catalog.hpp"

#include <ctime>

#include <sqlite3.h>

#include <tevra/error_codes.h>

#include "catalog/catalog_statement.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

// Wall-clock seconds, used as create and modify time.
int64_t registration_time() {
    return static_cast<int64_t>(std::time(nullptr));
}

// A registered file already holds its data, so the replica is good at once, with the caller's size
// and checksum. A replica from insert_replica_locked instead starts out intermediate.
int insert_registered_replica_locked(sqlite3* db, int64_t data_id, int repl_num, int64_t resc_id,
                                     const catalog::registration& file, int64_t now) {
    catalog_statement st(db, "INSERT INTO replicas (data_id, repl_num, resc_id, phys_path, data_size, checksum,"
                             " repl_status, modify_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    st.bind(1, data_id)
        .bind(2, static_cast<int64_t>(repl_num))
        .bind(3, resc_id)
        .bind(4, file.file)
        .bind(5, file.size)
        .bind(6, file.checksum)
        .bind(7, static_cast<int64_t>(catalog::replica_good))
        .bind(8, now);
    return st.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}

// Performs the same three deletes as remove_data_object, but inside the caller's transaction
// rather than its own. It returns at the first failure.
int delete_object_locked(sqlite3* db, int64_t data_id) {
    for (const char* sql : {"DELETE FROM partial_uploads WHERE data_id = ?1", "DELETE FROM replicas WHERE data_id = ?1",
                            "DELETE FROM data_objects WHERE data_id = ?1"}) {
        catalog_statement st(db, sql);
        st.bind(1, data_id);
        if (st.step() != SQLITE_DONE) {
            return CAT_SQL_ERR;
        }
    }
    return 0;
}

} // namespace

// Creates the listed collections and then one object per file, all in one transaction. The first
// failure leaves its path, or the resource name, in failed, and nothing is committed. With
// replace, an object already at a path is deleted, passed back in replaced and registered again
// under a new id.
int catalog::register_files(const std::vector<std::string>& collections, const std::vector<registration>& files,
                            const std::string& owner, const std::string& data_type, const std::string& resource,
                            bool replace, std::vector<object_row>& replaced, std::string& failed) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    int64_t resc_id = 0;
    int status = resource_id_locked(db_, resource, resc_id);
    if (status < 0) {
        failed = resource;
        return status;
    }
    const int64_t now = registration_time();
    for (const std::string& path : collections) {
        collection_row found;
        object_row object;
        // An existing collection is skipped, so a name that is listed twice or already present
        // does no harm.
        if ((status = find_collection_locked(path, found)) == 0) {
            continue;
        }
        failed = path;
        if (status != CAT_UNKNOWN_COLLECTION) {
            return status;
        }
        if ((status = find_data_object_locked(path, object)) != OBJ_PATH_DOES_NOT_EXIST) {
            return status == 0 ? CAT_NAME_EXISTS_AS_DATAOBJ : status;
        }
        // The parent must already exist or be listed earlier, so parents have to come before their
        // children in collections.
        if ((status = find_collection_locked(logical_parent(path), found)) < 0) {
            return status;
        }
        catalog_statement st(db_, "INSERT INTO collections (coll_name, parent_name, owner_name, create_time,"
                                  " modify_time) VALUES (?1, ?2, ?3, ?4, ?4)");
        st.bind(1, path).bind(2, logical_parent(path)).bind(3, owner).bind(4, now);
        if (st.step() != SQLITE_DONE) {
            return CAT_SQL_ERR;
        }
    }
    for (const registration& file : files) {
        failed = file.path;
        collection_row parent;
        if ((status = find_collection_locked(logical_parent(file.path), parent)) < 0) {
            return status;
        }
        collection_row same_name;
        if ((status = find_collection_locked(file.path, same_name)) != CAT_UNKNOWN_COLLECTION) {
            return status == 0 ? CAT_NAME_EXISTS_AS_COLLECTION : status;
        }
        object_row existing;
        status = find_data_object_locked(file.path, existing);
        // Without replace, an existing object stops the batch.
        if (status == 0) {
            if (!replace) {
                return CAT_NAME_EXISTS_AS_DATAOBJ;
            }
            if ((status = delete_object_locked(db_, existing.id)) < 0) {
                return status;
            }
            replaced.push_back(std::move(existing));
        } else if (status != OBJ_PATH_DOES_NOT_EXIST) {
            return status;
        }
        // A fresh id is taken even when replacing, so anything that referred to the deleted object
        // does not reach the new one.
        int64_t data_id = 0;
        if ((status = next_data_id_locked(db_, data_id)) < 0) {
            return status;
        }
        catalog_statement st(db_, "INSERT INTO data_objects (data_id, coll_id, data_name, owner_name, data_type,"
                                  " create_time, modify_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
        st.bind(1, data_id)
            .bind(2, parent.id)
            .bind(3, file.path.substr(file.path.find_last_of('/') + 1))
            .bind(4, owner)
            .bind(5, data_type)
            .bind(6, now);
        if (st.step() != SQLITE_DONE) {
            return CAT_SQL_ERR;
        }
        if ((status = insert_registered_replica_locked(db_, data_id, 0, resc_id, file, now)) < 0) {
            return status;
        }
    }
    failed.clear();
    return tx.commit();
}

// Adds a replica of an already registered file at the next free number; it is good at once.
int catalog::add_registered_replica(int64_t data_id, const std::string& resource, const registration& file) {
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
    if ((status = insert_registered_replica_locked(db_, data_id, repl_num, resc_id, file, registration_time())) < 0) {
        return status;
    }
    return tx.commit();
}

// Makes a new collection and its mount record together. The parent must exist, and the name must
// be free both as a collection and as an object.
int catalog::add_mount(const mount_row& mount, const std::string& owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    int64_t resc_id = 0;
    int status = resource_id_locked(db_, mount.resource, resc_id);
    if (status < 0) {
        return status;
    }
    collection_row found;
    if ((status = find_collection_locked(logical_parent(mount.collection), found)) < 0) {
        return status;
    }
    if ((status = find_collection_locked(mount.collection, found)) != CAT_UNKNOWN_COLLECTION) {
        return status == 0 ? CAT_NAME_EXISTS_AS_COLLECTION : status;
    }
    object_row object;
    if ((status = find_data_object_locked(mount.collection, object)) != OBJ_PATH_DOES_NOT_EXIST) {
        return status == 0 ? CAT_NAME_EXISTS_AS_DATAOBJ : status;
    }
    const int64_t now = registration_time();
    {
        catalog_statement st(db_, "INSERT INTO collections (coll_name, parent_name, owner_name, create_time,"
                                  " modify_time) VALUES (?1, ?2, ?3, ?4, ?4)");
        st.bind(1, mount.collection).bind(2, logical_parent(mount.collection)).bind(3, owner).bind(4, now);
        if (st.step() != SQLITE_DONE) {
            return CAT_SQL_ERR;
        }
    }
    catalog_statement st(db_, "INSERT INTO mounted_collections (coll_id, mount_kind, phys_path, resc_id,"
                              " source_data_id, create_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    // Uses the rowid of the collection row inserted just above as coll_id, so no other insert may
    // run between the two.
    st.bind(1, sqlite3_last_insert_rowid(db_))
        .bind(2, mount.kind)
        .bind(3, mount.phys_path)
        .bind(4, resc_id)
        .bind(5, mount.source_data_id)
        .bind(6, now);
    if (st.step() != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    return tx.commit();
}

// Finds the mount named path or, when enclosing is set, any mount whose name followed by a slash
// starts path. With mounts /z/m and /z/m/n, path /z/m/n/f matches both, and the longer /z/m/n
// wins. The slash keeps /z/mx from matching /z/m.
int catalog::find_mount(const std::string& path, bool enclosing, mount_row& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The nearest enclosing mount is the one with the longest name.
    catalog_statement st(db_, "SELECT m.coll_id, c.coll_name, c.owner_name, m.mount_kind, m.phys_path, s.resc_name,"
                              " m.source_data_id, m.create_time FROM mounted_collections m"
                              " JOIN collections c ON m.coll_id = c.coll_id JOIN resources s ON m.resc_id = s.resc_id"
                              " WHERE c.coll_name = ?1 OR (?2 AND substr(?1, 1, length(c.coll_name) + 1) ="
                              " c.coll_name || '/') ORDER BY length(c.coll_name) DESC LIMIT 1");
    st.bind(1, path).bind(2, static_cast<int64_t>(enclosing ? 1 : 0));
    const int status = row_or(st.step(), CAT_NOT_A_SPECIAL_COLLECTION);
    if (status == 0) {
        out = {st.integer(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.integer(6),
               st.integer(7)};
    }
    return status;
}

// Drops the mount record, then every object and collection at or below the mount's collection, in
// one transaction. Vault files are not touched here.
int catalog::remove_mount(const mount_row& mount) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    // Matches the name itself or names under it: for /z/m it covers /z/m and /z/m/a, but not
    // /z/mx.
    const char* const below = "(coll_name = ?1 OR substr(coll_name, 1, length(?1) + 1) = ?1 || '/')";
    const std::string ids = std::string("SELECT data_id FROM data_objects WHERE coll_id IN"
                                        " (SELECT coll_id FROM collections WHERE ") +
                            below + ")";
    {
        catalog_statement st(db_, "DELETE FROM mounted_collections WHERE coll_id = ?1");
        st.bind(1, mount.coll_id);
        if (st.step() != SQLITE_DONE) {
            return CAT_SQL_ERR;
        }
    }
    // Collections go last because the three data-object deletes find their ids through the
    // collection rows.
    const std::string statements[] = {
        "DELETE FROM partial_uploads WHERE data_id IN (" + ids + ")",
        "DELETE FROM replicas WHERE data_id IN (" + ids + ")",
        "DELETE FROM data_objects WHERE data_id IN (" + ids + ")",
        std::string("DELETE FROM collections WHERE ") + below,
    };
    for (const std::string& sql : statements) {
        catalog_statement st(db_, sql.c_str());
        st.bind(1, mount.collection);
        if (st.step() != SQLITE_DONE) {
            return CAT_SQL_ERR;
        }
    }
    return tx.commit();
}

} // namespace tevrad
