// A scripted server for the request engine: one end of a socket pair, served
// by a thread that reads requests with the framing functions and plays the
// replies a test gives it, including ones a correct server never sends.
#ifndef TEVRA_TESTS_REQUEST_SCRIPTED_PEER_HPP
#define TEVRA_TESTS_REQUEST_SCRIPTED_PEER_HPP

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tevra/api_structs.h>
#include <tevra/api_table.hpp>
#include <tevra/pack.h>

#include "core/src/net/framing.hpp"

namespace tevra::test {

// What the peer saw of one request.
struct seen_request {
    int status = -1; // framing result
    msgHeader_t header{};
    std::string structure;
    std::string stream;
};

class scripted_peer {
  public:
    using script = std::function<void(scripted_peer&)>;

    explicit scripted_peer(TevraProtocol protocol = NATIVE_PROT) : protocol_(protocol)
    {
        int fds[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            client_fd_ = fds[0];
            peer_fd_ = fds[1];
        }
        conn_.protocol = protocol;
        conn_.sock = client_fd_;
        conn_.svrVersion = &version_;
        std::snprintf(version_.relVersion, sizeof version_.relVersion, "tevra4.3.0");
    }
    ~scripted_peer()
    {
        stop();
        if (client_fd_ >= 0) {
            close(client_fd_);
        }
        freeRError(conn_.rError);
    }
    scripted_peer(const scripted_peer&) = delete;
    scripted_peer& operator=(const scripted_peer&) = delete;

    // Runs script on the peer's thread; the peer's end closes when it returns.
    void play(script s)
    {
        thread_ = std::thread([this, s] {
            s(*this);
            close_peer();
        });
    }
    void stop()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
        close_peer();
    }

    rcComm_t* conn() { return &conn_; }
    int peer_fd() const { return peer_fd_; }
    std::vector<seen_request>& requests() { return requests_; }

    // Reads one request into requests().
    void read_request()
    {
        seen_request seen;
        timeval tv{10, 0};
        seen.status = framing::read_header(peer_fd_, &seen.header, &tv);
        if (seen.status == 0) {
            bytesBuf_t structure{};
            bytesBuf_t stream{};
            bytesBuf_t errors{};
            seen.status = framing::read_body(peer_fd_, &seen.header, &structure, &stream, &errors, protocol_, &tv,
                                             1 << 20);
            if (structure.buf) {
                seen.structure.assign(static_cast<char*>(structure.buf), structure.len);
            }
            if (stream.buf) {
                seen.stream.assign(static_cast<char*>(stream.buf), stream.len);
            }
            clearBBuf(&structure);
            clearBBuf(&stream);
            clearBBuf(&errors);
        }
        requests_.push_back(std::move(seen));
    }

    // Reads the 4-byte progress request of a collection operation.
    uint32_t read_raw_int()
    {
        uint32_t value = 0;
        size_t got = 0;
        while (got < sizeof value) {
            ssize_t n = ::read(peer_fd_, reinterpret_cast<char*>(&value) + got, sizeof value - got);
            if (n <= 0) {
                return 0;
            }
            got += static_cast<size_t>(n);
        }
        return ntohl(value);
    }

    // Packs record with instruction (when given) and sends it as a reply.
    void reply(int status, const void* record = nullptr, const char* instruction = nullptr,
               const rError_t* errors = nullptr, const char* type = GRIX_API_REPLY_T, const std::string& stream = "")
    {
        bytesBuf_t* packed = nullptr;
        bytesBuf_t* packed_errors = nullptr;
        if (record) {
            pack_struct(record, &packed, instruction, GrixPackTable, 0, protocol_, nullptr);
        }
        if (errors) {
            pack_struct(errors, &packed_errors, "RError_PI", GrixPackTable, 0, protocol_, nullptr);
        }
        bytesBuf_t bs{static_cast<int>(stream.size()), const_cast<char*>(stream.data())};
        framing::send_message(peer_fd_, type, packed, stream.empty() ? nullptr : &bs, packed_errors, status,
                              protocol_);
        freeBBuf(packed);
        freeBBuf(packed_errors);
    }

    // Writes bytes as they are, framing or not.
    void write_raw(const void* data, size_t len) { (void)!::write(peer_fd_, data, len); }

  private:
    void close_peer()
    {
        if (peer_fd_ >= 0) {
            close(peer_fd_);
            peer_fd_ = -1;
        }
    }

    TevraProtocol protocol_;
    int client_fd_ = -1;
    int peer_fd_ = -1;
    version_t version_{};
    rcComm_t conn_{};
    std::vector<seen_request> requests_;
    std::thread thread_;
};

// Points the plug-in directory at the build tree and fills the client API
// table once for the test program.
inline void prepare_client_tables()
{
    // A peer that hangs up must give a write error, not end the test run.
    signal(SIGPIPE, SIG_IGN);
#ifdef TEVRA_TEST_PLUGIN_DIR
    setenv("TEVRA_PLUGINS_HOME", TEVRA_TEST_PLUGIN_DIR, 0);
#endif
    init_client_api_table();
}

} // namespace tevra::test

#endif
