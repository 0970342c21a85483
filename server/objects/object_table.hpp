// Open data objects of one session and how a transfer into or out of one
// ends. A descriptor (l1descInx, 3 and up) stands for one replica file open
// for reading or writing, with the portal that serves it, if any.
//
// Writes never make a replica good before they are finished: a new object's
// replica is intermediate while written; an overwrite, and a write in place
// (open with forceFlag) of an object with a good replica, go to a temporary
// file (for the write in place a copy of the good one) that replaces the
// good replica only once every byte up to the end was written and the size
// (and checksum, when asked) checked out. A failed write keeps its bytes as
// the object's partial upload, which the next write in place continues, so
// a resumed upload never mixes old and new contents. While a write runs its
// bytes are made durable and recorded as the partial upload at checkpoints
// (before the client is told that a stretch arrived), so a resume also works
// after the server itself was killed.
//
// Making a replica good and recording a failed write are one step with the
// file operation they need (catalog::file_step), and both first check that
// the file written is still the object's: a write whose object was removed
// or replaced meanwhile finishes into nothing.
#ifndef TEVRAD_OBJECT_TABLE_HPP
#define TEVRAD_OBJECT_TABLE_HPP

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "catalog/catalog.hpp"
#include "session/portal.hpp"
#include "session/transfer_channel.hpp"
#include "base/server_context.hpp"
#include "session/session.hpp"
#include "storage/vault.hpp"
#include "storage/written_ranges.hpp"

namespace tevrad {

inline constexpr int first_object_descriptor = 3;
inline constexpr int max_open_objects = 64;
// Bytes written over the request connection between two checkpoints: the
// client's restart file moves on at the same count.
inline constexpr int64_t checkpoint_bytes = 32 * 1024 * 1024;

struct open_object {
    open_object() = default;
    ~open_object();
    open_object(const open_object&) = delete;
    open_object& operator=(const open_object&) = delete;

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
    written_ranges written;      // must cover the file when finished
    bool register_checksum = false;
    std::string verify_checksum; // the client's checksum to compare with
    int64_t unrecorded = 0;      // bytes written since the last checkpoint
    std::unique_ptr<transfer_channel> transfer; // a portal or a UDP blast portal

    // The file the bytes go to: the temporary one, or the replica's own.
    const std::string& file() const { return temp_leaf.empty() ? leaf : temp_leaf; }

    // Writes in place (into the replica's own file or into its partial
    // upload) are one at a time per replica: true when this object got the
    // replica, false when another write holds it.
    bool claim_replica();

    // The user whose open-object quota this object counts in; set by
    // object_table::add.
    std::string quota_user;

  private:
    bool claimed_ = false;
};

// True when a write in place of the replica runs now.
bool replica_claimed(int64_t data_id, int repl_num);

class object_table {
  public:
    explicit object_table(const server_context& ctx) : ctx_(ctx) {}
    // Ends every open object as failed.
    ~object_table();
    object_table(const object_table&) = delete;
    object_table& operator=(const object_table&) = delete;

    // The descriptor, or SYS_NOT_ALLOWED when too many are open (in this
    // session, for user, or in the server: see server_limits.hpp). The table
    // takes object only on success; on a refusal the caller still owns it.
    int add(std::unique_ptr<open_object>& object, const std::string& user);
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

// True when a completion report with number ends a transfer of s: one is
// pending, or number is an open descriptor.
bool ends_transfer(const server_context& ctx, session& s, int number);

// Ends object: waits for its portal, checks size and checksum when it was
// written, and records the replica's state. success false: the client gave
// up, so the replica does not become good. Returns 0 or the failure;
// message explains a failure.
int finish_object(const server_context& ctx, open_object& object, bool success, std::string& message);

// Records written (what reached object's file and was made durable) as the
// object's partial upload; 0 or a negative code (the object was removed or
// replaced, or the catalog failed).
int checkpoint_object(const server_context& ctx, const open_object& object, const written_ranges& written);

// After a write of n bytes over the request connection: a checkpoint once
// checkpoint_bytes were written since the last one. 0 or a negative code.
int count_written(const server_context& ctx, open_object& object, int64_t n);

// The checksum of the bytes of fd in scheme; 0 or a negative code.
int checksum_of_file(int fd, const std::string& scheme, std::string& out);

} // namespace tevrad

#endif
