// The sending end of a UDP blast: pacing, blasts, the bitmap exchange and
// files in chunks.
#include "udp_blast/rbudp_sender.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tevra/error_codes.h>
#include <tevra/log.h>

namespace {

using clock_type = std::chrono::steady_clock;

// Datagrams handed to the kernel in one call when several are due.
constexpr int send_batch = 32;
// Packets due within this many microseconds go out at once; a longer wait
// sleeps, so that a blast at a modest rate does not keep a core busy.
constexpr int64_t early_send_us = 100;

// Turns errno into a negative status, falling back to -1 when errno is 0 so that a failed call is
// never reported as success.
int minus_errno()
{
    return errno != 0 ? -errno : -1;
}

int64_t micros_since(clock_type::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - start).count();
}

// Frees both per-chunk tables and nulls the pointers, so initSendRudp, the end of sendBuf and
// sendClose can each call it without a double free.
void free_chunk_tables(QUANTAnet_rbudpBase_c* base)
{
    std::free(base->errorBitmap);
    base->errorBitmap = nullptr;
    std::free(base->hashTable);
    base->hashTable = nullptr;
}

// One datagram of a batch: its header and the two parts it is sent from.
struct outgoing {
    // Storage the first iovec points at; each batch slot has its own, so every header stays valid
    // until sendmmsg has taken the whole batch.
    int32_t header;
    iovec parts[2];
};

// Loss is the share of packets still missing after the first bitmap; when byte 0 reported
// everything received, the count is already 0.
void report_first_blast(QUANTAnet_rbudpBase_c* base, clock_type::time_point start)
{
    const double loss = base->totalNumberOfPackets > 0
                            ? static_cast<double>(base->remainNumberOfPackets) / base->totalNumberOfPackets
                            : 0.0;
    double seconds = static_cast<double>(micros_since(start)) / 1e6;
    if (seconds <= 0) {
        seconds = 0.01;
    }
    if (base->verbose > 0) {
        // dataSize >> 10 gives kibibytes and 8e-6 * bytes / seconds gives megabits per second: 1
        // MiB in 0.5 s prints 1024K and about 16.78 Mbits/s.
        std::printf("loss rate: %f  on %dK in %.3f seconds (%.2f Mbits/s)\n", loss, base->dataSize >> 10, seconds,
                    8e-6 * base->dataSize / seconds);
    }
    if (base->verbose > 1) {
        TRACE_DEBUG("usecsPerPacket updated to %d", base->usecsPerPacket);
    }
}

} // namespace

extern "C" {

int initSendRudp(struct QUANTAnet_rbudpSender_c* sender, void* buffer, int size, int sendRate, int packetSize)
{
    QUANTAnet_rbudpBase_c* base = &sender->rbudpBase;
    const int payload = tevra::udp_blast::settle_payload_size(packetSize);
    const int rate = sendRate > 0 ? sendRate : RBUDP_DEFAULT_SEND_RATE;
    base->mainBuffer = static_cast<char*>(buffer);
    base->dataSize = size;
    base->sendRate = rate;
    base->payloadSize = payload;
    base->headerSize = RBUDP_HEADER_SIZE;
    base->packetSize = payload + RBUDP_HEADER_SIZE;
    // Microseconds between packets, from payload bits times 1000 over the rate: 1024-byte payloads
    // at a rate of 10000 give 1024*8*1000/10000 = 819.
    base->usecsPerPacket = static_cast<int>(static_cast<int64_t>(payload) * 8 * 1000 / rate);
    base->isFirstBlast = 1;
    const tevra::udp_blast::chunk_layout layout = tevra::udp_blast::layout_of(size, payload);
    base->totalNumberOfPackets = static_cast<int>(layout.packets);
    base->lastPayloadSize = layout.last_payload;
    base->remainNumberOfPackets = base->totalNumberOfPackets;
    // One bit per packet rounded up, plus byte 0, which sendBuf reads as the all-received flag:
    // 100 packets need 100/8 + 2 = 14 bytes.
    base->sizeofErrorBitmap = base->totalNumberOfPackets / 8 + 2;
    if (base->verbose > 1) {
        TRACE_DEBUG("totalNumberOfPackets: %d", base->totalNumberOfPackets);
        TRACE_DEBUG("usecsPerPacket: %d", base->usecsPerPacket);
    }
    free_chunk_tables(base);
    base->errorBitmap = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(base->sizeofErrorBitmap), 1));
    if (!base->errorBitmap) {
        std::fprintf(stderr, "malloc errorBitmap failed\n");
        return SYS_MALLOC_ERR;
    }
    // At least one slot, so malloc is never asked for zero bytes; the table holds the sequence
    // numbers udpSend walks in order.
    base->hashTable = static_cast<int64_t*>(
        std::malloc(sizeof(int64_t) * static_cast<size_t>(std::max(1, base->totalNumberOfPackets))));
    if (!base->hashTable) {
        std::fprintf(stderr, "malloc hashTable failed\n");
        free_chunk_tables(base);
        return SYS_MALLOC_ERR;
    }
    base->endOfUdp.blastCount = 0;
    // The three marks and their terminator fill the four bytes of mark.
    std::memcpy(base->endOfUdp.mark, "EEE", 4);
    // Every packet starts missing, listed in order 0, 1, 2, ..., so the first blast sends the
    // whole chunk.
    for (int i = 0; i < base->totalNumberOfPackets; ++i) {
        base->hashTable[i] = i;
    }
    return 0;
}

