/*
 * Implements opening the catalog, first-start setup, and the user and resource queries, all over
 * one SQLite connection. open creates the file, switches it to WAL, turns on foreign keys, creates
 * any missing tables and upgrades older schemas. Every public method takes mutex_ before it
 * touches db_. initialise and add_user start with BEGIN IMMEDIATE, call the _locked helpers (which
 * assume the lock and the open transaction are held), then commit or roll back, so no half-made
 * zone or user is left. add_user_locked reads the zone row, so the zone must be inserted before
 * any user.
 */
#include "catalog/catalog.hpp"

#include <ctime>

#include <sqlite3.h>

#include <tevra/error_codes.h>

#include "catalog/catalog_statement.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

// IF NOT EXISTS lets open run this on every start against a file that already has its tables. The
// REFERENCES clauses are enforced only because open turns foreign_keys on for this connection.
const char* const schema_sql = R"SQL(
CREATE TABLE IF NOT EXISTS zone (
  zone_name TEXT PRIMARY KEY,
  create_time INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
  user_id INTEGER PRIMARY KEY,
  user_name TEXT NOT NULL UNIQUE,
  user_type TEXT NOT NULL CHECK (user_type IN ('admin', 'user')),
  priv_level INTEGER NOT NULL,
  pw_salt BLOB NOT NULL,
  pw_iterations INTEGER NOT NULL,
  pw_key BLOB NOT NULL,
  create_time INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS resources (
  resc_id INTEGER PRIMARY KEY,
  resc_name TEXT NOT NULL UNIQUE,
  resc_type TEXT NOT NULL,
  host TEXT NOT NULL,
  vault_path TEXT NOT NULL,
  create_time INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS collections (
  coll_id INTEGER PRIMARY KEY,
  coll_name TEXT NOT NULL UNIQUE,
  parent_name TEXT NOT NULL,
  owner_name TEXT NOT NULL,
  create_time INTEGER NOT NULL,
  modify_time INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS data_objects (
  data_id INTEGER PRIMARY KEY,
  coll_id INTEGER NOT NULL REFERENCES collections(coll_id),
  data_name TEXT NOT NULL,
  owner_name TEXT NOT NULL,
  data_type TEXT NOT NULL DEFAULT 'generic',
  create_time INTEGER NOT NULL,
  modify_time INTEGER NOT NULL,
  UNIQUE (coll_id, data_name)
);
CREATE TABLE IF NOT EXISTS replicas (
  data_id INTEGER NOT NULL REFERENCES data_objects(data_id),
  repl_num INTEGER NOT NULL,
  resc_id INTEGER NOT NULL REFERENCES resources(resc_id),
  phys_path TEXT NOT NULL,
  data_size INTEGER NOT NULL,
  checksum TEXT NOT NULL DEFAULT '',
  repl_status INTEGER NOT NULL,
  modify_time INTEGER NOT NULL,
  PRIMARY KEY (data_id, repl_num)
);
CREATE TABLE IF NOT EXISTS id_sequence (
  name TEXT PRIMARY KEY,
  next_id INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS partial_uploads (
  data_id INTEGER PRIMARY KEY REFERENCES data_objects(data_id),
  repl_num INTEGER NOT NULL,
  part_file TEXT NOT NULL,
  expected_size INTEGER NOT NULL,
  written TEXT NOT NULL,
  modify_time INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS mounted_collections (
  coll_id INTEGER PRIMARY KEY REFERENCES collections(coll_id),
  mount_kind TEXT NOT NULL,
  phys_path TEXT NOT NULL,
  resc_id INTEGER NOT NULL REFERENCES resources(resc_id),
  source_data_id INTEGER NOT NULL DEFAULT 0,
  create_time INTEGER NOT NULL
);
)SQL";

// Wall-clock seconds, stored as create and modify times.
int64_t now_seconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

// Only ASCII letters, digits and the three symbols pass, so any byte of a multi-byte UTF-8
// character is refused. The length must be below NAME_LEN. For example "alice@lab" passes, while
// ".alice", "-x" and "al ice" fail.
bool valid_user_name(const std::string& name) {
    if (name.empty() || name.size() >= NAME_LEN || name[0] == '.' || name[0] == '-') {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-' || c == '@';
        if (!ok) {
            return false;
        }
    }
    return true;
}

catalog::~catalog() {
    close();
}

int catalog::open(const std::string& path, std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    // CREATE makes the file when it is absent. FULLMUTEX also serialises the handle inside SQLite.
    // NOFOLLOW refuses a path that is a symbolic link. A failed open can still yield a handle, so
    // the message is read from it before it is closed, and db_ is reset so later calls see no
    // connection.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                                                SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        message = db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open the catalog";
        sqlite3_close(db_);
        db_ = nullptr;
        return CAT_SQL_ERR;
    }
    // Waits up to 10 seconds for a lock held by another connection, for example a concurrent user
    // add, instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 10000);
    // Kept so that open_reader can open further connections on the same file.
    path_ = path;
    // Runs in this order: WAL, foreign keys, tables, then the upgrade. It stops at the first
    // failure, and the error text is taken before the handle is closed.
    if (exec_locked("PRAGMA journal_mode=WAL;") < 0 || exec_locked("PRAGMA foreign_keys=ON;") < 0 ||
        exec_locked(schema_sql) < 0 || upgrade_schema_locked() < 0) {
        message = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        return CAT_SQL_ERR;
    }
    return 0;
}

void catalog::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ != nullptr) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

// The error text is not collected here; a caller that needs it reads sqlite3_errmsg(db_), as open
// does.
int catalog::exec_locked(const char* sql) {
    // Used only for fixed texts of this file, never for anything built from
    // input.
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : CAT_SQL_ERR;
}

// Empty both before initialise, when the zone table has no row, and when the query fails.
std::string catalog::zone_name() {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "SELECT zone_name FROM zone LIMIT 1");
    return st.step() == SQLITE_ROW ? st.text(0) : std::string();
}

// OR IGNORE makes an existing collection of that name (coll_name is UNIQUE) a success that leaves
// the row unchanged. ?4 fills both create and modify time.
int catalog::add_collection_locked(const std::string& path, const std::string& owner, int64_t now) {
    catalog_statement st(db_, "INSERT OR IGNORE INTO collections (coll_name, parent_name, owner_name, create_time,"
                              " modify_time) VALUES (?1, ?2, ?3, ?4, ?4)");
    st.bind(1, path).bind(2, logical_parent(path)).bind(3, owner).bind(4, now);
    return st.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}

// The caller holds mutex_ and an open transaction, so the existence check and the insert cannot be
// separated by another write. Checking first makes a duplicate return SYS_NOT_ALLOWED rather than
// a constraint failure reported as CAT_SQL_ERR.
int catalog::add_user_locked(const std::string& name, user_type type, const password_key& key, int64_t now) {
    {
        catalog_statement exists(db_, "SELECT 1 FROM users WHERE user_name = ?1");
        exists.bind(1, name);
        const int rc = exists.step();
        if (rc == SQLITE_ROW) {
            return SYS_NOT_ALLOWED;
        }
        if (rc != SQLITE_DONE) {
            return CAT_SQL_ERR;
        }
    }
    catalog_statement st(db_, "INSERT INTO users (user_name, user_type, priv_level, pw_salt, pw_iterations, pw_key,"
                              " create_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    // The stored type is 'admin' or 'user', matching the CHECK constraint. The privilege level is
    // derived from the type, never passed in.
    st.bind(1, name)
        .bind(2, std::string(type == user_type::admin ? "admin" : "user"))
        .bind(3, static_cast<int64_t>(type == user_type::admin ? priv_level_admin : priv_level_user))
        .bind(4, key.salt)
        .bind(5, static_cast<int64_t>(key.iterations))
        .bind(6, key.key)
        .bind(7, now);
    if (st.step() != SQLITE_DONE) {
        return CAT_SQL_ERR;
    }
    // With no zone row the call fails, and the caller's rollback undoes the user insert. For
    // example, zone "z1" and user "bob" give /z1/home/bob and then /z1/trash/home/bob.
    catalog_statement zone(db_, "SELECT zone_name FROM zone LIMIT 1");
    if (zone.step() != SQLITE_ROW) {
        return CAT_SQL_ERR;
    }
    const std::string z = "/" + zone.text(0);
    int status = add_collection_locked(z + "/home/" + name, name, now);
    if (status == 0) {
        status = add_collection_locked(z + "/trash/home/" + name, name, now);
    }
    return status;
}

int catalog::initialise(const std::string& zone, const std::string& admin_name, const password_key& admin_key,
                        const std::vector<resource_record>& resources) {
    std::lock_guard<std::mutex> lock(mutex_);
    // IMMEDIATE takes the write lock up front, so no other connection writes between these steps.
    // A second initialise fails on the zone insert only if it uses the same zone name, since
    // zone_name is the key.
    if (exec_locked("BEGIN IMMEDIATE") < 0) {
        return CAT_SQL_ERR;
    }
    const int64_t now = now_seconds();
    int status = 0;
    {
        catalog_statement st(db_, "INSERT INTO zone (zone_name, create_time) VALUES (?1, ?2)");
        st.bind(1, zone).bind(2, now);
        status = st.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
    }
    const std::string z = "/" + zone;
    // Parents are created before children, all owned by the admin. Once one insert fails, the rest
    // are skipped.
    for (const std::string& path : {z, z + "/home", z + "/trash", z + "/trash/home"}) {
        if (status == 0) {
            status = add_collection_locked(path, admin_name, now);
        }
    }
    // Stops at the first failed insert; a duplicate resc_name fails on its UNIQUE constraint.
    for (const resource_record& r : resources) {
        if (status != 0) {
            break;
        }
        catalog_statement st(db_, "INSERT INTO resources (resc_name, resc_type, host, vault_path, create_time)"
                                  " VALUES (?1, ?2, ?3, ?4, ?5)");
        st.bind(1, r.name).bind(2, r.type).bind(3, r.host).bind(4, r.vault_path).bind(5, now);
        status = st.step() == SQLITE_DONE ? 0 : CAT_SQL_ERR;
    }
    if (status == 0) {
        status = add_user_locked(admin_name, user_type::admin, admin_key, now);
    }
    // A failed COMMIT also leads to ROLLBACK. With status still 0, the result is then CAT_SQL_ERR;
    // otherwise the first failure's code is returned.
    if (status == 0 && exec_locked("COMMIT") == 0) {
        return 0;
    }
    exec_locked("ROLLBACK");
    return status < 0 ? status : CAT_SQL_ERR;
}

int catalog::add_user(const std::string& name, user_type type, const password_key& key) {
    // Checked before the lock and the transaction, so a bad name costs no database work.
    if (!valid_user_name(name)) {
        return CAT_INVALID_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (exec_locked("BEGIN IMMEDIATE") < 0) {
        return CAT_SQL_ERR;
    }
    const int status = add_user_locked(name, type, key, now_seconds());
    if (status == 0 && exec_locked("COMMIT") == 0) {
        return 0;
    }
    exec_locked("ROLLBACK");
    return status < 0 ? status : CAT_SQL_ERR;
}

// Cross-joining the single zone row returns no row when the zone table is empty, so before
// initialise every name reads as CAT_INVALID_USER.
int catalog::find_user(const std::string& name, user_record& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "SELECT u.user_name, u.user_type, u.priv_level, u.pw_salt, u.pw_iterations, u.pw_key,"
                              " z.zone_name FROM users u, zone z WHERE u.user_name = ?1");
    st.bind(1, name);
    const int rc = st.step();
    if (rc == SQLITE_DONE) {
        return CAT_INVALID_USER;
    }
    if (rc != SQLITE_ROW) {
        return CAT_SQL_ERR;
    }
    out.name = st.text(0);
    // Any stored type other than 'admin' reads as ordinary.
    out.type = st.text(1) == "admin" ? user_type::admin : user_type::ordinary;
    out.priv_level = static_cast<int>(st.integer(2));
    out.key.salt = st.blob(3);
    const int64_t iterations = st.integer(4);
    out.key.key = st.blob(5);
    out.zone = st.text(6);
    // A damaged row must not become a usable key.
    if (out.key.salt.size() != password_salt_len || out.key.key.size() != password_key_len ||
        iterations < min_pbkdf2_iterations || iterations > max_pbkdf2_iterations) {
        return CAT_SQL_ERR;
    }
    // Set only after the checks pass. On CAT_SQL_ERR, out already holds the other fields, but
    // iterations keeps its earlier value.
    out.key.iterations = static_cast<uint32_t>(iterations);
    return 0;
}

int catalog::list_resources(std::vector<resource_record>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_statement st(db_, "SELECT resc_name, resc_type, host, vault_path, create_time FROM resources"
                              " ORDER BY resc_id");
    // Cleared first. If a step fails part-way, out keeps the rows read before the failure.
    out.clear();
    int rc = 0;
    while ((rc = st.step()) == SQLITE_ROW) {
        out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.integer(4)});
    }
    return rc == SQLITE_DONE ? 0 : CAT_SQL_ERR;
}

int catalog::counts(catalog_counts& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Four scalar subqueries in one statement give a single row, so all counts come from one read.
    catalog_statement st(db_, "SELECT (SELECT COUNT(*) FROM users), (SELECT COUNT(*) FROM collections),"
                              " (SELECT COUNT(*) FROM data_objects), (SELECT COUNT(*) FROM replicas)");
    if (st.step() != SQLITE_ROW) {
        return CAT_SQL_ERR;
    }
    out = {st.integer(0), st.integer(1), st.integer(2), st.integer(3)};
    return 0;
}

} // namespace tevrad
