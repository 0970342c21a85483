// The local side of a transfer: the local file, or standard output. A
// download that could not be written must never pass for one that was, so
// every write, flush and close is checked, and a failure keeps errno in its
// code for the system's text.
#include "core/src/transfer/transfer_internal.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include <tevra/error_codes.h>
#include <tevra/log.h>

namespace tevra::transfer {

namespace {

// errno, or EIO when a failed call left none (a short write without one).
int failed_errno()
{
    return errno != 0 ? errno : EIO;
}

} // namespace

int local_failure(rcComm_t* conn, int status)
{
    if (conn && status < 0) {
        // Portal workers mark from their own threads.
        std::atomic_ref<int>(conn->localFailure).store(status);
    }
    return status;
}

void clear_local_failure(rcComm_t* conn)
{
    if (conn) {
        std::atomic_ref<int>(conn->localFailure).store(0);
    }
}

int local_errno_failure(rcComm_t* conn, int base)
{
    return local_failure(conn, base - failed_errno());
}

int write_local(rcComm_t* conn, int fd, const void* data, std::size_t len)
{
    errno = 0;
    if (fd == STDOUT_FILENO) {
        // Through stdio, after what it holds; flushed at once, since a
        // buffered failure would otherwise show only at exit, unseen.
        if ((len > 0 && std::fwrite(data, len, 1, stdout) != 1) || std::fflush(stdout) != 0) {
            return local_errno_failure(conn, UNIX_FILE_WRITE_ERR);
        }
        return 0;
    }
    const char* at = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = ::write(fd, at, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return local_errno_failure(conn, UNIX_FILE_WRITE_ERR);
        }
        at += n;
        len -= static_cast<std::size_t>(n);
    }
    return 0;
}

int finish_local(rcComm_t* conn, int fd, int status)
{
    errno = 0;
    bool failed = false;
    if (fd == STDOUT_FILENO) {
        failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    }
    else if (fd >= 0) {
        // A file system that writes late (NFS, a full disk) says so here.
        failed = ::close(fd) != 0 && errno != EINTR;
    }
    if (!failed || status < 0) {
        return status; // the first failure is the one to tell
    }
    const int finished = local_errno_failure(conn, UNIX_FILE_WRITE_ERR);
    grixLogError(LOG_ERROR, finished, "the local file could not be completed");
    return finished;
}

} // namespace tevra::transfer
