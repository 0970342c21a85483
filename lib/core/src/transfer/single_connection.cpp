// Moving a file over the request connection itself, in read and write
// calls on the server's open object, when the server offers no portal.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/log.h>
#include <tevra/runtime_util.h>
#include <tevra/transfer.h>

#include "core/src/transfer/transfer_internal.hpp"

using namespace tevra::transfer;

namespace {

// Chunks between two progress calls.
constexpr int progress_every_chunks = 8;

// Each direction is one constant record. `get` picks the side that is read and the side that is
// written in `next_chunk`, and it sets when `run` sends its last progress report. The format
// strings are used only for logging.
struct loop_direction {
    const char* name;
    const char* total_mismatch_format;
    const char* short_write_format;
    const char* checkpoint_format;
    bool get;
};

// A put reads the local file and writes each chunk to the open object.
constexpr loop_direction put_loop{"putFile", "putFile: totalWritten %lld dataSize %lld mismatch",
                                  "putFile: Read %d bytes, Wrote %d bytes.\n ",
                                  "putFile: writeLfRestartFile for %s, status = %d", false};
// A get reads the object and writes each chunk to the local file or to standard output.
constexpr loop_direction get_loop{"getFile", "getFile: totalWritten %lld dataSize %lld mismatch",
                                  "getFile: Read %d bytes, Wrote %d bytes.\n ",
                                  "getFile: writeLfRestartFile for %s, status = %d", true};

// Returns a descriptor (zero or more) or a negative code, so callers tell them apart by sign. A
// get to "-" writes to the process's standard output without opening anything. A failed open comes
// back as `UNIX_FILE_OPEN_ERR` minus errno, marked as a local failure.
int open_local(const loop_direction& dir, rcComm_t* conn, const char* path)
{
    if (dir.get && is_standard_output(path)) {
        return STDOUT_FILENO;
    }
    // A get creates the file or truncates an existing one. Mode 0640 applies only when the file is
    // created.
    const int fd = dir.get ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0640) : open(path, O_RDONLY);
    if (fd < 0) {
        const int status = local_errno_failure(conn, UNIX_FILE_OPEN_ERR);
        grixLogError(LOG_ERROR, status, "cannot open file %s", path);
        return status;
    }
    return fd;
}

// One loop of putFile or getFile over an open local descriptor.
class object_loop {
  public:
    // `l1descInx` goes into `inp_`, which is reused for every read and write call. `dir_` is held
    // by reference, so the direction record must outlive the loop; `put_loop` and `get_loop` are
    // namespace-scope constants.
    object_loop(const loop_direction& dir, rcComm_t* conn, int l1descInx, int fd, int chunk, int64_t dataSize)
        : dir_(dir), conn_(conn), fd_(fd), chunk_(chunk), data_size_(dataSize)
    {
        inp_.l1descInx = l1descInx;
    }
    // Frees the chunk buffer that `run` allocated, including after every early return from `run`.
    ~object_loop() { clearBBuf(&buf_); }

    int run();

  private:
    // The count moved (0 at the end) or a negative code.
    int next_chunk();
    int after_chunk(int count);
    void report_progress(int64_t done);

    const loop_direction& dir_;
    rcComm_t* conn_;
    const int fd_;
    const int chunk_;
    const int64_t data_size_;
    openedDataObjInp_t inp_{};
    bytesBuf_t buf_{};
    // Bytes moved so far. `after_chunk` copies it into `transStat.bytesWritten`.
    int64_t total_ = 0;
    // The value of `total_` at the last successful write of the restart file.
    int64_t last_checkpoint_ = 0;
    int chunks_since_progress_ = 0;
};

