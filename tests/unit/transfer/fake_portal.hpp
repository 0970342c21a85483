// An in-process portal: listens on 127.0.0.1, accepts the streams of one
// transfer, checks their cookies and plays the server's side of the stream
// protocol over an in-memory image of the file. Each stream serves an equal
// stretch of the file in ranges of a chosen size, optionally last range
// first, plain or encrypted with a known secret.
#ifndef TEVRA_TESTS_TRANSFER_FAKE_PORTAL_HPP
#define TEVRA_TESTS_TRANSFER_FAKE_PORTAL_HPP

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tevra/buffer_crypt.hpp>
#include <tevra/connection.h>
#include <tevra/transfer.h>

#include "transfer_test_util.hpp"

namespace tevra::test {

struct portal_plan {
    int streams = 1;              // streams to accept
    int cookie = 0x5eed;
    int64_t range = 256 * 1024;   // largest range of one header
    // Used for one value that is both the plan's and the wire's: the acceptor compares it with the
    // first 4 bytes of each stream after converting them from network order.
    bool reverse = true;          // serve each stretch last range first
    bool done_first = false;      // send only the done header
    int64_t serve_bytes = -1;     // bytes to announce in total (-1: all)
    // When set, only receive and send encrypt or decrypt, with the key taken from secret.
    bool encrypted = false;
    // Only the first crypt_.key_size() bytes are used as the key.
    unsigned char secret[SHARED_SECRET_LEN] = {};
    int64_t chunk = 4 << 20;      // plain bytes per encrypted chunk (get)
};

// Starts listening and accepting in its constructor, so a test builds it, hands description() to
// the client and then calls join() before reading image or the counters. The image vector is held
// by reference and written by stream threads during a put, so it must outlive the portal.
class fake_portal {
  public:
    // put: the client sends, image receives; get: image is sent.
    fake_portal(const portal_plan& plan, bytes& image, bool put) : plan_(plan), image_(image), put_(put)
    {
        // The address is zeroed, so port 0 is bound and the kernel picks a free port, which
        // getsockname then reports. If any of bind, listen or getsockname fails, port_ stays 0.
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(listen_fd_, 128) == 0 &&
            getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port_ = ntohs(addr.sin_port);
        }
        // The acceptor thread runs until it has taken plan_.streams connections or a wait for one
        // fails.
        acceptor_ = std::thread([this] { accept_streams(); });
    }
    ~fake_portal() { join(); }

    // The acceptor is joined first because it is the only thread that appends to streams_, so the
    // loop below sees the full list. A second call does nothing, since the threads are no longer
    // joinable and listen_fd_ is -1.
    void join()
    {
        if (acceptor_.joinable()) {
            acceptor_.join();
        }
        for (std::thread& t : streams_) {
            if (t.joinable()) {
                t.join();
            }
        }
        if (listen_fd_ >= 0) {
            close(listen_fd_);
            listen_fd_ = -1;
        }
    }

    // A numThreads other than -1 lets a test announce a different stream count from the one the
    // portal accepts.
    portalOprOut_t description(int numThreads = -1) const
    {
        portalOprOut_t out{};
        out.l1descInx = 3;
        out.numThreads = numThreads < 0 ? plan_.streams : numThreads;
        out.portList.portNum = port_;
        out.portList.cookie = plan_.cookie;
        std::strcpy(out.portList.hostAddr, "127.0.0.1");
        return out;
    }

