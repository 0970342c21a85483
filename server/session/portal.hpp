// The server side of a parallel transfer: a listener on 127.0.0.1 that takes
// exactly N streams carrying the right cookie, then one thread per stream
// that sends transfer headers for its stretch of the file and moves the
// bytes, plain or as encrypted chunks. docs/protocol.md "Portals" is the
// wire format.
#ifndef TEVRAD_PORTAL_HPP
#define TEVRAD_PORTAL_HPP

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tevra/buffer_crypt.hpp>

#include "session/transfer_channel.hpp"
#include "base/memory_budget.hpp"
#include "session/transfer_settings.hpp"

namespace tevrad {

// Operations of transfer headers.
inline constexpr int portal_put_operation = 1;
inline constexpr int portal_get_operation = 2;
inline constexpr int portal_done_operation = 9999;
// A stream's stretch goes out in about four ranges, each between these
// bounds. Every range end costs the put a pause (the next header follows
// the write of the last chunk and of a sync that makes the range durable),
// so large stretches take larger ranges, and a file over many streams goes
// out in not many more than portal_file_ranges ranges in all (the streams
// end their ranges at about the same time, and each round of ends holds
// every stream up while the disk catches up); the upper bound keeps what an
// interrupted upload loses of its restart credit small, and several ranges
// per stream keep the client's seek path in use.
inline constexpr int64_t portal_min_range = 16 * 1024 * 1024;
inline constexpr int64_t portal_max_range = 64 * 1024 * 1024;
inline constexpr int64_t portal_file_ranges = 16;
// A stream gets at least this much of the file, so small files use fewer
// streams than asked for.
inline constexpr int64_t portal_min_stretch = 8 * 1024 * 1024;
inline constexpr int portal_max_streams = 64;

// Streams for a file of size when the client asked for requested (0: the
// server's default; negative: the bytes in order, so one stream at most). 0
// means no portal: serve the transfer over the request connection.
int portal_stream_count(int requested, int64_t size, int server_default);

// The 24-byte header in network byte order.
void encode_transfer_header(int operation, int flags, int64_t offset, int64_t length, unsigned char out[24]);

class portal : public transfer_channel {
  public:
    enum class direction { put, get };
    using stretches = std::vector<std::pair<int64_t, int64_t>>;
    // Records the stretches of a put that are on disk; a failure is
    // logged, and the transfer goes on.
    using checkpoint_fn = std::function<int(const stretches& written)>;

    portal() = default;
    ~portal() override; // aborts what still runs and joins every thread
    portal(const portal&) = delete;
    portal& operator=(const portal&) = delete;

    // Listens on 127.0.0.1 and starts taking streams in the background:
    // connections present their cookies concurrently, each within the
    // cookie time-out, and the portal closes when every stream arrived or
    // the portal time-out passed (server_limits.hpp).
    // file_fd stays owned by the caller and open until finish() returned.
    // session_fd is shut down by the connection_drop fault. A put starts
    // the write-back of every chunk at once and, before a stream is told
    // that its range arrived, makes every finished range durable and hands
    // the stretches written to checkpoint. 0 or a negative code.
    // The cipher of encrypted streams (before start; AES-256-CBC with a
    // 32-byte key unless set).
    void cipher(const tevra::buffer_crypt& crypt) { crypt_ = crypt; }
    int start(direction dir, int file_fd, int64_t size, int streams, const std::vector<unsigned char>& secret,
              const fault_switch& fault, int session_fd, checkpoint_fn checkpoint = {});

    int port() const { return port_; }
    int cookie() const { return cookie_; }
    int streams() const { return streams_; }

    // Waits for every stream to end. Returns 0 or the first failure; bytes
    // is the count of bytes moved.
    int finish(int64_t& bytes) override;

    // Closes the listener and every stream; finish() then returns soon.
    void abort() override;

    // After finish() of a put: the stretches written to the file, as
    // (offset, length), one per stream that wrote anything.
    stretches written_stretches() override;

  private:
    // A stream's chunk buffer, left uninitialised: every byte handed on has
    // been read into it first.
    struct chunk_buffer {
        std::unique_ptr<unsigned char[]> bytes;
        int64_t size = 0;
    };

    struct stream_work {
        int fd = -1;
        int number = 0;
        int64_t offset = 0;
        int64_t length = 0;
    };

    void run();                       // the accepting thread
    bool start_stream(int fd, int number);
    void serve_stream(stream_work w); // one stream thread
    // Makes every range finished so far durable and hands them to
    // checkpoint_; 0 or the failure of the sync.
    int make_durable();
    // Moves one range; written grows by the bytes that reached the file.
    int move_range(const stream_work& w, int64_t offset, int64_t length, chunk_buffer& buffer,
                   memory_reservation& memory, int64_t& written);
    // One encrypted chunk of at most n plain bytes from offset each way;
    // the plain byte count moved, or a negative code.
    int64_t send_encrypted(const stream_work& w, int64_t offset, int64_t n, chunk_buffer& buffer);
    int64_t receive_encrypted(const stream_work& w, int64_t offset, int64_t remaining, chunk_buffer& buffer,
                              memory_reservation& memory);
    void record_failure(int status);
    bool count_bytes(const stream_work& w, int64_t n); // false: a fault ends the stream

    direction dir_ = direction::put;
    int file_fd_ = -1;
    int64_t size_ = 0;
    int streams_ = 0;
    std::vector<unsigned char> key_; // empty: plain
    tevra::buffer_crypt crypt_;
    fault_switch fault_;
    int session_fd_ = -1;
    int listen_fd_ = -1;
    int port_ = 0;
    int cookie_ = 0;

    std::thread acceptor_;
    std::atomic<bool> aborted_{false};
    std::atomic<int64_t> moved_{0};
    std::atomic<int64_t> stream0_moved_{0};
    std::mutex mutex_;
    std::vector<int> stream_fds_;        // guarded by mutex_
    std::vector<std::thread> workers_;   // guarded by mutex_
    int failure_ = 0;                    // guarded by mutex_
    stretches written_;                  // guarded by mutex_
    stretches progress_;                 // per stream, ranges done so far; guarded by mutex_
    bool finished_ = false;
    checkpoint_fn checkpoint_;
    std::atomic<uint64_t> ranges_done_{0};
    std::mutex durable_mutex_;           // one sync at a time
    uint64_t ranges_durable_ = 0;        // guarded by durable_mutex_
};

} // namespace tevrad

#endif
