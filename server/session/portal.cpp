/*
 * Moves one file, in either direction, over several parallel TCP streams on a loopback port chosen
 * by the kernel. start() binds the socket, draws a random cookie and starts the acceptor thread.
 * run() admits connections that present the cookie, and each one becomes a worker thread in
 * serve_stream() with its own slice of the file. A worker sends a 24-byte header per range and
 * then moves that range in chunks, in plain form or encrypted. For a put, make_durable() syncs the
 * file and records a checkpoint after each range. abort() interrupts the streams, and finish()
 * joins every thread and returns the first failure.
 */
#include "session/portal.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tevra/buffer_crypt.hpp>
#include <tevra/error_codes.h>

#include "base/memory_budget.hpp"
#include "session/portal_gate.hpp"
#include "base/server_context.hpp"
#include "base/server_limits.hpp"
#include "base/server_log.hpp"
#include "storage/vault.hpp"

namespace tevrad {

namespace {

// Plain bytes per chunk the server sends. Small enough for any client
// buffer (twice its chunk size of at least 1 MiB) once encrypted.
constexpr int64_t send_chunk = 1024 * 1024;
// Largest plain chunk the server reads per call, and the largest encrypted
// chunk it accepts: bounds the memory of one stream.
constexpr int64_t receive_chunk = 4 * 1024 * 1024;
// The encrypted limit is a fixed ceiling on the length field, checked before any buffer is grown.
constexpr int64_t max_encrypted_chunk = 32 * 1024 * 1024 + 1024;
// The kernel starts writing these bytes back now, so that the sync a
// checkpoint or the close needs finds little left to do.
void start_write_back(int fd, int64_t offset, int64_t length) {
    ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

// On a little-endian host this yields a value whose memory bytes are the big-endian encoding: high
// half first, then low half, each put in network order by htonl.
int64_t to_network64(int64_t v) {
    const uint64_t u = static_cast<uint64_t>(v);
    return static_cast<int64_t>((static_cast<uint64_t>(htonl(static_cast<uint32_t>(u & 0xffffffffu))) << 32) |
                                htonl(static_cast<uint32_t>(u >> 32)));
}

int send_all(int fd, const void* data, size_t len) {
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < len) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE. Partial sends loop,
        // and EINTR retries.
        const ssize_t n = ::send(fd, p + done, len - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A zero-byte send is reported as EPIPE. Errors come back as SYS_SOCK_WRITE_ERR minus
            // errno.
            return SYS_SOCK_WRITE_ERR - (n < 0 ? errno : EPIPE);
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int receive_all(int fd, void* data, size_t len) {
    auto* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::recv(fd, p + done, len - done, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return SYS_SOCK_READ_ERR - errno;
        }
        if (n == 0) {
            // If the peer closes before len bytes arrive, this is reported as a length error, not
            // a socket error.
            return SYS_COPY_LEN_ERR;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The bytes in front of an encrypted chunk's ciphertext: its length, then
// the vector.
int64_t encrypted_frame(const tevra::buffer_crypt& crypt) {
    // The vector has key_size bytes. With a 32-byte key the frame is 4 + 32 = 36 bytes. A negative
    // key size counts as 0.
    return static_cast<int64_t>(sizeof(int32_t)) + std::max(0, crypt.key_size());
}

void set_timeouts(int fd, int seconds) {
    // With these timeouts a blocked send or recv fails after the given number of seconds. The
    // loops above then report it as an error.
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

} // namespace

// Returns 0 when server_default is 0 or less. Otherwise it takes the requested count, or the
// default, limited by portal_max_streams and by one stream per portal_min_stretch bytes. For
// example, a default of 4 and a size of 3 × portal_min_stretch give 3, unless portal_max_streams
// is lower.
int portal_stream_count(int requested, int64_t size, int server_default) {
    if (server_default <= 0) {
        return 0;
    }
    if (requested < 0) {
        return 1; // the client takes the bytes in order (a get to standard output)
    }
    int64_t n = requested > 0 ? requested : server_default;
    n = std::min<int64_t>(n, portal_max_streams);
    n = std::min<int64_t>(n, std::max<int64_t>(1, size / portal_min_stretch));
    return static_cast<int>(n);
}

// Layout: operation (4 bytes), flags (4), offset (8), length (8), all in network order.
void encode_transfer_header(int operation, int flags, int64_t offset, int64_t length, unsigned char out[24]) {
    const uint32_t op = htonl(static_cast<uint32_t>(operation));
    const uint32_t fl = htonl(static_cast<uint32_t>(flags));
    const int64_t off = to_network64(offset);
    const int64_t len = to_network64(length);
    std::memcpy(out, &op, 4);
    std::memcpy(out + 4, &fl, 4);
    std::memcpy(out + 8, &off, 8);
    std::memcpy(out + 16, &len, 8);
}

// abort() unblocks the workers so that finish() can join them before the members they use are
// destroyed. finish() tolerates a portal that already finished.
portal::~portal() {
    abort();
    int64_t ignored = 0;
    finish(ignored);
}

int portal::start(direction dir, int file_fd, int64_t size, int streams, const std::vector<unsigned char>& secret,
                  const fault_switch& fault, int session_fd, checkpoint_fn checkpoint) {
    if (streams < 1 || streams > portal_max_streams || size < 0 || file_fd < 0) {
        return SYS_INVALID_PORTAL_OPR;
    }
    dir_ = dir;
    file_fd_ = file_fd;
    size_ = size;
    streams_ = streams;
    fault_ = fault;
    session_fd_ = session_fd;
    // Checkpoints are kept only for a put. For a get, checkpoint_ stays empty and serve_stream
    // never calls make_durable.
    checkpoint_ = dir == direction::put ? std::move(checkpoint) : checkpoint_fn{};
    // One {offset, bytes} slot per stream, indexed by stream number.
    progress_.assign(static_cast<size_t>(streams), {0, 0});
    if (!secret.empty()) {
        // A secret longer than the key size is cut to it. An empty secret leaves key_ empty, which
        // selects plain transfer everywhere below.
        key_.assign(secret.begin(), secret.begin() + std::min<size_t>(secret.size(), crypt_.key_size()));
    }

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) {
        return SYS_SOCK_OPEN_ERR - errno;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, and getsockname then reads it into port_.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listen_fd_, portal_max_streams) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int err = errno;
        ::close(listen_fd_);
        listen_fd_ = -1;
        return SYS_SOCK_OPEN_ERR - err;
    }
    port_ = ntohs(addr.sin_port);
    // Masking to 31 bits keeps the cookie non-negative as an int, so it compares equal to the cast
    // of the greeting after ntohl.
    cookie_ = static_cast<int>(tevra::getRandom<uint32_t>() & 0x7fffffff);
    try {
        acceptor_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return SYS_THREAD_RESOURCE_ERR;
    }
    return 0;
}

void portal::run() {
    const server_limits& limits = current_server_limits();
    const std::string label = "portal " + std::to_string(port_);
    // Each connection must send a 4-byte cookie. The gate waits for streams_ connections until the
    // overall portal deadline, and each connection gets its own cookie timeout.
    const portal_gate gate{listen_fd_, sizeof(uint32_t), streams_,
                           std::chrono::steady_clock::now() + std::chrono::seconds(limits.portal_timeout_s),
                           std::chrono::seconds(limits.portal_cookie_timeout_s), label.c_str()};
    int next = 0; // the number of the next stream
    const int accepted = run_portal_gate(gate, aborted_, [&](int fd, const sockaddr_in&,
                                                             const unsigned char* greeting, const char*& why) {
        uint32_t cookie = 0;
        std::memcpy(&cookie, greeting, sizeof(cookie));
        // A wrong cookie drops only that connection, and the gate keeps waiting for others.
        if (static_cast<int>(ntohl(cookie)) != cookie_) {
            why = "wrong cookie";
            return gate_verdict::drop;
        }
        // Stream numbers follow arrival order. If a worker cannot start, the gate stops.
        return start_stream(fd, next++) ? gate_verdict::take : gate_verdict::stop;
    });
    ::close(listen_fd_);
    listen_fd_ = -1;
    // Missing streams mean some slices were never moved. record_failure keeps any earlier failure.
    if (accepted < streams_) {
        log_line("portal %d: %d of %d streams arrived", port_, accepted, streams_);
        record_failure(SYS_COPY_LEN_ERR);
    }
}

// A connection that presented the right cookie becomes stream number.
bool portal::start_stream(int fd, int number) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    set_timeouts(fd, message_timeout_s);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    const int64_t stretch = size_ / streams_;
    // Each stream gets size_/streams_ bytes, and the last one also takes the remainder. For
    // example, size 10 over 3 streams gives offsets 0, 3 and 6 with lengths 3, 3 and 4.
    stream_work w{fd, number, stretch * number, number == streams_ - 1 ? size_ - stretch * number : stretch};
    std::lock_guard<std::mutex> lock(mutex_);
    // The descriptor is listed before the thread starts, so abort() and finish() reach it even if
    // thread creation fails.
    stream_fds_.push_back(fd);
    try {
        workers_.emplace_back([this, w] { serve_stream(w); });
    } catch (const std::system_error&) {
        failure_ = failure_ < 0 ? failure_ : SYS_THREAD_RESOURCE_ERR;
        return false;
    }
    return true;
}

void portal::record_failure(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first failure is kept.
    if (failure_ == 0) {
        failure_ = status;
    }
}

bool portal::count_bytes(const stream_work& w, int64_t n) {
    // moved_ totals bytes over all streams. The connection_drop fault compares this total against
    // fault_.bytes.
    const int64_t total = moved_ += n;
    if (fault_.what == fault_switch::kind::connection_drop && total >= fault_.bytes) {
        log_line("portal %d: fault switch drops the connection after %lld bytes", port_,
                 static_cast<long long>(total));
        if (session_fd_ >= 0) {
            ::shutdown(session_fd_, SHUT_RDWR);
        }
        // Besides cutting the session socket, the whole portal is aborted so every stream stops.
        abort();
        return false;
    }
    const bool stream0_fault = fault_.what == fault_switch::kind::portal_stream_drop ||
                               fault_.what == fault_switch::kind::server_crash;
    // The short-circuit means stream0_moved_ advances only for the two stream-0 faults, and only
    // on stream 0.
    if (w.number == 0 && stream0_fault && (stream0_moved_ += n) >= fault_.bytes) {
        if (fault_.what == fault_switch::kind::server_crash) {
            log_line("portal %d: fault switch kills the server", port_);
            ::raise(SIGKILL);
        }
        log_line("portal %d: fault switch drops stream 0", port_);
        ::shutdown(w.fd, SHUT_RDWR);
        return false;
    }
    return true;
}

// A chunk goes out as [length][vector][ciphertext] in one send: the file is
// read to where the ciphertext goes and encrypted there.
int64_t portal::send_encrypted(const stream_work& w, int64_t offset, int64_t n, chunk_buffer& buffer) {
    const tevra::buffer_crypt& crypt = crypt_;
    const int64_t frame = encrypted_frame(crypt);
    // The buffer must hold the frame, the plain bytes and the worst-case padding, because the text
    // is encrypted in place.
    if (frame + n + static_cast<int64_t>(tevra::buffer_crypt::max_padding) > buffer.size) {
        return SYS_COPY_LEN_ERR;
    }
    // Reading at offset frame leaves room to write the length and vector in front once the
    // ciphertext size is known.
    unsigned char* const text = buffer.bytes.get() + frame;
    int status = read_all_at(file_fd_, reinterpret_cast<char*>(text), static_cast<size_t>(n), offset);
    if (status < 0) {
        return status;
    }
    tevra::buffer_crypt::array_t iv;
    size_t cipher_len = 0;
    if (!crypt.initialization_vector(iv).ok() ||
        !crypt.encrypt(key_, iv, text, static_cast<size_t>(n), text, cipher_len).ok()) {
        return SYS_COPY_LEN_ERR;
    }
    // chunk_len covers the vector plus the ciphertext, but not the 4-byte length field itself.
    const int32_t chunk_len = static_cast<int32_t>(iv.size() + cipher_len); // native order
    std::memcpy(buffer.bytes.get(), &chunk_len, sizeof(chunk_len));
    std::memcpy(buffer.bytes.get() + sizeof(chunk_len), iv.data(), iv.size());
    status = send_all(w.fd, buffer.bytes.get(), sizeof(chunk_len) + static_cast<size_t>(chunk_len));
    // The plain count is returned so the caller advances the file offset by file bytes, not wire
    // bytes.
    return status < 0 ? status : n;
}

// A chunk is received whole into the buffer (grown for a chunk larger than
// it holds), decrypted where it lies and written from there.
int64_t portal::receive_encrypted(const stream_work& w, int64_t offset, int64_t remaining, chunk_buffer& buffer,
                                  memory_reservation& memory) {
    const tevra::buffer_crypt& crypt = crypt_;
    const int64_t key_size = crypt.key_size();
    int32_t chunk_len = 0;
    int status = receive_all(w.fd, &chunk_len, sizeof(chunk_len));
    if (status < 0) {
        return status;
    }
    // A chunk must be longer than the vector alone. With a 32-byte key, 1056 means a 32-byte
    // vector followed by 1024 bytes of ciphertext.
    if (key_size <= 0 || chunk_len <= key_size || chunk_len > max_encrypted_chunk) {
        return SYS_COPY_LEN_ERR;
    }
    const int64_t needed = int64_t{chunk_len} + static_cast<int64_t>(tevra::buffer_crypt::max_padding);
    if (needed > buffer.size) {
        // The larger buffer is first reserved against the server's memory budget, and reset() then
        // frees the old one.
        if (!memory.hold(server_memory(), needed, memory_deadline())) {
            return SYS_MALLOC_ERR;
        }
        buffer.bytes.reset(new (std::nothrow) unsigned char[static_cast<size_t>(needed)]);
        buffer.size = buffer.bytes ? needed : 0;
        if (!buffer.bytes) {
            return SYS_MALLOC_ERR;
        }
    }
    unsigned char* const text = buffer.bytes.get() + key_size;
    if ((status = receive_all(w.fd, buffer.bytes.get(), static_cast<size_t>(chunk_len))) < 0) {
        return status;
    }
    const tevra::buffer_crypt::array_t iv(buffer.bytes.get(), text);
    size_t n = 0;
    if (!crypt.decrypt(key_, iv, text, static_cast<size_t>(chunk_len - key_size), text, n).ok()) {
        return SYS_COPY_LEN_ERR;
    }
    // A chunk that decrypts to nothing, or that would run past the range, is rejected, so each
    // range ends on a chunk boundary.
    if (n == 0 || static_cast<int64_t>(n) > remaining) {
        return SYS_COPY_LEN_ERR; // chunks must fill the range exactly
    }
    if ((status = write_all_at(file_fd_, reinterpret_cast<const char*>(text), n, offset)) < 0) {
        return status;
    }
    start_write_back(file_fd_, offset, static_cast<int64_t>(n));
    return static_cast<int64_t>(n);
}

int portal::move_range(const stream_work& w, int64_t offset, int64_t length, chunk_buffer& buffer,
                       memory_reservation& memory, int64_t& written) {
    int64_t remaining = length;
    while (remaining > 0) {
        // aborted_ is checked once per chunk, so an abort takes effect at the next chunk or when
        // shutdown() breaks a blocked call.
        if (aborted_) {
            return SYS_COPY_LEN_ERR;
        }
        int64_t n = 0;
        int status = 0;
        if (dir_ == direction::get) {
            n = std::min(remaining, send_chunk);
            if (w.number == 0 && fault_.what == fault_switch::kind::portal_stream_drop) {
                // The chunk is trimmed so stream 0 reaches fault_.bytes exactly. For example, with
                // 1500000 and 1048576 bytes already sent, n is 451424. It is never less than 1.
                n = std::max<int64_t>(1, std::min(n, fault_.bytes - stream0_moved_));
            }
            if (!key_.empty()) {
                n = send_encrypted(w, offset, n, buffer);
                status = n < 0 ? static_cast<int>(n) : 0;
            } else if ((status = read_all_at(file_fd_, reinterpret_cast<char*>(buffer.bytes.get()),
                                             static_cast<size_t>(n), offset)) == 0) {
                status = send_all(w.fd, buffer.bytes.get(), static_cast<size_t>(n));
            }
        } else if (key_.empty()) {
            n = std::min(remaining, receive_chunk);
            // A plain put trims stream 0 chunks for any fault except connection_drop, which counts
            // bytes over all streams.
            if (w.number == 0 && fault_.what != fault_switch::kind::none &&
                fault_.what != fault_switch::kind::connection_drop) {
                n = std::max<int64_t>(1, std::min(n, fault_.bytes - stream0_moved_));
            }
            status = receive_all(w.fd, buffer.bytes.get(), static_cast<size_t>(n));
            if (status == 0) {
                status = write_all_at(file_fd_, reinterpret_cast<const char*>(buffer.bytes.get()),
                                      static_cast<size_t>(n), offset);
            }
            if (status == 0) {
                start_write_back(file_fd_, offset, n);
            }
        } else {
            n = receive_encrypted(w, offset, remaining, buffer, memory);
            status = n < 0 ? static_cast<int>(n) : 0;
        }
        if (status < 0) {
            return status;
        }
        // written counts only bytes stored by a put. They are contiguous from w.offset because
        // ranges and chunks go in order.
        if (dir_ == direction::put) {
            written += n;
        }
        offset += n;
        remaining -= n;
        if (!count_bytes(w, n)) {
            return SYS_COPY_LEN_ERR;
        }
    }
    return 0;
}

void portal::serve_stream(stream_work w) {
    // Sized for this direction (zero-filling 4 MiB per stream shows up in
    // the server's profile, hence uninitialised). An encrypted chunk is
    // ciphered in place: the buffer also holds its frame and padding, and
    // a put's grows for a client that sends larger chunks.
    const int64_t chunk = dir_ == direction::put ? receive_chunk : send_chunk;
    const int64_t room = key_.empty() ? chunk
                                      : chunk + encrypted_frame(crypt_) +
                                            2 * static_cast<int64_t>(tevra::buffer_crypt::max_padding);
    // The buffer counts against the server's memory budget.
    memory_reservation memory;
    if (!memory.hold(server_memory(), room, memory_deadline())) {
        log_line("portal %d: stream %d finds no memory", port_, w.number);
        record_failure(SYS_MALLOC_ERR);
        ::shutdown(w.fd, SHUT_RDWR);
        return;
    }
    chunk_buffer buffer{std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[static_cast<size_t>(room)]),
                        room};
    if (!buffer.bytes) {
        record_failure(SYS_MALLOC_ERR);
        return;
    }
    const int operation = dir_ == direction::put ? portal_put_operation : portal_get_operation;
    int status = 0;
    int64_t written = 0; // from w.offset on: ranges follow each other
    // Ranges are about a quarter of the stream, or size_/portal_file_ranges if that is larger,
    // kept between portal_min_range and portal_max_range.
    const int64_t max_range =
        std::clamp(std::max(w.length / 4, size_ / portal_file_ranges), portal_min_range, portal_max_range);
    for (int64_t done = 0; done < w.length && status == 0;) {
        const int64_t range = std::min(max_range, w.length - done);
        unsigned char header[24];
        encode_transfer_header(operation, 0, w.offset + done, range, header);
        status = send_all(w.fd, header, sizeof(header));
        if (status == 0) {
            status = move_range(w, w.offset + done, range, buffer, memory, written);
        }
        done += range;
        if (status == 0 && checkpoint_) {
            // The next header tells the client that this range arrived: it
            // must be on disk and recorded first.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // progress_ records the contiguous bytes this stream has stored so far, and
                // make_durable reports it to the checkpoint.
                progress_[static_cast<size_t>(w.number)] = {w.offset, written};
            }
            status = make_durable();
        }
    }
    // Only streams that stored bytes appear in written_stretches().
    if (written > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        written_.emplace_back(w.offset, written);
    }
    if (status == 0) {
        unsigned char header[24];
        // A final header with the done operation and zero offset and length tells the client this
        // stream is complete.
        encode_transfer_header(portal_done_operation, 0, 0, 0, header);
        status = send_all(w.fd, header, sizeof(header));
    }
    if (status < 0) {
        log_line("portal %d: stream %d failed with %d", port_, w.number, status);
        record_failure(status);
        // The client must see the failure now, not when the descriptor ends:
        // closing with unread bytes resets the stream, where a shutdown
        // would leave a sending client blocked on a full window.
        std::lock_guard<std::mutex> lock(mutex_);
        for (int& fd : stream_fds_) {
            if (fd == w.fd) {
                ::close(fd);
                // Marking the slot -1 keeps abort() and finish() from using a closed descriptor
                // number again.
                fd = -1;
            }
        }
    }
}

void portal::abort() {
    // The flag is set before taking the lock, so workers' chunk loops stop even while this waits.
    // shutdown() unblocks their socket calls.
    aborted_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const int fd : stream_fds_) {
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

int portal::finish(int64_t& bytes) {
    // The acceptor is joined first because it is the only thread that adds workers.
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Workers are joined outside the lock, since they take mutex_ themselves.
        workers.swap(workers_);
    }
    for (std::thread& t : workers) {
        t.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Descriptors are closed only once, however many times finish() runs.
    if (!finished_) {
        for (const int fd : stream_fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        stream_fds_.clear();
        finished_ = true;
    }
    // bytes counts every byte moved in either direction. The return value is 0 or the first
    // recorded failure.
    bytes = moved_;
    return failure_;
}

int portal::make_durable() {
    // This is a group commit: each finished range takes a number, and one thread syncs for every
    // range numbered before its sync began. For example, if A takes 1 and B takes 2 and A then
    // syncs with covered 2, B returns without syncing.
    const uint64_t mine = ++ranges_done_;
    std::lock_guard<std::mutex> sync_lock(durable_mutex_);
    if (ranges_durable_ >= mine) {
        return 0; // a sync that started after this range ended covered it
    }
    // Every range counted up to here ended before the sync starts.
    const uint64_t covered = ranges_done_;
    stretches done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& stretch : progress_) {
            if (stretch.second > 0) {
                done.push_back(stretch);
            }
        }
    }
    // On a sync failure ranges_durable_ does not advance, so the next caller syncs again.
    if (::fdatasync(file_fd_) != 0) {
        return UNIX_FILE_WRITE_ERR - errno;
    }
    const int status = checkpoint_(done);
    // A failed checkpoint is only logged. The range still counts as durable and the transfer goes
    // on.
    if (status < 0) {
        log_line("portal %d: checkpoint not recorded (%d)", port_, status);
    }
    ranges_durable_ = covered;
    return 0;
}

// Returns a copy of the {offset, bytes} pairs, taken under the lock.
portal::stretches portal::written_stretches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

} // namespace tevrad