    int accepted() const { return accepted_; }
    int bad_cookies() const { return bad_cookies_; }
    // Returns a copy taken under lock_, because encrypted receive threads append to the vector.
    std::vector<int> block_sizes() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return block_sizes_;
    }

  private:
    struct range {
        int64_t offset;
        int64_t length;
    };

    // Each pass waits up to 20 seconds for one connection and stops the whole loop on a timeout or
    // accept failure. A stream whose cookie read fails or mismatches still uses up its index k, so
    // its stretch of the file is never served.
    void accept_streams()
    {
        for (int k = 0; k < plan_.streams; ++k) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) {
                return;
            }
            const int fd = accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            ++accepted_;
            uint32_t cookie = 0;
            if (myRead(fd, &cookie, 4, nullptr, nullptr) != 4 || static_cast<int>(ntohl(cookie)) != plan_.cookie) {
                ++bad_cookies_;
                close(fd);
                continue;
            }
            // The stream index k picks the stretch this connection serves. The socket is closed
            // after serve returns, whether or not it failed.
            streams_.emplace_back([this, fd, k] {
                serve(fd, k);
                close(fd);
            });
        }
    }

    // Stream k gets [total*k/streams, total*(k+1)/streams), cut into ranges of at most
    // plan_.range. For example, total 1000, two streams and range 300 give stream 0 the ranges
    // (0,300) and (300,200), which reverse turns into (300,200) then (0,300). When serve_bytes is
    // below the image size, the ranges cover less than the file.
    std::vector<range> ranges_of(int k) const
    {
        const int64_t total = plan_.serve_bytes >= 0 ? plan_.serve_bytes : static_cast<int64_t>(image_.size());
        const int64_t begin = total * k / plan_.streams;
        const int64_t end = total * (k + 1) / plan_.streams;
        std::vector<range> out;
        for (int64_t at = begin; at < end; at += plan_.range) {
            out.push_back({at, std::min(plan_.range, end - at)});
        }
        if (plan_.reverse) {
            std::reverse(out.begin(), out.end());
        }
        return out;
    }

    // Each range is announced by a header carrying the operation and the offset and length, then
    // its data is moved. On the first failure the stream returns without a done header; otherwise
    // the done header always ends it.
    void serve(int fd, int k)
    {
        if (!plan_.done_first) {
            for (const range& r : ranges_of(k)) {
                if (sendTranHeader(fd, put_ ? PUT_OPR : GET_OPR, 0, r.offset, r.length) != 0 ||
                    !(put_ ? receive(fd, r) : send(fd, r))) {
                    return;
                }
            }
        }
        sendTranHeader(fd, DONE_OPR, 0, 0, 0);
    }

    // The key is the first key_size() bytes of the plan's secret.
    buffer_crypt::array_t key() const
    {
        return buffer_crypt::array_t(plan_.secret, plan_.secret + crypt_.key_size());
    }

    // Plain data is read in one piece straight into the image at the range's offset. Encrypted
    // data arrives as blocks, each a 4-byte length followed by that many bytes: an IV of
    // key_size() bytes, then ciphertext. Blocks are decrypted and appended until the range is
    // full.
    bool receive(int fd, const range& r)
    {
        if (!plan_.encrypted) {
            return myRead(fd, image_.data() + r.offset, static_cast<int>(r.length), nullptr, nullptr) == r.length;
        }
        int64_t done = 0;
        while (done < r.length) {
            int32_t len = 0;
            // The length is taken in host byte order, as send writes it. It must exceed the IV
            // size so that some ciphertext follows.
            if (myRead(fd, &len, 4, nullptr, nullptr) != 4 || len <= crypt_.key_size()) {
                return false;
            }
            buffer_crypt::array_t block(static_cast<size_t>(len));
            if (myRead(fd, block.data(), len, nullptr, nullptr) != len) {
                return false;
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                // The recorded size excludes the 4-byte length field itself.
                block_sizes_.push_back(len);
            }
            const buffer_crypt::array_t iv(block.begin(), block.begin() + crypt_.key_size());
            const buffer_crypt::array_t cipher(block.begin() + crypt_.key_size(), block.end());
            buffer_crypt::array_t plain;
            if (!crypt_.decrypt(key(), iv, cipher, plain).ok() ||
                done + static_cast<int64_t>(plain.size()) > r.length) {
                return false;
            }
            std::memcpy(image_.data() + r.offset + done, plain.data(), plain.size());
            done += static_cast<int64_t>(plain.size());
        }
        return true;
    }

    // Encrypted ranges are cut into chunks of at most plan_.chunk plain bytes, each with a fresh
    // IV. For example, 4 MiB + 100 bytes with a 4 MiB chunk become two blocks. Each block's length
    // counts the IV and ciphertext but not the 4-byte field itself.
    bool send(int fd, const range& r)
    {
        if (!plan_.encrypted) {
            return myWrite(fd, image_.data() + r.offset, static_cast<int>(r.length), nullptr) == r.length;
        }
        for (int64_t done = 0; done < r.length;) {
            const int64_t n = std::min(plan_.chunk, r.length - done);
            const buffer_crypt::array_t plain(image_.begin() + r.offset + done, image_.begin() + r.offset + done + n);
            buffer_crypt::array_t iv;
            buffer_crypt::array_t cipher;
            if (!crypt_.initialization_vector(iv).ok() || !crypt_.encrypt(key(), iv, plain, cipher).ok()) {
                return false;
            }
            const int32_t len = static_cast<int32_t>(iv.size() + cipher.size());
            if (myWrite(fd, &len, 4, nullptr) != 4 ||
                myWrite(fd, iv.data(), static_cast<int>(iv.size()), nullptr) != static_cast<int>(iv.size()) ||
                myWrite(fd, cipher.data(), static_cast<int>(cipher.size()), nullptr) !=
                    static_cast<int>(cipher.size())) {
                return false;
            }
            done += n;
        }
        return true;
    }

    // The plan is copied, so changing the caller's plan after construction has no effect.
    portal_plan plan_;
    bytes& image_;
    const bool put_;
    buffer_crypt crypt_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int> bad_cookies_{0};
    // Mutable so that the const block_sizes() can lock it.
    mutable std::mutex lock_;
    std::vector<int> block_sizes_;
    // The destructor joins before the members are destroyed; a std::thread still joinable at
    // destruction would terminate the program.
    std::thread acceptor_;
    std::vector<std::thread> streams_;
};

} // namespace tevra::test

#endif