// Alternates `next_chunk` and `after_chunk` until a chunk of 0 (the end) or a negative code. Then
// it compares the total with `dataSize`. A get reports final progress before that check and a put
// only after it passes.
int object_loop::run()
{
    // One byte more than a chunk, as the peers size it.
    buf_.buf = std::malloc(static_cast<size_t>(chunk_) + 1);
    if (!buf_.buf) {
        return SYS_MALLOC_ERR;
    }
    if (gGuiProgressCB) {
        conn_->operProgress.flag = 1;
    }
    for (;;) {
        const int count = next_chunk();
        if (count < 0) {
            return count;
        }
        if (count == 0) {
            break;
        }
        const int status = after_chunk(count);
        if (status < 0) {
            return status;
        }
    }
    if (dir_.get && gGuiProgressCB) {
        report_progress(conn_->operProgress.curFileSize);
    }
    // A `dataSize` of 0 or less skips the check. For example, with `dataSize` 100 and only 90
    // bytes moved, the result is `SYS_COPY_LEN_ERR`.
    if (data_size_ > 0 && total_ != data_size_) {
        grixLog(LOG_ERROR, dir_.total_mismatch_format, static_cast<long long>(total_),
                static_cast<long long>(data_size_));
        return SYS_COPY_LEN_ERR;
    }
    if (!dir_.get && gGuiProgressCB) {
        report_progress(conn_->operProgress.curFileSize);
    }
    return 0;
}

// A put reads up to `chunk_` bytes locally and writes exactly that count to the object. A get
// reads up to `chunk_` bytes of the object into the same buffer and writes them locally.
int object_loop::next_chunk()
{
    if (!dir_.get) {
        const int count = myRead(fd_, buf_.buf, chunk_, nullptr, nullptr);
        if (count < 0) {
            // A read failure must not pass for the end of the file.
            grixLogError(LOG_ERROR, count, "putFile: read of the local file failed, status = %d", count);
            return local_failure(conn_, count);
        }
        if (count == 0) {
            return 0;
        }
        buf_.len = count;
        inp_.len = count;
        const int written = rcDataObjWrite(conn_, &inp_, &buf_);
        // A negative reply from the server also lands here, and it becomes `SYS_COPY_LEN_ERR`
        // rather than the server's code.
        if (written < count) {
            grixLog(LOG_ERROR, dir_.short_write_format, count, written);
            return SYS_COPY_LEN_ERR;
        }
        return count;
    }
    const int count = read_object_chunk(conn_, &inp_, &buf_, chunk_, chunk_);
    if (count < 0) {
        grixLog(LOG_ERROR, dir_.total_mismatch_format, static_cast<long long>(total_),
                static_cast<long long>(data_size_));
        return count;
    }
    if (count == 0) {
        return 0;
    }
    if (const int status = write_local(conn_, fd_, buf_.buf, static_cast<size_t>(count)); status < 0) {
        // `write_local` either writes everything or fails, so the log shows 0 bytes written.
        grixLogError(LOG_ERROR, status, dir_.short_write_format, count, 0);
        return status;
    }
    return count;
}

// Adds the chunk to the running total and grows the first restart segment by it. The restart file
// is written once at least `RESTART_FILE_UPDATE_SIZE` bytes have passed since the last write. If
// that write fails, the loop stops.
int object_loop::after_chunk(int count)
{
    total_ += count;
    conn_->transStat.bytesWritten = total_;
    FileRestart& restart = conn_->fileRestart;
    if (restart.info.numSeg > 0) {
        restart.info.dataSeg[0].len += count;
        if (total_ - last_checkpoint_ >= RESTART_FILE_UPDATE_SIZE) {
            const int status = writeLfRestartFile(restart.infoFile, &restart.info);
            if (status < 0) {
                grixLog(LOG_ERROR, dir_.checkpoint_format, restart.info.fileName, status);
                return status;
            }
            last_checkpoint_ = total_;
        }
    }
    // Progress assumes the seven chunks before this one were full. With `chunk_` 1048576, a done
    // count of 0 and an eighth chunk of 1048576 bytes, the report is 7·1048576 + 1048576 =
    // 8388608.
    if (gGuiProgressCB && ++chunks_since_progress_ == progress_every_chunks) {
        report_progress(conn_->operProgress.curFileSizeDone +
                        static_cast<int64_t>(progress_every_chunks - 1) * chunk_ + count);
        chunks_since_progress_ = 0;
    }
    return 0;
}

// Callers invoke this only when `gGuiProgressCB` is set. The stored value becomes the base for the
// next report in `after_chunk`.
void object_loop::report_progress(int64_t done)
{
    conn_->operProgress.curFileSizeDone = done;
    gGuiProgressCB(&conn_->operProgress);
}

