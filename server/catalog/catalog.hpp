// The server's catalog: one SQLite file under the root holding the zone,
// users with their privilege levels and password keys, storage resources,
// collections, data objects and their replicas.
//
// All access goes through prepared statements with bound parameters. One
// connection is shared by all sessions behind a mutex; the file is in WAL mode
// so `tevrad user add` can write while a server runs.
#ifndef TEVRAD_CATALOG_HPP
#define TEVRAD_CATALOG_HPP

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/credentials.hpp"

struct sqlite3;

namespace tevrad {

enum class user_type { admin, ordinary };

// Privilege levels carried in userInfo_t.privLevel.
inline constexpr int priv_level_user = 3;
inline constexpr int priv_level_admin = 5;

struct user_record {
    std::string name;
    std::string zone;
    user_type type = user_type::ordinary;
    int priv_level = priv_level_user;
    password_key key;
};

struct resource_record {
    std::string name;
    std::string type;
    std::string host;
    std::string vault_path;
    int64_t create_time = 0;
};

struct catalog_counts {
    int64_t users = 0;
    int64_t collections = 0;
    int64_t data_objects = 0;
    int64_t replicas = 0;
};

class catalog {
  public:
    catalog() = default;
    ~catalog();
    catalog(const catalog&) = delete;
    catalog& operator=(const catalog&) = delete;

    // Opens (creating when absent) the file and its tables. 0 or a negative
    // code; message says why.
    int open(const std::string& path, std::string& message);
    void close();

    // The zone name once initialised, else empty.
    std::string zone_name();

    // First start: the zone, its root collections, the resources and the
    // admin user with home and trash, in one transaction.
    int initialise(const std::string& zone, const std::string& admin_name, const password_key& admin_key,
                   const std::vector<resource_record>& resources);

    // An ordinary or admin user with home and trash collections. An existing
    // user gives SYS_NOT_ALLOWED, a bad name CAT_INVALID_ARGUMENT.
    int add_user(const std::string& name, user_type type, const password_key& key);

    // 0 and the record, CAT_INVALID_USER when absent, CAT_SQL_ERR on failure.
    int find_user(const std::string& name, user_record& out);

    int list_resources(std::vector<resource_record>& out);
    int counts(catalog_counts& out);

    // ---- Namespace: listings, modes, removal, bulk uploads
    // (catalog_namespace.cpp) ----

    // A read-only connection to the catalog file for one session's queries;
    // the caller closes it (sqlite3_close). 0 or CAT_SQL_ERR.
    int open_reader(sqlite3*& out);
    // The permission bits recorded for a data object (0 when none were).
    int data_mode(int64_t data_id, int& mode);
    int set_data_mode(int64_t data_id, int mode);
    // Removes the collection when it holds nothing: CAT_UNKNOWN_COLLECTION,
    // CAT_COLLECTION_NOT_EMPTY.
    int remove_empty_collection(const std::string& path);

    // One object of a bulk upload whose bytes are already durable in file
    // (relative to the resource's vault).
    struct bulk_object {
        std::string path;
        int mode = 0;
        int64_t size = 0;
        std::string checksum;
        std::string file;
        // Filled by register_bulk for an object that existed: the files of
        // its replaced replica and of its partial upload, no longer needed
        // once the transaction is committed (vault, file relative to it).
        std::vector<std::pair<std::string, std::string>> released;
    };
    // Records every object in one transaction, or none: new objects get one
    // good replica on resource; an existing one (replace set, owner as given)
    // gets the new contents in its replica on resource (added when it has
    // none there) and its other replicas become stale. Fails with the first
    // refusal: CAT_UNKNOWN_COLLECTION, CAT_NAME_EXISTS_AS_COLLECTION,
    // OVERWRITE_WITHOUT_FORCE_FLAG, CAT_NO_ACCESS_PERMISSION,
    // SYS_INVALID_RESC_INPUT; failed names the object.
    int register_bulk(std::vector<bulk_object>& objects, const std::string& owner, bool admin, bool replace,
                      const std::string& resource, std::string& failed);

    // A read ticket: whoever uses it reads the data object at path, or the
    // collection at path and everything below it.
    struct ticket_row {
        std::string ticket;
        std::string path;
        bool collection = false;
        std::string owner;
    };
    // SYS_NOT_ALLOWED when the ticket text is taken.
    int create_ticket(const ticket_row& row);
    // 0 or CAT_TICKET_INVALID.
    int find_ticket(const std::string& ticket, ticket_row& out);
    int delete_ticket(const std::string& ticket);

  private:
    int exec_locked(const char* sql);
    int add_collection_locked(const std::string& path, const std::string& owner, int64_t now);
    int add_user_locked(const std::string& name, user_type type, const password_key& key, int64_t now);
    // Brings a catalog made by an earlier version up to the current tables.
    int upgrade_schema_locked();
    std::string path_; // the file, for readers

    std::mutex mutex_;
    sqlite3* db_ = nullptr; // guarded by mutex_

  public:
    // ---- Data objects, replicas and collections (catalog_objects.cpp) ----
    // Paths given here have been checked by check_logical_path(); access
    // rights are the caller's business.

