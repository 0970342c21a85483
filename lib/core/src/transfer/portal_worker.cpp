// The worker of one portal stream: reads transfer headers and moves the
// ranges they name, plain or encrypted per chunk.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <unistd.h>

#include <tevra/buffer_crypt.hpp>
#include <tevra/connection.h>
#include <tevra/cs_negotiation.h>
#include <tevra/error_codes.h>
#include <tevra/log.h>
#include <tevra/runtime_util.h>
#include <tevra/transfer.h>

#include "core/src/transfer/transfer_internal.hpp"

namespace {

using array_t = tevra::buffer_crypt::array_t;

// Everything one worker owns while its loop runs.
class stream_worker {
  public:
    stream_worker(rcPortalTransferInp_t* stream, bool get)
        : stream_(stream), conn_(stream->conn), get_(get), name_(get ? "rcPartialDataGet" : "rcPartialDataPut"),
          sock_(get ? stream->srcFd : stream->destFd), file_(get ? stream->destFd : stream->srcFd)
    {
    }

    void run();

  private:
    bool prepare();
    void move_range(int64_t length);
    // One chunk each; the plain byte count moved, or negative after setting
    // the stream status.
    int64_t put_chunk(int64_t remaining);
    int64_t get_chunk(int64_t remaining);
    void fail(int status) { stream_->status = status; }
    void record_chunk(int64_t count);
    void finish_range(int64_t length);