// After a successful open, the descriptor is released on every path. For a get, `finish_local`
// flushes or closes it and returns `status` if that is already negative, otherwise its own result.
int run_loop(const loop_direction& dir, rcComm_t* conn, int l1descInx, char* locFilePath, char* objPath,
             int64_t dataSize)
{
    if (!conn || !locFilePath) {
        return USER__NULL_INPUT_ERR;
    }
    const int fd = open_local(dir, conn, locFilePath);
    if (fd < 0) {
        return fd;
    }
    int status;
    grixEnv env{};
    if ((status = getGrixEnv(&env)) < 0) {
        log_env_failure(dir.name, status);
    }
    else if (const int chunk = single_chunk_size(env); chunk <= 0) {
        status = SYS_INVALID_INPUT_PARAM;
    }
    else {
        // Nothing can resume into standard output: it keeps no restart record.
        initFileRestart(conn, locFilePath, objPath, dataSize, fd == STDOUT_FILENO ? 0 : 1);
        // The loop is a temporary, so its buffer is freed at the end of this statement.
        status = object_loop(dir, conn, l1descInx, fd, chunk, dataSize).run();
    }
    // A put only read the file; a get's bytes are not down until the file
    // is closed (standard output flushed).
    if (dir.get) {
        return finish_local(conn, fd, status);
    }
    // Only a put reaches here, and `open_local` never returns standard output for a put.
    close(fd);
    return status;
}

} // namespace

extern "C" {

int putFile(rcComm_t* conn, int l1descInx, char* locFilePath, char* objPath, int64_t dataSize)
{
    return run_loop(put_loop, conn, l1descInx, locFilePath, objPath, dataSize);
}

int getFile(rcComm_t* conn, int l1descInx, char* locFilePath, char* objPath, int64_t dataSize)
{
    return run_loop(get_loop, conn, l1descInx, locFilePath, objPath, dataSize);
}

// Opens the object read-only and prints each chunk as text, then a newline, then closes the
// object. Returns 0 or the first negative code.
int catDataObj(rcComm_t* conn, char* objPath)
{
    if (!conn || !objPath) {
        return USER__NULL_INPUT_ERR;
    }
    dataObjInp_t openInp{};
    std::snprintf(openInp.objPath, sizeof(openInp.objPath), "%s", objPath);
    openInp.openFlags = O_RDONLY;
    const int l1descInx = rcDataObjOpen(conn, &openInp);
    if (l1descInx < 0) {
        grixLogError(LOG_ERROR, l1descInx, "catDataObj: rcDataObjOpen error for %s", objPath);
        return l1descInx;
    }
    openedDataObjInp_t inp{};
    inp.l1descInx = l1descInx;
    grixEnv env{};
    int status = getGrixEnv(&env);
    const int chunk = status < 0 ? 0 : single_chunk_size(env);
    if (status < 0) {
        log_env_failure("catDataObj", status);
    }
    else if (chunk <= 0) {
        status = SYS_INVALID_INPUT_PARAM;
    }
    else {
        bytesBuf_t buf{};
        // The extra byte holds the terminator written at `[count]`. `count` never exceeds `chunk`
        // because `read_object_chunk` refuses larger replies.
        buf.buf = std::malloc(static_cast<size_t>(chunk) + 1);
        if (!buf.buf) {
            status = SYS_MALLOC_ERR;
        }
        int count = 0;
        // Stops at the end of the object (0), on a negative code, or at once if the allocation
        // failed.
        while (buf.buf && (count = read_object_chunk(conn, &inp, &buf, chunk, chunk)) > 0) {
            static_cast<char*>(buf.buf)[count] = '\0';
            std::printf("%s", static_cast<char*>(buf.buf));
        }
        if (buf.buf && count < 0) {
            // A failed read is not the end of the object.
            status = count;
        }
        // The newline is printed even after a failed read.
        std::printf("\n");
        clearBBuf(&buf);
    }
    // The close runs even when reading failed, and its result does not change the return value.
    rcDataObjClose(conn, &inp);
    return status < 0 ? status : 0;
}

} // extern "C"