    enum replica_status : int { replica_stale = 0, replica_good = 1, replica_intermediate = 2 };

    struct collection_row {
        int64_t id = 0;
        std::string name;
        std::string owner;
        int64_t create_time = 0;
        int64_t modify_time = 0;
    };
    struct replica_row {
        int repl_num = 0;
        std::string resource;
        std::string vault; // the resource's vault directory
        std::string file;  // relative to vault, chosen by vault_file_name()
        int64_t size = 0;
        std::string checksum;
        int status = replica_stale;
        int64_t modify_time = 0;
    };
    // The bytes of an interrupted upload, kept so that a resume continues
    // them while the good replica stays untouched.
    struct partial_row {
        bool present = false;
        int repl_num = 0;        // the replica the upload replaces
        std::string file;        // in the replica's directory: its own file or a temporary one
        int64_t expected_size = -1; // announced by the upload; -1: unknown
        std::string written;     // written_ranges text
    };
    struct object_row {
        int64_t id = 0;
        std::string path;
        std::string owner;
        std::string data_type;
        int64_t create_time = 0;
        int64_t modify_time = 0;
        std::vector<replica_row> replicas; // by replica number
        partial_row partial;
    };

    // 0, or CAT_UNKNOWN_COLLECTION when absent.
    int find_collection(const std::string& path, collection_row& out);
    // Creates path owned by owner; with parents, missing ancestors too.
    // CAT_UNKNOWN_COLLECTION (parent missing), CAT_NAME_EXISTS_AS_COLLECTION,
    // CAT_NAME_EXISTS_AS_DATAOBJ.
    int create_collection(const std::string& path, const std::string& owner, bool parents);
    // 0, or OBJ_PATH_DOES_NOT_EXIST when absent.
    int find_data_object(const std::string& path, object_row& out);
    // A new object in an existing collection with one intermediate replica
    // on resource. Its id was never used before (not even by an object
    // removed since), so nothing that still refers to an old object can
    // reach the new one. CAT_UNKNOWN_COLLECTION, CAT_NAME_EXISTS_AS_DATAOBJ,
    // CAT_NAME_EXISTS_AS_COLLECTION, SYS_INVALID_RESC_INPUT.
    int create_data_object(const std::string& path, const std::string& owner, const std::string& data_type,
                           const std::string& resource, object_row& out);
    // A further intermediate replica of data_id on resource.
    int add_replica(int64_t data_id, const std::string& resource, replica_row& out);
    // Records a replica's state. A replica that becomes good makes the
    // others stale and ends the object's partial upload: they hold older
    // contents.
    int set_replica(int64_t data_id, int repl_num, int status, int64_t size, const std::string& checksum);
    // Forgets the object's partial upload (not its file); 0 also when none.
    int remove_partial(int64_t data_id);
    // Removes the object, its replica rows and its partial upload (not the
    // files).
    int remove_data_object(int64_t data_id);
    // 0, or SYS_INVALID_RESC_INPUT for an unknown name.
    int find_resource(const std::string& name, resource_record& out);

    // A step on the vault files that belongs to a catalog change: it runs
    // under the catalog's lock inside the change's transaction, so no other
    // change of the catalog comes between the two, and its failure (a
    // negative result) rolls the change back.
    using file_step = std::function<int()>;

    // The file of a partial upload whose record a change ended or replaced:
    // nothing refers to it any more, so the caller removes it (unless it is
    // the replica's own file). An empty name: no such file.
    struct released_file {
        int64_t data_id = 0;
        int repl_num = 0;
        std::string vault;
        std::string replica_file; // the replica's file, relative to vault
        std::string name;         // in the replica's directory
    };

    // Makes the replica good with size and checksum together with
    // make_file, which puts the new bytes in the replica's place: the other
    // replicas become stale and the object's partial upload ends (its file
    // in released). CAT_UNKNOWN_FILE when the replica is gone (its object
    // was removed) or its file is no longer replica_file (a bulk upload
    // replaced the contents).
    int commit_replica(int64_t data_id, int repl_num, const std::string& replica_file, int64_t size,
                       const std::string& checksum, const file_step& make_file, released_file& released);
    // What an unfinished write of the replica left in file, when the
    // replica's file is still replica_file and check (that file still
    // belongs to the object) passes: keep non-null records it as
    // the object's partial upload (the file of the one it replaces in
    // released), null forgets a partial upload held in file; mark_stale
    // marks the replica stale at size. Otherwise check's failure and no
    // change.
    int record_unfinished_write(int64_t data_id, int repl_num, const std::string& replica_file,
                                const std::string& file, const partial_row* keep, bool mark_stale, int64_t size,
                                const file_step& check, released_file& released);
    // Registers checksum for the replica when its file is still
    // replica_file and check (that the bytes it was computed from are still
    // the replica's) passes.
    int set_checksum(int64_t data_id, int repl_num, const std::string& replica_file, const std::string& checksum,
                     const file_step& check);

    // At start-up no write runs: replicas left intermediate by writes that
    // ran when the server stopped become stale.
    int end_interrupted_writes();
    // Every vault file the catalog refers to, as (vault, file relative to
    // the vault): the replicas' files and the partial uploads'.
    int referenced_files(std::vector<std::pair<std::string, std::string>>& out);

