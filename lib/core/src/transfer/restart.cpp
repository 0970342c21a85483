// Large-file restart: the record of what each stream has moved, its file,
// and the resumption that moves only the gaps between recorded stretches.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tevra/condition_keywords.h>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/key_value.h>
#include <tevra/log.h>
#include <tevra/pack.h>
#include <tevra/transfer.h>

#include "core/src/transfer/transfer_internal.hpp"

using namespace tevra::transfer;

namespace {

// The same instruction name packs the record in writeLfRestartFile and unpacks it in
// readLfRestartFile, so the two sides stay in step.
constexpr const char* restart_instruction = "FileRestartInfo_PI";

// Files of 64 MiB or less are quick to send again and keep no record.
constexpr int64_t restart_threshold = MIN_RESTART_SIZE;

// The record must describe at most 64 stretches that lie inside the file;
// anything else would send a resume past the file or off the segment table.
int check_restart_info(const char* infoFile, FileRestartInfo* info)
{
    // Both names are forced to end inside their fields before anything compares or prints them.
    info->fileName[MAX_NAME_LEN - 1] = '\0';
    info->objPath[MAX_NAME_LEN - 1] = '\0';
    if (info->numSeg < 1 || info->numSeg > MAX_RESTART_SEGMENTS) {
        grixLog(LOG_ERROR, "readLfRestartFile: numSeg %d outside 1..%d in %s", info->numSeg, MAX_RESTART_SEGMENTS,
                infoFile);
        return SYS_INVALID_INPUT_PARAM;
    }
    if (info->fileSize < 0) {
        grixLog(LOG_ERROR, "readLfRestartFile: fileSize %lld negative in %s", static_cast<long long>(info->fileSize),
                infoFile);
        return SYS_INVALID_INPUT_PARAM;
    }
    for (int i = 0; i < info->numSeg; ++i) {
        const fileRestartSegment_t& seg = info->dataSeg[i];
        // The end is tested as len > fileSize - offset, which cannot overflow the way offset + len
        // could. With fileSize 100, offset 90 and len 20, the test 20 > 10 refuses the record.
        if (seg.offset < 0 || seg.len < 0 || seg.offset > info->fileSize || seg.len > info->fileSize - seg.offset) {
            grixLog(LOG_ERROR, "readLfRestartFile: segment %d (offset %lld, len %lld) outside the file in %s", i,
                    static_cast<long long>(seg.offset), static_cast<long long>(seg.len), infoFile);
            return SYS_INVALID_INPUT_PARAM;
        }
    }
    return 0;
}

// Writes the restart file once the counter passed the checkpoint size.
int checkpoint_if_due(rcComm_t* conn, int* writtenSinceUpdated, FileRestartInfo* info, const char* format)
{
    // Below RESTART_FILE_UPDATE_SIZE nothing is written. A failed write leaves the counter as it
    // is, so the next chunk tries again. format takes the file name and the status.
    if (*writtenSinceUpdated < RESTART_FILE_UPDATE_SIZE) {
        return 0;
    }
    const int status = writeLfRestartFile(conn->fileRestart.infoFile, info);
    if (status < 0) {
        grixLog(LOG_ERROR, format, info->fileName, status);
        return status;
    }
    *writtenSinceUpdated = 0;
    return 0;
}

// Holds everything that differs between resuming a put and resuming a get: the open flags for the
// local file and the object, the log formats, which segment mover runs, and one extra buffer byte
// for puts.
struct resume_direction {
    const char* name;
    int local_flags;
    int object_flags;
    const char* local_open_format;
    const char* object_open_format;
    decltype(&putSeg) move;
    int extra_buffer_byte;
};

constexpr resume_direction resume_put{
    "lfRestartPutWithInfo", O_RDONLY, O_WRONLY, "cannot open file %s", "cannot open target file %s, status = %d",
    putSeg, 1,
};
// The local file opens O_RDWR without O_CREAT or O_TRUNC, so it must already exist and the
// stretches already downloaded stay in it.
constexpr resume_direction resume_get{
    "lfRestartGetWithInfo", O_RDWR, O_RDONLY, "cannot open local file %s, status = %d",
    "cannot open Tevra src file %s, status = %d", getSeg, 0,
};

// Moves the local file and the object to offset.
int seek_both(rcComm_t* conn, int localFd, int l1descInx, int64_t offset, const FileRestartInfo* info)
{
    // Both sides must stand at the same offset before the next gap. The server's seek reply is
    // freed whether or not the seek worked.
    if (lseek(localFd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        const int status = UNIX_FILE_LSEEK_ERR - errno;
        grixLog(LOG_ERROR, "lfRestartWithInfo: lseek to %lld error for %s", static_cast<long long>(offset),
                info->fileName);
        return status;
    }
    openedDataObjInp_t seekInp{};
    seekInp.l1descInx = l1descInx;
    seekInp.offset = offset;
    seekInp.whence = SEEK_SET;
    fileLseekOut_t* out = nullptr;
    const int status = rcDataObjLseek(conn, &seekInp, &out);
    std::free(out);
    if (status < 0) {
        grixLog(LOG_ERROR, "lfRestartWithInfo: rcDataObjLseek to %lld error for %s", static_cast<long long>(offset),
                info->objPath);
        return status;
    }
    return 0;
}

// The segment a gap that starts at current extends: one that ends exactly
// there, so that the record stays a list of contiguous done stretches.
int64_t* gap_owner(FileRestartInfo* info, int i, int64_t current, int64_t* scratch)
{
    // Bytes moved for a gap count toward the segment that ends where the gap begins; otherwise
    // they go into scratch and are not recorded. With segment 0 at offset 0 and length 100, and
    // current at 100, a 50-byte gap grows its length to 150. Index -1, the gap before the first
    // segment, always uses scratch.
    if (i >= 0 && info->dataSeg[i].offset + info->dataSeg[i].len == current) {
        return &info->dataSeg[i].len;
    }
    return scratch;
}

int resume(const resume_direction& dir, rcComm_t* conn, FileRestartInfo* info)
{
    if (!conn || !info) {
        return USER__NULL_INPUT_ERR;
    }
    // Zero segments are accepted here: the loop is skipped, and the whole file moves from offset 0
    // as the tail.
    if (info->numSeg < 0 || info->numSeg > MAX_RESTART_SEGMENTS) {
        return SYS_INVALID_INPUT_PARAM;
    }
    const int localFd = open(info->fileName, dir.local_flags);
    if (localFd < 0) {
        const int status = UNIX_FILE_OPEN_ERR - errno;
        grixLogError(LOG_ERROR, status, dir.local_open_format, info->fileName, status);
        return status;
    }
    dataObjInp_t openInp{};
    std::snprintf(openInp.objPath, sizeof(openInp.objPath), "%s", info->objPath);
    openInp.openFlags = dir.object_flags;
    // Writing to the object needs FORCE_FLAG_KW. The keyword list is cleared once the open has
    // used it.
    if (dir.object_flags != O_RDONLY) {
        addKeyVal(&openInp.condInput, FORCE_FLAG_KW, "");
    }
    const int l1descInx = rcDataObjOpen(conn, &openInp);
    clearKeyVal(&openInp.condInput);
    if (l1descInx < 0) {
        grixLogError(LOG_ERROR, l1descInx, dir.object_open_format, info->objPath, l1descInx);
        close(localFd);
        return l1descInx;
    }
    openedDataObjInp_t objectInp{};
    objectInp.l1descInx = l1descInx;

    grixEnv env{};
    int status = getGrixEnv(&env);
    // The chunk size comes from the environment. A failed environment read, a non-positive chunk
    // or a failed allocation each skip the transfer but still reach the closes below.
    const int chunk = status < 0 ? 0 : single_chunk_size(env);
    bytesBuf_t buf{};
    if (status < 0) {
        log_env_failure(dir.name, status);
    }
    else if (chunk <= 0) {
        status = SYS_INVALID_INPUT_PARAM;
    }
    else if (!(buf.buf = std::malloc(static_cast<size_t>(chunk + dir.extra_buffer_byte)))) {
        status = SYS_MALLOC_ERR;
    }
    else {
        int writtenSinceUpdated = 0;
        int64_t scratch = 0;
        int64_t current = 0;
        // Worked case: fileSize 300 with segments {0,100} and {150,50}. Segment 0 leaves no gap
        // and seeks to 100. Segment 1 moves the 50-byte gap into segment 0's length, then seeks to
        // 200. The tail then moves 100 bytes into segment 1's length.
        for (int i = 0; i < info->numSeg && status >= 0; ++i) {
            const fileRestartSegment_t& seg = info->dataSeg[i];
            const int64_t gap = seg.offset - current;
            if (gap > 0) {
                status = dir.move(conn, gap, localFd, &objectInp, &buf, chunk, &writtenSinceUpdated, info,
                                  gap_owner(info, i - 1, current, &scratch));
                if (status < 0) {
                    break;
                }
                current += gap;
            }
            // Skip only what the segment records as done beyond the current
            // offset; overlapping or unordered segments never skip a gap.
            const int64_t end = seg.offset + seg.len;
            if (seg.len > 0 && end > current) {
                current = end;
                status = seek_both(conn, localFd, l1descInx, current, info);
            }
        }
        // The tail after the furthest recorded stretch moves last. It is credited to the last
        // segment only when that segment ends exactly at current.
        if (status >= 0 && info->fileSize > current) {
            status = dir.move(conn, info->fileSize - current, localFd, &objectInp, &buf, chunk,
                              &writtenSinceUpdated, info, gap_owner(info, info->numSeg - 1, current, &scratch));
        }
    }
    clearBBuf(&buf);
    if (dir.object_flags == O_RDONLY) {
        // A resumed download is down only once its file is closed.
        status = finish_local(conn, localFd, status);
    }
    else {
        close(localFd);
    }
    // The server checks the object at close (every byte present, the size,
    // the checksum): a refusal there is the outcome of the resume, and the
    // restart file must then stay for another try.
    const int closed = rcDataObjClose(conn, &objectInp);
    // The close result replaces only a success; an earlier error is kept.
    if (status >= 0 && closed < 0) {
        grixLogError(LOG_ERROR, closed, "%s: rcDataObjClose of %s failed, status = %d", dir.name, info->objPath,
                     closed);
        status = closed;
    }
    return status;
}

} // namespace

extern "C" {

int initFileRestart(rcComm_t* conn, char* locFilePath, char* objPath, int64_t dataSize, int numThr)
{
    // Without a connection there is nothing to record, and the call still succeeds.
    if (!conn) {
        return 0;
    }
    FileRestartInfo& info = conn->fileRestart.info;
    // A record is kept only when restart is on, the file is above the threshold and the stream
    // count fits the table. Each stream then gets one segment, all starting empty, and the names
    // are truncated to their fields. Every other case sets numSeg to 0, which clear_restart_after
    // reads as no active record, and the call still returns 0.
    if (conn->fileRestart.flags == FILE_RESTART_ON && dataSize > restart_threshold && numThr > 0) {
        if (numThr <= MAX_RESTART_SEGMENTS) {
            info.numSeg = numThr;
            info.fileSize = dataSize;
            std::snprintf(info.fileName, sizeof(info.fileName), "%s", locFilePath ? locFilePath : "");
            std::snprintf(info.objPath, sizeof(info.objPath), "%s", objPath ? objPath : "");
            std::memset(info.dataSeg, 0, sizeof(info.dataSeg));
            return 0;
        }
        grixLog(LOG_NOTICE, "initFileRestart: input numThr %d larger than max %d ", numThr, MAX_RESTART_SEGMENTS);
    }
    info.numSeg = 0;
    return 0;
}

int writeLfRestartFile(char* infoFile, FileRestartInfo* info)
{
    if (!infoFile || !info) {
        return USER__NULL_INPUT_ERR;
    }
    bytesBuf_t* packed = nullptr;
    // The record is packed as XML. A null result with a non-negative status is reported as
    // SYS_PACK_INSTRUCT_FORMAT_ERR.
    int status = pack_struct(info, &packed, restart_instruction, GrixPackTable, 0, XML_PROT, nullptr);
    if (status < 0 || !packed) {
        grixLog(LOG_ERROR, "writeLfRestartFile: packStruct error for %s, status = %d", info->fileName, status);
        freeBBuf(packed);
        return status < 0 ? status : SYS_PACK_INSTRUCT_FORMAT_ERR;
    }
    const int fd = open(infoFile, O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (fd < 0) {
        status = UNIX_FILE_OPEN_ERR - errno;
        grixLog(LOG_ERROR, "writeLfRestartFile: open failed for %s, status = %d", infoFile, status);
        freeBBuf(packed);
        return status;
    }
    // A partial record would not unpack on resume: every byte and the close
    // are checked.
    status = finish_local(nullptr, fd, write_local(nullptr, fd, packed->buf, static_cast<size_t>(packed->len)));
    if (status >= 0) {
        // Success returns the packed length rather than 0.
        status = packed->len;
    }
    freeBBuf(packed);
    if (status < 0) {
        grixLog(LOG_ERROR, "writeLfRestartFile: write failed for %s, status = %d", infoFile, status);
    }
    return status;
}

int readLfRestartFile(char* infoFile, FileRestartInfo** info)
{
    if (!infoFile || !info) {
        return USER__NULL_INPUT_ERR;
    }
    *info = nullptr;
    struct stat st {};
    // Only a regular file is accepted; a missing one gives UNIX_FILE_STAT_ERR minus errno.
    if (stat(infoFile, &st) != 0 || !S_ISREG(st.st_mode)) {
        return UNIX_FILE_STAT_ERR - errno;
    }
    if (st.st_size <= 0) {
        grixLog(LOG_ERROR, "readLfRestartFile restart infoFile size is 0 for %s", infoFile);
        return UNIX_FILE_STAT_ERR - errno;
    }
    // A restart record packs to a few kilobytes; anything far larger is not
    // one of ours and is not loaded.
    constexpr off_t max_restart_file_size = 1 << 20;
    // 1 << 20 is 1 MiB.
    if (st.st_size > max_restart_file_size) {
        grixLog(LOG_ERROR, "readLfRestartFile: %s of %lld bytes is too large for a restart file", infoFile,
                static_cast<long long>(st.st_size));
        return SYS_INVALID_INPUT_PARAM;
    }
    const int fd = open(infoFile, O_RDONLY);
    if (fd < 0) {
        const int status = UNIX_FILE_OPEN_ERR - errno;
        grixLog(LOG_ERROR, "readLfRestartFile open failed for %s, status = %d", infoFile, status);
        return status;
    }
    const int size = static_cast<int>(st.st_size);
    // calloc(2, size) allocates twice the file's size, all zero. The read fills only the first
    // half, so the bytes after the content stay zero.
    char* data = static_cast<char*>(std::calloc(2, static_cast<size_t>(size)));
    if (!data) {
        close(fd);
        return SYS_MALLOC_ERR;
    }
    // A single read must return the whole file; a short read is an error and is not retried.
    const ssize_t count = read(fd, data, static_cast<size_t>(size));
    close(fd);
    if (count != size) {
        const int status = UNIX_FILE_READ_ERR - errno;
        grixLog(LOG_ERROR, "readLfRestartFile error failed for %s, toread %d, read %d", infoFile, size,
                static_cast<int>(count));
        std::free(data);
        return status;
    }
    bytesBuf_t packed{size, data};
    void* unpacked = nullptr;
    int status = unpack_struct(&packed, &unpacked, restart_instruction, GrixPackTable, XML_PROT, nullptr);
    std::free(data);
    if (status < 0 || !unpacked) {
        grixLog(LOG_ERROR, "readLfRestartFile: unpackStruct error for %s, status = %d", infoFile, status);
        std::free(unpacked);
        return status < 0 ? status : SYS_UNPACK_DATA_ERR;
    }
    auto* record = static_cast<FileRestartInfo*>(unpacked);
    // The unpacked record is validated before it is handed out, so a resume never starts from
    // out-of-range segments.
    const int checked = check_restart_info(infoFile, record);
    if (checked < 0) {
        std::free(record);
        return checked;
    }
    *info = record;
    return status;
}

int clearLfRestartFile(FileRestart* fileRestart)
{
    if (!fileRestart) {
        return 0;
    }
    // The unlink result is ignored, so a missing file is no error. Zeroing info sets numSeg to 0,
    // which ends the active record.
    unlink(fileRestart->infoFile);
    std::memset(&fileRestart->info, 0, sizeof(fileRestart->info));
    return 0;
}

int lfRestartPutWithInfo(rcComm_t* conn, FileRestartInfo* info)
{
    return resume(resume_put, conn, info);
}

int lfRestartGetWithInfo(rcComm_t* conn, FileRestartInfo* info)
{
    return resume(resume_get, conn, info);
}

int putSeg(rcComm_t* conn, int64_t toPut, int localFd, openedDataObjInp_t* dataObjWriteInp,
           bytesBuf_t* dataObjWriteInpBBuf, int bufLen, int* writtenSinceUpdated, FileRestartInfo* info,
           int64_t* dataSegLen)
{
    // bufLen must be positive, or the loop could never advance.
    if (!conn || !dataObjWriteInp || !dataObjWriteInpBBuf || !writtenSinceUpdated || !info || !dataSegLen ||
        bufLen <= 0) {
        return USER__NULL_INPUT_ERR;
    }
    while (toPut > 0) {
        // Chunks are at most bufLen: 10 MiB with a 4 MiB buffer goes as 4, 4 and 2 MiB.
        const int want = static_cast<int>(toPut < bufLen ? toPut : bufLen);
        const int count = myRead(localFd, dataObjWriteInpBBuf->buf, want, nullptr, nullptr);
        if (count != want) {
            // A file shorter than its record: stop rather than record bytes
            // that never left.
            const int status = SYS_COPY_LEN_ERR - errno;
            grixLogError(LOG_ERROR, status, "putSeg: read %d of %d bytes of %s", count, want, info->fileName);
            return status;
        }
        dataObjWriteInpBBuf->len = count;
        dataObjWriteInp->len = count;
        const int written = rcDataObjWrite(conn, dataObjWriteInp, dataObjWriteInpBBuf);
        // A short write on the server counts as failure.
        if (written < dataObjWriteInp->len) {
            grixLog(LOG_ERROR, "putFile: Read %d bytes, Wrote %d bytes.\n ", count, written);
            return SYS_COPY_LEN_ERR;
        }
        *writtenSinceUpdated += want;
        *dataSegLen += want;
        const int status = checkpoint_if_due(conn, writtenSinceUpdated, info,
                                             "putSeg: writeLfRestartFile for %s, status = %d");
        if (status < 0) {
            return status;
        }
        toPut -= want;
    }
    return 0;
}

int getSeg(rcComm_t* conn, int64_t toGet, int localFd, openedDataObjInp_t* dataObjReadInp,
           bytesBuf_t* dataObjReadInpBBuf, int bufLen, int* writtenSinceUpdated, FileRestartInfo* info,
           int64_t* dataSegLen)
{
    if (!conn || !dataObjReadInp || !dataObjReadInpBBuf || !writtenSinceUpdated || !info || !dataSegLen ||
        bufLen <= 0) {
        return USER__NULL_INPUT_ERR;
    }
    while (toGet > 0) {
        const int want = static_cast<int>(toGet < bufLen ? toGet : bufLen);
        // read_object_chunk receives both the buffer size and the wanted count. It may return
        // fewer bytes, and the loop then asks again for the rest.
        const int count = read_object_chunk(conn, dataObjReadInp, dataObjReadInpBBuf, bufLen, want);
        if (count < 0) {
            grixLog(LOG_ERROR, "getSeg: rcDataObjRead error. status = %d", count);
            return count;
        }
        // Zero bytes before toGet is used up means the object is shorter than the record expects.
        if (count == 0) {
            grixLog(LOG_ERROR, "getSeg: rcDataObjRead error. EOF reached. toRead = %d", want);
            return SYS_COPY_LEN_ERR;
        }
        if (const int status = write_local(conn, localFd, dataObjReadInpBBuf->buf, static_cast<size_t>(count));
            status < 0) {
            grixLogError(LOG_ERROR, status, "getSeg: cannot write %d bytes", count);
            return status;
        }
        // The counters grow by what was written locally, not by what was asked.
        const int written = count;
        *writtenSinceUpdated += written;
        *dataSegLen += written;
        const int status = checkpoint_if_due(conn, writtenSinceUpdated, info,
                                             "getSeg: writeLfRestartFile for %s, status = %d");
        if (status < 0) {
            return status;
        }
        toGet -= written;
    }
    return 0;
}

} // extern "C"
