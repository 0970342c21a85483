/*
 * Plays the client end of a portal over raw sockets: run_portal opens one TCP connection per
 * stream the server announces, sends each the portal cookie, then runs serve_stream for each
 * stream on its own thread. serve_stream reads 24-byte headers naming an operation, an offset and
 * a length, and moves that range of the caller's buffer, sent on a put and filled on a get, either
 * as plain bytes or, when a secret is given, as length-prefixed blocks of IV and ciphertext, until
 * a header with operation 9999 arrives. Every header received and each stream's final status are
 * returned for the test to inspect. pattern supplies reproducible test bytes.
 */
#include "object_client.hpp"

#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tevra/buffer_crypt.hpp>
#include <tevra/error_codes.h>

namespace tevra_test {

namespace {

// Loops because send may take fewer bytes than asked; MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, and any return of 0 or less gives false.
bool send_all(int fd, const void* data, size_t len) {
    const auto* p = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// recv returning 0 means the peer closed early; false is returned then, so a short read is never
// reported as complete.
bool receive_all(int fd, void* data, size_t len) {
    auto* p = static_cast<char*>(data);
    while (len > 0) {
        const ssize_t n = ::recv(fd, p, len, 0);
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Decodes 8 bytes, most significant first: {0,0,0,0,0,0,1,0} gives 0x100, that is 256.
int64_t from_network64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 8) | p[i];
    }
    return static_cast<int64_t>(v);
}

// Connects to the host and port the server gave, sends the cookie as four bytes in network order
// as the first data, and returns the descriptor, or -1 if the connect or the send fails.
int connect_portal(const portalOprOut_t& out) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(out.portList.portNum));
    ::inet_pton(AF_INET, out.portList.hostAddr, &addr.sin_addr);
    // Thirty-second send and receive timeouts make a stalled server fail the stream instead of
    // hanging the test.
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    const uint32_t cookie = htonl(static_cast<uint32_t>(out.portList.cookie));
    if (!send_all(fd, &cookie, sizeof(cookie))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Serves the headers of one stream until the done header; 0 or negative.
int serve_stream(int fd, bool put, std::string& data, const std::vector<unsigned char>& secret, int64_t stop_after,
                 int64_t chunk, std::vector<transfer_header>& headers) {
    const tevra::buffer_crypt crypt;
    // key is the first key_size bytes of secret, or empty when secret is, and an empty key selects
    // the plain branches below; a non-empty secret must hold at least key_size bytes.
    const tevra::buffer_crypt::array_t key(secret.begin(), secret.begin() + (secret.empty() ? 0 : crypt.key_size()));
    int64_t moved = 0;
    for (;;) {
        unsigned char raw[24];
        if (!receive_all(fd, raw, sizeof(raw))) {
            return SYS_COPY_LEN_ERR;
        }
        uint32_t op = 0;
        std::memcpy(&op, raw, 4);
        // The operation is read big-endian from bytes 0 to 3, offset from 8 and length from 16;
        // bytes 4 to 7 are not read.
        transfer_header h{static_cast<int>(ntohl(op)), from_network64(raw + 8), from_network64(raw + 16)};
        // The header is recorded before any check, so the test sees the done header and any
        // rejected one too.
        headers.push_back(h);
        if (h.operation == 9999) {
            return 0;
        }
        // The range must lie inside data: offset 100 and length 50 against 120 bytes of data is
        // refused.
        if (h.offset < 0 || h.length < 0 || h.offset + h.length > static_cast<int64_t>(data.size())) {
            return SYS_INVALID_INPUT_PARAM;
        }
        for (int64_t done = 0; done < h.length;) {
            int64_t n = std::min(chunk, h.length - done);
            // stop_after caps the bytes this stream moves across all headers. With stop_after 10
            // and chunk 4, one 20-byte header moves 4, 4, then 2, and the next piece returns
            // SYS_COPY_LEN_ERR.
            if (stop_after >= 0) {
                if (moved >= stop_after) {
                    return SYS_COPY_LEN_ERR;
                }
                n = std::min(n, stop_after - moved);
            }
            char* at = data.data() + h.offset + done;
            if (put && key.empty()) {
                if (!send_all(fd, at, static_cast<size_t>(n))) {
                    return SYS_COPY_LEN_ERR;
                }
            } else if (put) {
                // Each encrypted piece gets a fresh IV and goes out as a 4-byte length in host
                // byte order, covering IV and ciphertext, then the IV, then the ciphertext.
                tevra::buffer_crypt::array_t iv, plain(at, at + n), cipher;
                crypt.initialization_vector(iv);
                crypt.encrypt(key, iv, plain, cipher);
                const int32_t len = static_cast<int32_t>(iv.size() + cipher.size());
                if (!send_all(fd, &len, 4) || !send_all(fd, iv.data(), iv.size()) ||
                    !send_all(fd, cipher.data(), cipher.size())) {
                    return SYS_COPY_LEN_ERR;
                }
            } else if (key.empty()) {
                if (!receive_all(fd, at, static_cast<size_t>(n))) {
                    return SYS_COPY_LEN_ERR;
                }
            } else {
                int32_t len = 0;
                // A length no larger than key_size leaves no room for ciphertext, and one above 64
                // MiB is refused; the first key_size bytes of the block are taken as the IV.
                if (!receive_all(fd, &len, 4) || len <= crypt.key_size() || len > 64 * 1024 * 1024) {
                    return SYS_COPY_LEN_ERR;
                }
                tevra::buffer_crypt::array_t iv(static_cast<size_t>(crypt.key_size()));
                tevra::buffer_crypt::array_t cipher(static_cast<size_t>(len - crypt.key_size())), plain;
                if (!receive_all(fd, iv.data(), iv.size()) || !receive_all(fd, cipher.data(), cipher.size()) ||
                    !crypt.decrypt(key, iv, cipher, plain).ok() ||
                    static_cast<int64_t>(plain.size()) > h.length - done) {
                    return SYS_COPY_LEN_ERR;
                }
                std::memcpy(at, plain.data(), plain.size());
                // On an encrypted get the decrypted size, not chunk, sets how far done advances;
                // plaintext longer than the header has left was refused above.
                n = static_cast<int64_t>(plain.size());
            }
            done += n;
            moved += n;
        }
    }
}

} // namespace

portal_run run_portal(const portalOprOut_t& out, bool put, std::string& data,
                      const std::vector<unsigned char>& secret, int64_t stop_after, int64_t chunk) {
    const int n = out.numThreads;
    portal_run run;
    run.headers.resize(static_cast<size_t>(n));
    run.status.assign(static_cast<size_t>(n), 0);
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        // All connections are opened before any thread starts, one per stream the server
        // announced.
        fds.push_back(connect_portal(out));
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < n; ++i) {
        // Only stream 0 gets stop_after. Each thread writes just its own status and headers slot,
        // both sized beforehand so they do not reallocate while threads run, and closes its own
        // socket.
        workers.emplace_back([&, i] {
            run.status[i] = fds[i] < 0 ? SYS_SOCK_CONNECT_ERR
                                       : serve_stream(fds[i], put, data, secret, i == 0 ? stop_after : -1,
                                                      chunk, run.headers[i]);
            if (fds[i] >= 0) {
                ::close(fds[i]);
            }
        });
    }
    for (auto& t : workers) {
        t.join();
    }
    return run;
}

std::string pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    // Each byte is the top 8 bits of a state advanced by a multiply-add per position, with the
    // seed mixed into the starting state; the same size and seed give the same bytes.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

} // namespace tevra_test
