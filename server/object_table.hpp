// Open data objects of one session and how a transfer into or out of one
// ends. A descriptor (l1descInx, 3 and up) stands for one replica file open
// for reading or writing, with the portal that serves it, if any.
//
// Writes never make a replica good before they are finished: a new object's
// replica is intermediate while written; an overwrite goes to a temporary
// file that replaces the old one only once the size (and checksum, when
// asked) checked out, so a failed overwrite leaves the previous good replica
// as it was; a write in place (open with forceFlag) marks the replica
// intermediate until it is closed.
#ifndef TEVRAD_OBJECT_TABLE_HPP
#define TEVRAD_OBJECT_TABLE_HPP

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "catalog.hpp"
#include "portal.hpp"
#include "server_context.hpp"
#include "session.hpp"
#include "vault.hpp"

namespace tevrad {

inline constexpr int first_object_descriptor = 3;
inline constexpr int max_open_objects = 64;

struct open_object {
    ~open_object();

    std::string path;
    int64_t data_id = 0;
    int repl_num = 0;
    bool writing = false;
    vault_dir dir;
    std::string leaf;      // the replica's file in dir
    std::string temp_leaf; // non-empty: writes go here until finished
    bool stale_on_failure = false; // the replica row says intermediate while written
    int fd = -1;
    int64_t offset = 0;          // position of read/write/lseek calls
    int64_t expected_size = -1;  // checked when finished; -1: whatever was written
    bool register_checksum = false;
    std::string verify_checksum; // the client's checksum to compare with
    std::unique_ptr<portal> transfer;
};

class object_table {
  public:
    explicit object_table(const server_context& ctx) : ctx_(ctx) {}
    // Ends every open object as failed.
    ~object_table();
    object_table(const object_table&) = delete;
    object_table& operator=(const object_table&) = delete;

    // The descriptor, or SYS_NOT_ALLOWED when too many are open.
    int add(std::unique_ptr<open_object> object);
    // Null for an unknown descriptor.
    open_object* find(int descriptor);
    std::unique_ptr<open_object> take(int descriptor);

    // The put or get whose bytes are still moving; 626 with a failure
    // status ends it.
    int pending_transfer = 0;

  private:
    const server_context& ctx_;
    std::map<int, std::unique_ptr<open_object>> objects_;
};

// The session's table, made on first use.
object_table& objects_of(const server_context& ctx, session& s);

// Ends object: waits for its portal, checks size and checksum when it was
// written, and records the replica's state. success false: the client gave
// up, so the replica does not become good. Returns 0 or the failure;
// message explains a failure.
int finish_object(const server_context& ctx, open_object& object, bool success, std::string& message);

// The checksum of the bytes of fd in scheme; 0 or a negative code.
int checksum_of_file(int fd, const std::string& scheme, std::string& out);

} // namespace tevrad

#endif