    // ---- Removal, trim and renaming (catalog_removal.cpp) ----

    // The data objects (paths) and collections at or below path, collections
    // deepest first.
    int list_subtree(const std::string& path, std::vector<std::string>& objects,
                     std::vector<collection_row>& collections);
    // Removes the objects (ids) with their replica rows and partial uploads
    // in one transaction (not their files).
    int remove_data_objects(const std::vector<int64_t>& ids);
    // Removes one replica row (not its file); CAT_UNKNOWN_FILE when absent.
    int remove_replica(int64_t data_id, int repl_num);
    // Gives the collection at from, with everything below it, the path to
    // (whose parent must exist and which must be free).
    // CAT_UNKNOWN_COLLECTION, CAT_NAME_EXISTS_AS_COLLECTION,
    // CAT_NAME_EXISTS_AS_DATAOBJ.
    int rename_collection(const std::string& from, const std::string& to);
    // Gives the data object at from the path to, in the same or another
    // collection; the same failures.
    int rename_data_object(const std::string& from, const std::string& to);
    // Points the replica at another resource (its file name stays the one
    // vault_file_name gives).
    int move_replica(int64_t data_id, int repl_num, const std::string& resource);
    // Records the bytes a copy made for a replica that add_replica or
    // create_data_object left intermediate: it becomes good with size and
    // checksum, and (unlike a new upload) the object's other replicas keep
    // their state, since they hold the same contents.
    int finish_replica_copy(int64_t data_id, int repl_num, int64_t size, const std::string& checksum);


    // ---- Registration and mounts (catalog_registration.cpp) ----
    // A registered replica's file lies outside the vaults: its phys_path is
    // the absolute path of the file (a vault file's is relative to its
    // vault), so nothing that works on vault files reaches it, and removing
    // the object leaves the file where it is.

    struct registration {
        std::string path;     // the logical path
        std::string file;     // the absolute physical path
        int64_t size = 0;
        std::string checksum;
    };
    // In one transaction: the collections missing of collections (parents
    // first) owned by owner, then every file as a new data object with one
    // good replica on resource. An existing object at a path is replaced
    // when replace (its old row goes to replaced, so that the caller removes
    // its vault files), else CAT_NAME_EXISTS_AS_DATAOBJ; a collection at a
    // path is CAT_NAME_EXISTS_AS_COLLECTION; failed names the path.
    int register_files(const std::vector<std::string>& collections, const std::vector<registration>& files,
                       const std::string& owner, const std::string& data_type, const std::string& resource,
                       bool replace, std::vector<object_row>& replaced, std::string& failed);
    // A further good replica of data_id at file on resource.
    int add_registered_replica(int64_t data_id, const std::string& resource, const registration& file);

    struct mount_row {
        int64_t coll_id = 0;
        std::string collection;
        std::string owner;
        std::string kind;      // "mountPoint", "linkPoint" or "tarStructFile"
        std::string phys_path; // the directory, the link's target or the archive's cache
        std::string resource;
        int64_t source_data_id = 0;
        int64_t create_time = 0;
    };
    // Creates the collection mount.collection owned by owner (its parent
    // must exist) and records the mount. CAT_UNKNOWN_COLLECTION,
    // CAT_NAME_EXISTS_AS_COLLECTION, CAT_NAME_EXISTS_AS_DATAOBJ,
    // SYS_INVALID_RESC_INPUT.
    int add_mount(const mount_row& mount, const std::string& owner);
    // The mount at path, or with enclosing the nearest one at or above it:
    // 0, or CAT_NOT_A_SPECIAL_COLLECTION when there is none.
    int find_mount(const std::string& path, bool enclosing, mount_row& out);
    // Forgets the mount and every object and collection at and below it, in
    // one transaction (no file is touched).
    int remove_mount(const mount_row& mount);

  private:
    int find_collection_locked(const std::string& path, collection_row& out);
    int find_data_object_locked(const std::string& path, object_row& out);
    int set_replica_locked(int64_t data_id, int repl_num, int status, int64_t size, const std::string& checksum,
                           released_file* released);
    int commit_replica_step(int64_t data_id, int repl_num, const std::string* replica_file, int status,
                            int64_t size, const std::string& checksum, const file_step& make_file,
                            released_file* released);
    int partial_file_locked(int64_t data_id, released_file& out);

  public:
    // ---- Mounts of existing collections (catalog_mounts.cpp) ----
    // Records the mount row.collection (which must exist) without creating
    // or touching anything else: CAT_UNKNOWN_COLLECTION,
    // SYS_INVALID_RESC_INPUT, or CAT_NAME_EXISTS_AS_COLLECTION when it is
    // mounted already.
    int record_mount(const mount_row& row);
    // Forgets only the mount record of collection; its contents stay.
    int forget_mount(const std::string& collection);
};

// A user name is 1..63 characters of letters, digits and "_.-@", not
// starting with "." or "-".
bool valid_user_name(const std::string& name);

} // namespace tevrad

#endif