int udpSend(struct QUANTAnet_rbudpSender_c* sender)
{
    QUANTAnet_rbudpBase_c* base = &sender->rbudpBase;
    std::unique_ptr<outgoing[]> packets(new (std::nothrow) outgoing[send_batch]);
    std::unique_ptr<mmsghdr[]> messages(new (std::nothrow) mmsghdr[send_batch]);
    if (!packets || !messages) {
        return SYS_MALLOC_ERR;
    }
    // A nonzero address, as connectUDP sets, makes each datagram name its destination; otherwise
    // msg_name stays null and the socket's connected peer is used.
    const bool use_sendto = base->udpServerAddr.sin_addr.s_addr != 0;
    const int64_t remaining = base->remainNumberOfPackets;
    const int64_t usecs = base->usecsPerPacket;
    const int64_t last = base->totalNumberOfPackets - 1;
    int failures = 0;
    const auto start = clock_type::now();
    for (int64_t i = 0; i < remaining;) {
        const int64_t elapsed = micros_since(start);
        // Entry i is due i * usecs microseconds after start; a wait longer than early_send_us
        // sleeps until that margin before the due time, then the loop checks again.
        const int64_t wait = i * usecs - elapsed;
        if (wait > early_send_us) {
            std::this_thread::sleep_for(std::chrono::microseconds(wait - early_send_us));
            continue;
        }
        int64_t due = remaining - i;
        if (usecs > 0) {
            // Every entry due by elapsed + early_send_us joins this batch: with usecs 10, i 40 and
            // 500 us elapsed, 600/10 - 40 + 1 = 21. usecs 0 makes all remaining entries due.
            due = std::min(due, (elapsed + early_send_us) / usecs - i + 1);
        }
        // At least one entry, so the loop always advances, and no more than the send_batch slots.
        const int n = static_cast<int>(std::clamp<int64_t>(due, 1, send_batch));
        int count = 0;
        for (int k = 0; k < n; ++k) {
            const int64_t seq = base->hashTable[i + k];
            base->packetHeader = static_cast<int>(seq);
            // An entry drop_datagram selects is left out of the batch but still counted in n, so
            // it stays missing and comes back through the next bitmap.
            if (tevra::udp_blast::drop_datagram(base)) {
                continue;
            }
            outgoing& p = packets[count];
            p.header = static_cast<int32_t>(seq); // the sender's own byte order
            p.parts[0] = {&p.header, RBUDP_HEADER_SIZE};
            // The payload sits at seq * payloadSize in the chunk; only the last sequence number
            // uses lastPayloadSize.
            p.parts[1] = {base->mainBuffer + seq * base->payloadSize,
                          static_cast<size_t>(seq == last ? base->lastPayloadSize : base->payloadSize)};
            mmsghdr& m = messages[count];
            m = mmsghdr{};
            m.msg_hdr.msg_iov = p.parts;
            m.msg_hdr.msg_iovlen = 2;
            if (use_sendto) {
                m.msg_hdr.msg_name = &base->udpServerAddr;
                m.msg_hdr.msg_namelen = sizeof base->udpServerAddr;
            }
            ++count;
        }
        // sendmmsg can accept only part of the batch, so the rest is offered again from the first
        // unsent message; EINTR retries the same message.
        for (int sent = 0; sent < count;) {
            const int r = sendmmsg(base->udpSockfd, &messages[sent], static_cast<unsigned>(count - sent), 0);
            if (r > 0) {
                sent += r;
                continue;
            }
            if (r < 0 && errno == EINTR) {
                continue;
            }
            // The datagram that failed is skipped; the bitmap brings it back.
            const int err = errno;
            // Failures are counted over the whole blast; only the first is printed, and past
            // RBUDP_MAX_SEND_FAILURES the blast stops with the errno of the latest failure.
            if (++failures == 1) {
                std::perror(use_sendto ? "sendto" : "send");
            }
            if (failures > RBUDP_MAX_SEND_FAILURES) {
                return SYS_UDP_TRANSFER_ERR - err;
            }
            ++sent;
        }
        // The index moves by n, not count, so dropped entries are passed over too.
        i += n;
    }
    return 0;
}

