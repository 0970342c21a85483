// The receiving end of a UDP blast.
#include "udp_blast/rbudp_receiver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <tevra/error_codes.h>
#include <tevra/log.h>

namespace tevra::udp_blast {

namespace {

// Datagrams taken from the socket in one call.
constexpr int receive_batch = 32;

int protocol_failure(int err)
{
    // Folds errno into the transfer error code, so callers can recover the cause from the distance
    // to SYS_UDP_TRANSFER_ERR.
    return SYS_UDP_TRANSFER_ERR - err;
}

bool writes_at_offsets(int fd)
{
    // lseek fails on pipes and sockets; such a descriptor gets each chunk buffered in memory and
    // written in order.
    return lseek(fd, 0, SEEK_CUR) >= 0;
}

// Writes all of len bytes at offset (offset < 0: at the current position).
int write_fully(int fd, const char* data, size_t len, int64_t offset)
{
    size_t done = 0;
    while (done < len) {
        // With an offset, each retry writes at offset + done, so partial writes continue in the
        // right place.
        const ssize_t n = offset >= 0 ? pwrite(fd, data + done, len - done, static_cast<off_t>(offset) + done)
                                      : write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of zero bytes is reported as EIO so the loop cannot spin forever.
            return UNIX_FILE_WRITE_ERR - (n < 0 ? errno : EIO);
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// One chunk's state: the bitmap in the record, where the payloads go, and
// the datagram buffers.
class chunk_receiver {
  public:
    chunk_receiver(QUANTAnet_rbudpBase_c* base, int fd, bool seekable, int payload)
        : base_(base), fd_(fd), seekable_(seekable), payload_(payload)
    {
    }

    // Datagram buffers and the peer address; false when out of memory.
    bool prepare()
    {
        slot_size_ = static_cast<size_t>(payload_) + RBUDP_HEADER_SIZE;
        // One allocation holds receive_batch slots of payload plus header: 8192 + 4 = 8196 bytes
        // each, 262272 in all for a 32-datagram batch.
        slots_.reset(new (std::nothrow) char[slot_size_ * receive_batch]);
        if (!slots_) {
            return false;
        }
        socklen_t len = sizeof peer_;
        // getpeername succeeds only on a connected socket; without a peer, from_peer accepts every
        // source.
        has_peer_ = getpeername(base_->udpSockfd, reinterpret_cast<sockaddr*>(&peer_), &len) == 0;
        return true;
    }

    // Receives the chunk [offset, offset + size) of the file. 0 or a
    // negative code; the bitmap is freed either way.
    int run(int64_t offset, int64_t size)
    {
        int status = start(offset, size);
        while (status == 0 && !complete_) {
            status = step();
        }
        // Freed on success and on error alike, so each chunk starts from a fresh bitmap and
        // buffer.
        std::free(base_->errorBitmap);
        base_->errorBitmap = nullptr;
        memory_.reset();
        return status;
    }

  private:
    int start(int64_t offset, int64_t size)
    {
        const chunk_layout layout = layout_of(size, payload_);
        offset_ = offset;
        size_ = size;
        complete_ = false;
        // The int casts hold because chunks never exceed chunk_limit, at most RBUDP_MAX_CHUNK,
        // which fits an int.
        base_->dataSize = static_cast<int>(size);
        base_->payloadSize = payload_;
        base_->headerSize = RBUDP_HEADER_SIZE;
        base_->packetSize = payload_ + RBUDP_HEADER_SIZE;
        base_->totalNumberOfPackets = static_cast<int>(layout.packets);
        base_->lastPayloadSize = layout.last_payload;
        base_->remainNumberOfPackets = base_->totalNumberOfPackets;
        // Example: 10 packets give 10 / 8 + 2 = 3 bytes, the flag byte plus two bytes of bits.
        base_->sizeofErrorBitmap = base_->totalNumberOfPackets / 8 + 2;
        base_->errorBitmap =
            static_cast<unsigned char*>(std::malloc(static_cast<size_t>(base_->sizeofErrorBitmap)));
        if (!base_->errorBitmap) {
            return SYS_MALLOC_ERR;
        }
        initErrorBitmap(base_);
        if (!seekable_) {
            // Without seeking, the whole chunk, up to chunk_limit bytes, is held in memory until
            // it is complete.
            memory_.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
            if (!memory_) {
                return SYS_MALLOC_ERR;
            }
        }
        if (base_->verbose > 1) {
            TRACE_DEBUG("receiving %lld bytes in %d packets", static_cast<long long>(size),
                        base_->totalNumberOfPackets);
        }
        return 0;
    }

    // Waits for datagrams or the end signal and handles what came.
    int step()
    {
        // Both sockets are watched together; the TCP side turns readable when an end signal
        // arrives or the connection closes.
        pollfd fds[2] = {{base_->udpSockfd, POLLIN, 0}, {base_->tcpSockfd, POLLIN, 0}};
        const int ready = poll(fds, 2, static_cast<int>(peer_timeout().count()));
        if (ready < 0) {
            return errno == EINTR ? 0 : protocol_failure(errno);
        }
        if (ready == 0) {
            grixLog(LOG_ERROR, "getfileByFd: nothing from the sender for %lld ms",
                    static_cast<long long>(peer_timeout().count()));
            return protocol_failure(ETIMEDOUT);
        }
        if (fds[1].revents != 0) {
            // The blast is over: take what it left queued, then answer.
            int status = 0;
            // Draining first matters: packets queued before the signal would otherwise show as
            // missing in the answer and be sent again.
            while ((status = take_datagrams()) > 0) {
            }
            return status < 0 ? status : answer_end_signal();
        }
        const int status = take_datagrams();
        return status < 0 ? status : 0;
    }

    // One batch of queued datagrams; the count taken, 0 when none was
    // waiting, or a negative code.
    int take_datagrams()
    {
        mmsghdr messages[receive_batch];
        iovec parts[receive_batch];
        sockaddr_in sources[receive_batch];
        for (int i = 0; i < receive_batch; ++i) {
            parts[i] = {slots_.get() + slot_size_ * static_cast<size_t>(i), slot_size_};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &sources[i];
            messages[i].msg_hdr.msg_namelen = sizeof sources[i];
        }
        // MSG_DONTWAIT returns EAGAIN at once when nothing is queued, which is mapped to 0 and
        // ends the drain loop.
        const int got = recvmmsg(base_->udpSockfd, messages, receive_batch, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : protocol_failure(errno);
        }
        // The iovecs of a run point into slots_, which the next recvmmsg overwrites, so a run
        // never outlives its batch and is flushed below.
        run_start_ = -1;
        run_parts_.clear();
        for (int i = 0; i < got; ++i) {
            const int status = take(messages[i], sources[i], static_cast<char*>(parts[i].iov_base));
            if (status < 0) {
                return status;
            }
        }
        const int status = flush_run();
        return status < 0 ? status : got;
    }

    bool from_peer(const mmsghdr& m, const sockaddr_in& source) const
    {
        return !has_peer_ || (m.msg_hdr.msg_namelen >= sizeof source && source.sin_family == AF_INET &&
                              source.sin_port == peer_.sin_port && source.sin_addr.s_addr == peer_.sin_addr.s_addr);
    }

    int take(const mmsghdr& m, const sockaddr_in& source, char* data)
    {
        // Truncated, too short, foreign or filter-dropped datagrams are ignored by returning 0,
        // which is not an error.
        if ((m.msg_hdr.msg_flags & MSG_TRUNC) != 0 || m.msg_len < RBUDP_HEADER_SIZE || !from_peer(m, source) ||
            drop_datagram(base_)) {
            return 0;
        }
        int32_t raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        const int payload_len = static_cast<int>(m.msg_len) - RBUDP_HEADER_SIZE;
        // The length check inside accept_sequence keeps seq * payload_ + payload_len inside the
        // chunk, which bounds the memcpy into memory_ below.
        const int64_t seq = accept_sequence(base_, raw, payload_len);
        if (seq < 0) {
            return 0;
        }
        unsigned char& byte = base_->errorBitmap[seq / 8 + 1];
        const unsigned char bit = static_cast<unsigned char>(1u << (seq % 8));
        // Duplicates must not decrement remainNumberOfPackets a second time.
        if ((byte & bit) != 0) {
            return 0; // a packet sent again that had arrived after all
        }
        byte |= bit;
        --base_->remainNumberOfPackets;
        const int64_t at = seq * payload_;
        char* payload = data + RBUDP_HEADER_SIZE;
        if (!seekable_) {
            std::memcpy(memory_.get() + at, payload, static_cast<size_t>(payload_len));
            return 0;
        }
        // Consecutive packets of a batch go to the file in one call.
        if (run_start_ >= 0 && at == run_end_ && run_parts_.size() < receive_batch) {
            run_parts_.push_back({payload, static_cast<size_t>(payload_len)});
            run_end_ += payload_len;
            return 0;
        }
        // A gap closes the run: sequence numbers 4, 5 and 7 in one batch give one pwritev for 4
        // and 5 and another for 7.
        const int status = flush_run();
        run_start_ = at;
        run_end_ = at + payload_len;
        run_parts_.push_back({payload, static_cast<size_t>(payload_len)});
        return status;
    }

    int flush_run()
    {
        int status = 0;
        if (run_start_ >= 0 && !run_parts_.empty()) {
            const int64_t expected = run_end_ - run_start_;
            const ssize_t n = pwritev(fd_, run_parts_.data(), static_cast<int>(run_parts_.size()),
                                      static_cast<off_t>(offset_ + run_start_));
            if (n < 0) {
                status = UNIX_FILE_WRITE_ERR - errno;
            }
            else if (n != expected) {
                // A short vector write: finish it piece by piece.
                int64_t skip = n;
                int64_t at = offset_ + run_start_;
                for (const iovec& part : run_parts_) {
                    const int64_t len = static_cast<int64_t>(part.iov_len);
                    if (skip >= len) {
                        skip -= len;
                        at += len;
                        continue;
                    }
                    status = write_fully(fd_, static_cast<const char*>(part.iov_base) + skip,
                                         static_cast<size_t>(len - skip), at + skip);
                    if (status < 0) {
                        break;
                    }
                    at += len;
                    skip = 0;
                }
            }
        }
        // The run is cleared even on failure, so no stale pointers are left behind.
        run_start_ = -1;
        run_parts_.clear();
        if (status < 0) {
            grixLog(LOG_ERROR, "getfileByFd: cannot write the file, status = %d", status);
        }
        return status;
    }

    int answer_end_signal()
    {
        rbudpEndSignal_t signal{};
        const int got = readn(base_->tcpSockfd, reinterpret_cast<char*>(&signal), RBUDP_END_SIGNAL_LEN);
        if (got != RBUDP_END_SIGNAL_LEN) {
            const int err = got < 0 && errno != 0 ? errno : EPIPE;
            grixLog(LOG_ERROR, "getfileByFd: the control connection ended before the chunk was complete");
            return protocol_failure(err);
        }
        // The 4-byte compare also requires the NUL after "EEE"; blastCount is not checked.
        if (std::memcmp(signal.mark, "EEE", 4) != 0) {
            grixLog(LOG_ERROR, "getfileByFd: the sender sent something other than an end signal");
            return protocol_failure(EPROTO);
        }
        if (base_->remainNumberOfPackets == 0) {
            base_->errorBitmap[0] = 1;
            // The buffered chunk is written before the answer goes out, so a write failure aborts
            // before the sender is told that the chunk is complete.
            if (!seekable_) {
                const int status = write_fully(fd_, memory_.get(), static_cast<size_t>(size_), -1);
                if (status < 0) {
                    return status;
                }
            }
        }
        // The bitmap is answered after every blast, complete or not; the sender builds its missing
        // list from it.
        if (writen(base_->tcpSockfd, reinterpret_cast<char*>(base_->errorBitmap), base_->sizeofErrorBitmap) !=
            base_->sizeofErrorBitmap) {
            return protocol_failure(errno != 0 ? errno : EPIPE);
        }
        // A chunk counts as done only after the full bitmap has been sent.
        complete_ = base_->remainNumberOfPackets == 0;
        return 0;
    }

    QUANTAnet_rbudpBase_c* base_;
    int fd_;
    bool seekable_;
    int payload_;
    size_t slot_size_ = 0;
    std::unique_ptr<char[]> slots_;
    std::unique_ptr<char[]> memory_; // a chunk for a descriptor that cannot seek
    sockaddr_in peer_{};
    bool has_peer_ = false;
    int64_t offset_ = 0;
    int64_t size_ = 0;
    bool complete_ = false;
    int64_t run_start_ = -1; // the run of consecutive payloads not yet written
    int64_t run_end_ = 0;
    std::vector<iovec> run_parts_;
};

} // namespace

int receive_file(QUANTAnet_rbudpReceiver_c* receiver, int fd, int packetSize, int64_t expected_size,
                 int64_t* received)
{
    QUANTAnet_rbudpBase_c* base = &receiver->rbudpBase;
    uint64_t wire = 0;
    errno = 0;
    // The size comes first as 8 big-endian bytes; errno was cleared so a failure that leaves errno
    // unset maps to EPIPE.
    const int got = readn(base->tcpSockfd, reinterpret_cast<char*>(&wire), RBUDP_SIZE_LEN);
    if (got != RBUDP_SIZE_LEN) {
        grixLog(LOG_ERROR, "getfileByFd: no file size from the sender");
        return protocol_failure(got < 0 && errno != 0 ? errno : EPIPE);
    }
    const auto size = static_cast<int64_t>(rb_ntohll(wire));
    if (size < 0) {
        grixLog(LOG_ERROR, "getfileByFd: the sender announced a negative size, %lld", static_cast<long long>(size));
        return protocol_failure(EPROTO);
    }
    if (expected_size >= 0 && size != expected_size) {
        grixLog(LOG_ERROR, "getfileByFd: the sender announced %lld bytes, expected %lld",
                static_cast<long long>(size), static_cast<long long>(expected_size));
        return protocol_failure(EPROTO);
    }
    // The announced size is reported before the transfer, even if the transfer later fails.
    if (received) {
        *received = size;
    }
    const bool seekable = writes_at_offsets(fd);
    chunk_receiver chunks(base, fd, seekable, settle_payload_size(packetSize));
    if (!chunks.prepare()) {
        return SYS_MALLOC_ERR;
    }
    const int64_t limit = chunk_limit();
    // Chunks of chunk_limit bytes, the last one shorter; size 0 runs no chunk and exchanges no end
    // signal.
    for (int64_t offset = 0; offset < size; offset += limit) {
        const int status = chunks.run(offset, std::min(limit, size - offset));
        if (status < 0) {
            return status;
        }
    }
    struct stat st {};
    // pwrite never shrinks a file, so an existing regular file longer than the announced size is
    // cut down to it.
    if (seekable && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > size && ftruncate(fd, size) < 0) {
        return UNIX_FILE_WRITE_ERR - errno;
    }
    return 0;
}

} // namespace tevra::udp_blast

extern "C" {

int getfileByFd(QUANTAnet_rbudpReceiver_c* receiver, int fd, int packetSize)
{
    return tevra::udp_blast::receive_file(receiver, fd, packetSize, -1, nullptr);
}

int getfile(QUANTAnet_rbudpReceiver_c* receiver, char* origName, char* destName, int packetSize)
{
    // Only destName is accepted; a non-null origName is refused.
    if (origName || !destName) {
        return SYS_INVALID_INPUT_PARAM;
    }
    const int fd = open(destName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0) {
        const int status = UNIX_FILE_OPEN_ERR - errno;
        grixLogError(LOG_ERROR, status, "cannot open file %s", destName);
        return status;
    }
    int status = getfileByFd(receiver, fd, packetSize);
    // A close error is reported only when the transfer itself succeeded, so the first failure
    // wins.
    if (close(fd) < 0 && status == 0) {
        status = UNIX_FILE_WRITE_ERR - errno;
    }
    return status;
}

int recvClose(QUANTAnet_rbudpReceiver_c* receiver)
{
    QUANTAnet_rbudpBase_c* base = &receiver->rbudpBase;
    // With isReuse set, the control connection is left open. Descriptor values of 0 are never
    // closed, and every field is reset, so a second call closes and frees nothing.
    if (!base->isReuse && base->tcpSockfd > 0) {
        close(base->tcpSockfd);
        base->tcpSockfd = -1;
    }
    if (base->udpSockfd > 0) {
        close(base->udpSockfd);
    }
    base->udpSockfd = -1;
    std::free(base->errorBitmap);
    base->errorBitmap = nullptr;
    return 0;
}

} // extern "C"
