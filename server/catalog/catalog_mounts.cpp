// Mount records for collections that exist already (tar mounts extract
// into the collection first and record the mount last).
#include "catalog/catalog.hpp"

#include <ctime>

#include <sqlite3.h>

#include <tevra/error_codes.h>

#include "catalog/catalog_statement.hpp"

namespace tevrad {

// Looks up the collection, resolves the resource name, refuses a collection that already has a
// mount, then inserts the row and commits. The collection is checked before the resource, so a
// missing collection reports CAT_UNKNOWN_COLLECTION even when the resource is also unknown.
int catalog::record_mount(const mount_row& row) {
    std::lock_guard<std::mutex> lock(mutex_);
    transaction tx(db_);
    if (!tx.ok()) {
        return CAT_SQL_ERR;
    }
    catalog_statement coll(db_, "SELECT coll_id FROM collections WHERE coll_name = ?1");
    coll.bind(1, row.collection);
    if (coll.step() != SQLITE_ROW) {
        return CAT_UNKNOWN_COLLECTION;
    }
    const int64_t coll_id = coll.integer(0);
    int64_t resc_id = 0;
    if (const int status = resource_id_locked(db_, row.resource, resc_id); status < 0) {
        return status;
    }
    catalog_statement taken(db_, "SELECT 1 FROM mounted_collections WHERE coll_id = ?1");
    taken.bind(1, coll_id);
    // coll_id is the primary key of mounted_collections, so a collection has at most one mount.
    // Checking here returns CAT_NAME_EXISTS_AS_COLLECTION instead of a constraint error.
    if (taken.step() == SQLITE_ROW) {
        return CAT_NAME_EXISTS_AS_COLLECTION;
    }
    catalog_statement insert(db_, "INSERT INTO mounted_collections (coll_id, mount_kind, phys_path, resc_id,"
                                  " source_data_id, create_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.bind(1, coll_id).bind(2, row.kind).bind(3, row.phys_path).bind(4, resc_id);
    insert.bind(5, row.source_data_id).bind(6, static_cast<int64_t>(std::time(nullptr)));
    if (insert.step() != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    return tx.commit();
}

// An unknown collection makes the subquery NULL, and a collection without a mount matches no row.
// Both delete nothing and still return 0.
int catalog::forget_mount(const std::string& collection) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "DELETE FROM mounted_collections WHERE coll_id ="
                              " (SELECT coll_id FROM collections WHERE coll_name = ?1)");
    st.bind(1, collection);
    return st.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}

} // namespace tevrad