int sendBuf(struct QUANTAnet_rbudpSender_c* sender, void* buffer, int size, int sendRate, int packetSize)
{
    QUANTAnet_rbudpBase_c* base = &sender->rbudpBase;
    // A negative size, or a null buffer with data to send, is refused; an empty chunk returns 0 at
    // once, with no end signal or bitmap exchange.
    if (size < 0 || (size > 0 && !buffer)) {
        return SYS_INVALID_INPUT_PARAM;
    }
    if (size == 0) {
        return 0;
    }
    const auto start = clock_type::now();
    int status = initSendRudp(sender, buffer, size, sendRate, packetSize);
    if (status < 0) {
        return status;
    }
    const bool trace = base->verbose > 1;
    // best is the fewest missing packets seen so far, -1 until the first blast sets it; stalled
    // counts blasts since it last fell.
    int best = -1;
    int stalled = 0;
    bool done = false;
    while (!done) {
        if (trace) {
            TRACE_DEBUG("sending UDP packets");
        }
        const auto blast_start = clock_type::now();
        if ((status = udpSend(sender)) < 0) {
            break;
        }
        if (trace) {
            const double us = std::max<double>(1.0, static_cast<double>(micros_since(blast_start)));
            TRACE_DEBUG("real sending rate in this send is %f",
                        static_cast<double>(base->remainNumberOfPackets) * base->payloadSize * 8 / us);
        }
        if (best < 0) {
            best = base->remainNumberOfPackets;
        }
        if (trace) {
            TRACE_DEBUG("send to socket %d an end signal.", base->tcpSockfd);
            std::printf("write %d bytes.\n", RBUDP_END_SIGNAL_LEN);
        }
        // The end signal carries blastCount, which rises only after a full write, so the first
        // signal says 0 and the second 1.
        const int written =
            writen(base->tcpSockfd, reinterpret_cast<char*>(&base->endOfUdp), RBUDP_END_SIGNAL_LEN);
        if (written != RBUDP_END_SIGNAL_LEN) {
            status = SYS_UDP_TRANSFER_ERR - (errno != 0 ? errno : EPIPE);
            grixLog(LOG_ERROR, "writen failed in sendBuf with error code %d", status);
            break;
        }
        ++base->endOfUdp.blastCount;
        if (trace) {
            timeval now{};
            gettimeofday(&now, nullptr);
            TRACE_DEBUG("Current time: %d %ld", static_cast<int>(now.tv_sec), static_cast<long>(now.tv_usec));
            TRACE_DEBUG("waiting for error bitmap");
        }
        // The whole bitmap is expected; fewer bytes end the chunk with SYS_UDP_TRANSFER_ERR -
        // EPIPE, a read error with minus errno.
        const int got = readn(base->tcpSockfd, reinterpret_cast<char*>(base->errorBitmap), base->sizeofErrorBitmap);
        if (got < 0) {
            std::perror("read");
            status = minus_errno();
            break;
        }
        if (got != base->sizeofErrorBitmap) {
            status = SYS_UDP_TRANSFER_ERR - EPIPE;
            grixLog(LOG_ERROR, "sendBuf: the bitmap came short, %d of %d bytes", got, base->sizeofErrorBitmap);
            break;
        }
        // Byte 0 set to 1 means the receiver has every packet, so the missing list is not rebuilt.
        if (base->errorBitmap[0] == 1) {
            done = true;
            base->remainNumberOfPackets = 0;
            if (trace) {
                TRACE_DEBUG("done.");
            }
        }
        else {
            // updateHashTable's result becomes the missing count and the length of the list the
            // next udpSend walks.
            base->remainNumberOfPackets = updateHashTable(base);
            done = base->remainNumberOfPackets == 0;
            // Any new low resets stalled; with best 50, blasts leaving 50, 50 and 50 missing raise
            // it to 3, and reaching RBUDP_MAX_STALLED_BLASTS ends the chunk.
            if (base->remainNumberOfPackets < best) {
                best = base->remainNumberOfPackets;
                stalled = 0;
            }
            else if (++stalled >= RBUDP_MAX_STALLED_BLASTS) {
                status = SYS_UDP_TRANSFER_ERR - errno;
                grixLog(LOG_ERROR, "sendBuf: %d blasts without progress, %d of %d packets missing", stalled,
                        base->remainNumberOfPackets, base->totalNumberOfPackets);
                break;
            }
        }
        if (base->isFirstBlast) {
            base->isFirstBlast = 0;
            report_first_blast(base, start);
        }
    }
    // Every exit after a successful initSendRudp passes here, so the tables never outlive the
    // chunk.
    free_chunk_tables(base);
    return status;
}

