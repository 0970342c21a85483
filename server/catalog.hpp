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
#include <mutex>
#include <string>
#include <vector>

#include "credentials.hpp"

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

  private:
    int exec_locked(const char* sql);
    int add_collection_locked(const std::string& path, const std::string& owner, int64_t now);
    int add_user_locked(const std::string& name, user_type type, const password_key& key, int64_t now);

    std::mutex mutex_;
    sqlite3* db_ = nullptr; // guarded by mutex_
};

// A user name is 1..63 characters of letters, digits and "_.-@", not
// starting with "." or "-".
bool valid_user_name(const std::string& name);

} // namespace tevrad

#endif
