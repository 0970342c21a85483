// Pieces shared by the put and get calls, the portal workers, the
// single-connection loops and the restart code.
#ifndef TEVRA_CORE_TRANSFER_INTERNAL_HPP
#define TEVRA_CORE_TRANSFER_INTERNAL_HPP

#include <cstddef>
#include <cstdint>
#include <mutex>

#include <tevra/grix_env.h>
#include <tevra/transfer.h>

// State shared by the streams of one parallel transfer. The lock guards the
// connection's transfer statistics, the restart record (segments and the
// bytes-since-checkpoint counter) and the progress record while workers run.
struct portal_transfer_context {
    std::mutex lock;
};

namespace tevra::transfer {

// The portal line printed under "veryVerbose".
inline constexpr const char* portal_line_format = "From server: NumThreads=%d, addr:%s, port:%d, cookie=%d\n";

// Size of one chunk of a parallel stream in bytes, or 0 when the setting is
// outside 1..1023 MiB (a chunk and its encrypted form must fit an int).
std::int64_t parallel_chunk_size(const grixEnv& env);
// The same setting in 32-bit arithmetic, for the single-connection loops.
int single_chunk_size(const grixEnv& env);
// The single-buffer limit in bytes, computed in 32-bit signed arithmetic.
int single_buffer_limit(const grixEnv& env);

// A local path of "-": standard output (get only).
bool is_standard_output(const char* locFilePath);

// "getGrixEnv failed in %s with status %s" at level 3.
void log_env_failure(const char* function, int status);

// The lock of a stream's transfer; a lone worker (no context) uses a
// process-wide lock.
std::mutex& stream_lock(const rcPortalTransferInp_t* stream);

// rcDataObjRead of len bytes into buf, which holds at least capacity bytes
// and may be replaced by the request engine (buf->buf stays the owned
// storage). Returns the count read (0 at the end) or a negative code; a
// reply that claims more bytes than asked for or than arrived is refused.
int read_object_chunk(rcComm_t* conn, openedDataObjInp_t* readInp, bytesBuf_t* buf, int capacity, int len);

// The local side of a put or get (local_side.cpp). A failure there marks
// its code in conn->localFailure, so that callers tell it from a failure of
// the server with the same code.
//
// Marks status (when negative) and returns it.
int local_failure(rcComm_t* conn, int status);
// Clears the mark when a put or get starts.
void clear_local_failure(rcComm_t* conn);
// base - errno (EIO when errno is 0), marked.
int local_errno_failure(rcComm_t* conn, int base);
// Writes len bytes to fd; STDOUT_FILENO goes through stdio and is flushed.
// 0, or UNIX_FILE_WRITE_ERR - errno, marked.
int write_local(rcComm_t* conn, int fd, const void* data, std::size_t len);
// Ends the writing of fd: standard output is flushed, a file closed; a
// failure of either is UNIX_FILE_WRITE_ERR - errno, marked. Returns status
// when it is negative already, else the result.
int finish_local(rcComm_t* conn, int fd, int status);

} // namespace tevra::transfer

#endif