int sendfileByFd(struct QUANTAnet_rbudpSender_c* sender, int sendRate, int packetSize, int fd)
{
    QUANTAnet_rbudpBase_c* base = &sender->rbudpBase;
    struct stat st {};
    if (fstat(fd, &st) < 0) {
        std::fprintf(stderr, "stat error.\n");
        return minus_errno();
    }
    const int64_t size = st.st_size;
    if (base->verbose > 0) {
        std::printf("The size of the file is %lld\n", static_cast<long long>(size));
        std::printf("write %d bytess.\n", RBUDP_SIZE_LEN);
    }
    uint64_t wire_size = rb_htonll(static_cast<uint64_t>(size));
    // errno is cleared so that a short write which sets no errno yields -1 rather than a stale
    // code.
    errno = 0;
    if (writen(base->tcpSockfd, reinterpret_cast<char*>(&wire_size), RBUDP_SIZE_LEN) != RBUDP_SIZE_LEN) {
        std::fprintf(stderr, "tcp send failed.\n");
        return minus_errno();
    }
    int status = 0;
    const int64_t limit = tevra::udp_blast::chunk_limit();
    // An empty file sends only its size and returns 0; otherwise each chunk of at most
    // chunk_limit() bytes is mapped, sent by sendBuf and unmapped before the status is checked.
    for (int64_t offset = 0; offset < size;) {
        const int to_send = static_cast<int>(std::min(size - offset, limit));
        if (base->verbose > 1) {
            TRACE_DEBUG("Sending %d bytes chunk. %lld bytes remaining", to_send,
                        static_cast<long long>(size - offset));
        }
        void* chunk = mmap(nullptr, static_cast<size_t>(to_send), PROT_READ, MAP_SHARED, fd, offset);
        if (chunk == MAP_FAILED) {
            std::fprintf(stderr, "mmap failed. toSend = %d, offset = %lld, errno = %d\n", to_send,
                         static_cast<long long>(offset), errno);
            return minus_errno();
        }
        madvise(chunk, static_cast<size_t>(to_send), MADV_SEQUENTIAL);
        status = sendBuf(sender, chunk, to_send, sendRate, packetSize);
        munmap(chunk, static_cast<size_t>(to_send));
        if (status < 0) {
            std::fprintf(stderr, "sendBuf error, status = %d\n", status);
            return status;
        }
        offset += to_send;
    }
    return status;
}

int rbSendfile(struct QUANTAnet_rbudpSender_c* sender, int sendRate, int packetSize, char* fileName)
{
    if (!fileName) {
        // The peer never chooses what is sent.
        std::fprintf(stderr, "rbSendfile: no file name.\n");
        return -1;
    }
    if (sender->rbudpBase.verbose > 0) {
        std::printf("Send file %s\n", fileName);
    }
    const int fd = open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "open file failed.\n");
        return -1;
    }
    const int status = sendfileByFd(sender, sendRate, packetSize, fd);
    close(fd);
    return status;
}

int sendClose(struct QUANTAnet_rbudpSender_c* sender)
{
    QUANTAnet_rbudpBase_c* base = &sender->rbudpBase;
    // A reused control connection belongs to the caller and stays open; closed descriptors are set
    // to -1, so a second call closes nothing twice.
    if (!base->isReuse) {
        if (base->tcpSockfd > 0) {
            close(base->tcpSockfd);
        }
        if (base->listenfd > 0) {
            close(base->listenfd);
        }
        base->tcpSockfd = -1;
        base->listenfd = -1;
    }
    if (base->udpSockfd > 0) {
        close(base->udpSockfd);
    }
    base->udpSockfd = -1;
    free_chunk_tables(base);
    return 0;
}

} // extern "C"