    rcPortalTransferInp_t* stream_;
    rcComm_t* conn_;
    const bool get_;
    const char* name_;
    const int sock_;
    const int file_;
    int64_t chunk_ = 0;
    // Put: bytes of the last range handed to the socket but not yet known to
    // have reached the server.
    int64_t unacknowledged_ = 0;
    std::unique_ptr<unsigned char[]> buffer_;
    int64_t buffer_len_ = 0;
    bool encrypt_ = false;
    tevra::buffer_crypt crypt_;
    array_t key_;
    array_t iv_;
};

bool stream_worker::prepare()
{
    grixEnv env{};
    if (getGrixEnv(&env) < 0) {
        std::printf("Failed to get tevraEnv\n");
        return false;
    }
    chunk_ = tevra::transfer::parallel_chunk_size(env);
    if (chunk_ <= 0) {
        fail(SYS_INVALID_INPUT_PARAM);
        return false;
    }
    // What the connection agreed with the server over SSL, else the
    // environment's settings.
    crypt_ = conn_->key_size > 0 ? tevra::buffer_crypt(conn_->key_size, conn_->salt_size, conn_->num_hash_rounds,
                                                       conn_->encryption_algorithm)
                                 : tevra::buffer_crypt(env.grixEncryptionKeySize, env.grixEncryptionSaltSize,
                                                       env.grixEncryptionNumHashRounds, env.grixEncryptionAlgorithm);
    encrypt_ = std::strcmp(conn_->negotiation_results, CS_NEG_USE_SSL) == 0;
    if (encrypt_) {
        const int key_size = crypt_.key_size();
        if (key_size <= 0 || key_size > SHARED_SECRET_LEN) {
            grixLog(LOG_ERROR, "%s: encryption key size %d outside 1..%d", name_, key_size, SHARED_SECRET_LEN);
            fail(SYS_COPY_LEN_ERR);
            return false;
        }
        key_.assign(stream_->shared_secret, stream_->shared_secret + key_size);
    }
    // Twice the chunk: an encrypted chunk (length, vector, ciphertext one
    // block longer than the plain bytes at most) fits, with the room the
    // cipher wants behind it as it works in place. Not zeroed: pages the
    // plain path never touches are never made resident.
    buffer_len_ = 2 * chunk_ + static_cast<int64_t>(tevra::buffer_crypt::max_padding);
    buffer_.reset(new (std::nothrow) unsigned char[static_cast<size_t>(buffer_len_)]);
    if (!buffer_) {
        fail(SYS_MALLOC_ERR);
        return false;
    }
    return true;
}

void stream_worker::run()
{
    stream_->bytesWritten = 0;
    if (gGuiProgressCB) {
        std::lock_guard<std::mutex> guard(tevra::transfer::stream_lock(stream_));
        conn_->operProgress.flag = 1;
    }
    if (prepare()) {
        int64_t current = 0;
        while (stream_->status >= 0) {
            portalTranHeader_t header{};
            stream_->status = rcvTranHeader(sock_, &header);
            if (stream_->status < 0) {
                break;
            }
            // The server sends the next header only after it has taken the
            // whole previous range: only then may a restart skip it.
            if (unacknowledged_ > 0) {
                record_chunk(unacknowledged_);
                unacknowledged_ = 0;
            }
            if (header.oprType == DONE_OPR) {
                break;
            }
            if (header.offset != current) {
                current = header.offset;
                if (lseek(file_, static_cast<off_t>(current), SEEK_SET) < 0) {
                    fail(tevra::transfer::local_errno_failure(conn_, UNIX_FILE_LSEEK_ERR));
                    grixLogError(LOG_ERROR, stream_->status, "%s: lseek to %lld error, status = %d", name_,
                                 static_cast<long long>(current), stream_->status);
                    break;
                }
                if (conn_->fileRestart.info.numSeg > 0 && stream_->threadNum < MAX_RESTART_SEGMENTS) {
                    // A new stretch: its segment describes only what is done
                    // from here on, so a resume never skips bytes not moved.
                    std::lock_guard<std::mutex> guard(tevra::transfer::stream_lock(stream_));
                    fileRestartSegment_t& seg = conn_->fileRestart.info.dataSeg[stream_->threadNum];
                    seg.offset = current;
                    seg.len = 0;
                }
            }
            move_range(header.length);
            current += header.length;
            finish_range(header.length);
        }
    }
    buffer_.reset();
    if (get_) {
        // The range's bytes are down only once the file is closed.
        const int finished = tevra::transfer::finish_local(conn_, file_, stream_->status);
        if (finished < 0 && stream_->status >= 0) {
            fail(finished);
        }
        close(sock_);
    }
    else {
        close(file_);
        mySockClose(sock_);
    }
}

void stream_worker::move_range(int64_t length)
{
    int64_t remaining = length;
    while (remaining > 0) {
        const int64_t moved = get_ ? get_chunk(remaining) : put_chunk(remaining);
        if (moved < 0) {
            return;
        }
        remaining -= moved;
        if (get_) {
            record_chunk(moved);
        }
        else {
            unacknowledged_ += moved;
        }
    }
}

int64_t stream_worker::put_chunk(int64_t remaining)
{
    const int want = static_cast<int>(remaining < chunk_ ? remaining : chunk_);
    // An encrypted chunk goes out as [length][vector][ciphertext] in one
    // write: the file is read to where the ciphertext goes and encrypted
    // there.
    const size_t frame = encrypt_ ? 4 + static_cast<size_t>(crypt_.key_size()) : 0;
    unsigned char* const text = buffer_.get() + frame;
    const int count = myRead(file_, text, want, nullptr, nullptr);
    if (count != want) {
        // The local file: shorter than announced, or unreadable.
        fail(tevra::transfer::local_failure(conn_, SYS_COPY_LEN_ERR - errno));
        grixLogError(LOG_ERROR, stream_->status, "rcPartialDataPut: toPut %lld, bytesRead %d",
                     static_cast<long long>(remaining), count);
        return -1;
    }
    int out_len = want;
    if (encrypt_) {
        size_t cipher_len = 0;
        tevra::error result = crypt_.initialization_vector(iv_);
        if (result.ok()) {
            result = crypt_.encrypt(key_, iv_, text, static_cast<size_t>(want), text, cipher_len);
        }
        if (!result.ok()) {
            std::printf("%s\n", result.result().c_str());
            fail(SYS_COPY_LEN_ERR);
            return -1;
        }
        const int32_t block_len = static_cast<int32_t>(iv_.size() + cipher_len);
        std::memcpy(buffer_.get(), &block_len, 4);
        std::memcpy(buffer_.get() + 4, iv_.data(), iv_.size());
        out_len = 4 + block_len;
    }
    const int written = myWrite(sock_, buffer_.get(), out_len, nullptr);
    if (written != out_len) {
        fail(SYS_COPY_LEN_ERR - errno);
        grixLogError(LOG_ERROR, stream_->status, "rcPartialDataPut: toWrite %d, bytesWritten %d, errno = %d", out_len,
                     written, errno);
        return -1;
    }
    return want;
}

int64_t stream_worker::get_chunk(int64_t remaining)
{
    int want = static_cast<int>(remaining < chunk_ ? remaining : chunk_);
    if (encrypt_) {
        int32_t block_len = 0;
        if (myRead(sock_, &block_len, 4, nullptr, nullptr) != 4) {
            grixLog(LOG_ERROR, "_partialDataGet:Bytes Read != %d", 4);
            fail(SYS_COPY_LEN_ERR);
            return -1;
        }
        // The length comes from the peer: it must leave room for a vector
        // and fit the buffer with the cipher's room behind it.
        if (block_len <= crypt_.key_size() ||
            block_len > buffer_len_ - static_cast<int64_t>(tevra::buffer_crypt::max_padding)) {
            grixLog(LOG_ERROR, "rcPartialDataGet: encrypted chunk of %d bytes refused", block_len);
            fail(SYS_COPY_LEN_ERR);
            return -1;
        }
        want = block_len;
    }
    const int count = myRead(sock_, buffer_.get(), want, nullptr, nullptr);
    if (count != want) {
        fail(SYS_COPY_LEN_ERR - errno);
        grixLogError(LOG_ERROR, stream_->status, "rcPartialDataGet: toGet %lld, bytesRead %d",
                     static_cast<long long>(remaining), count);
        return -1;
    }
    // Decrypted where it lies, behind the vector.
    unsigned char* plain_bytes = buffer_.get();
    int plain_len = count;
    if (encrypt_) {
        const size_t key_size = static_cast<size_t>(crypt_.key_size());
        plain_bytes += key_size;
        iv_.assign(buffer_.get(), plain_bytes);
        size_t decrypted = 0;
        const tevra::error result =
            crypt_.decrypt(key_, iv_, plain_bytes, static_cast<size_t>(count) - key_size, plain_bytes, decrypted);
        if (!result.ok()) {
            tevra::log(result);
            fail(SYS_COPY_LEN_ERR);
            return -1;
        }
        if (static_cast<int64_t>(decrypted) > remaining) {
            grixLog(LOG_ERROR, "rcPartialDataGet: chunk of %zu bytes overruns the range of %lld", decrypted,
                    static_cast<long long>(remaining));
            fail(SYS_COPY_LEN_ERR);
            return -1;
        }
        plain_len = static_cast<int>(decrypted);
    }
    if (const int status = tevra::transfer::write_local(conn_, file_, plain_bytes, static_cast<size_t>(plain_len));
        status < 0) {
        fail(status);
        grixLogError(LOG_ERROR, status, "rcPartialDataGet: cannot write %d bytes", plain_len);
        return -1;
    }
    return plain_len;
}

void stream_worker::record_chunk(int64_t count)
{
    FileRestart& restart = conn_->fileRestart;
    if (restart.info.numSeg <= 0 || stream_->threadNum >= MAX_RESTART_SEGMENTS) {
        return;
    }
    // Stream 0 writes a copy taken under the lock, so that the other streams
    // are not held while the file is written.
    std::unique_ptr<FileRestartInfo> snapshot;
    {
        std::lock_guard<std::mutex> guard(tevra::transfer::stream_lock(stream_));
        restart.info.dataSeg[stream_->threadNum].len += count;
        restart.writtenSinceUpdated += count;
        if (stream_->threadNum == 0 && restart.writtenSinceUpdated >= RESTART_FILE_UPDATE_SIZE) {
            restart.writtenSinceUpdated = 0;
            snapshot = std::make_unique<FileRestartInfo>(restart.info);
        }
    }
    if (snapshot) {
        const int status = writeLfRestartFile(restart.infoFile, snapshot.get());
        if (status < 0) {
            grixLog(LOG_ERROR, "%s: writeLfRestartFile for %s, status = %d", name_, snapshot->fileName, status);
        }
    }
}

void stream_worker::finish_range(int64_t length)
{
    stream_->bytesWritten += length;
    std::lock_guard<std::mutex> guard(tevra::transfer::stream_lock(stream_));
    conn_->transStat.bytesWritten += length;
    if (gGuiProgressCB) {
        conn_->operProgress.curFileSizeDone += length;
        if (stream_->threadNum == 0) {
            gGuiProgressCB(&conn_->operProgress);
        }
    }
}

void run_worker(rcPortalTransferInp_t* myInput, bool get)
{
    if (!myInput) {
        grixLog(LOG_ERROR, get ? "rcPartialDataGet: NULL input" : "rcPartialDataPut: NULL input");
        return;
    }
    stream_worker(myInput, get).run();
}

} // namespace

extern "C" {

void rcPartialDataPut(rcPortalTransferInp_t* myInput)
{
    run_worker(myInput, false);
}

void rcPartialDataGet(rcPortalTransferInp_t* myInput)
{
    run_worker(myInput, true);
}

} // extern "C"
