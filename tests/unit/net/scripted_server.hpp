// A scripted peer for start-up tests: accepts one connection on loopback and
// plays the server's side of the start-up as a test tells it to, including
// the answers a correct server never gives.
#ifndef TEVRA_TESTS_NET_SCRIPTED_SERVER_HPP
#define TEVRA_TESTS_NET_SCRIPTED_SERVER_HPP

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <tevra/api_structs.h>
#include <tevra/cs_negotiation.h>
#include <tevra/pack.h>

#include "core/src/net/framing.hpp"
#include "loopback.hpp"

namespace tevra::test {

// Holds one framed message as read from the client: its header, structure and error buffers, and
// the read status, which stays -1 until read sets it. The destructor clears both buffers, so the
// message owns whatever read_body put in them.
struct received_message {
    msgHeader_t header{};
    bytesBuf_t structure{};
    bytesBuf_t errors{};
    int status = -1;
    ~received_message()
    {
        clearBBuf(&structure);
        clearBBuf(&errors);
    }
};

// Runs a script on a background thread against the single connection its listener accepts. The
// test connects to port() and plays the client side. The connection is closed when the script
// returns.
class scripted_server {
  public:
    using script = std::function<void(scripted_server&)>;

    explicit scripted_server(script play)
        : thread_([this, play] {
              fd_ = listener_.accept_one();
              // If the accept fails, the script never runs and no descriptor is closed.
              if (fd_ >= 0) {
                  play(*this);
                  close(fd_);
              }
          })
    {
    }
    // Joins here if the test did not call join, so the thread never outlives the object.
    ~scripted_server()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void join() { thread_.join(); }

    int port() const { return listener_.port; }

    void read(received_message& msg, TevraProtocol protocol)
    {
        // Ten seconds in total, handed to the header read and then to the body read.
        timeval tv{10, 0};
        msg.status = tevra::framing::read_header(fd_, &msg.header, &tv);
        if (msg.status == 0) {
            bytesBuf_t stream{};
            msg.status = tevra::framing::read_body(fd_, &msg.header, &msg.structure, &stream, &msg.errors, protocol,
                                                   &tv, 1 << 20);
            // The raw byte stream is dropped; only the structure and errors reach the caller.
            clearBBuf(&stream);
        }
    }

    int send(const char* type, const void* record, const char* instruction, TevraProtocol protocol, int info = 0)
    {
        bytesBuf_t* packed = nullptr;
        // With a null record nothing is packed and packed stays null for the send; a negative pack
        // status skips the send and is returned.
        int status = record ? pack_struct(record, &packed, instruction, GrixPackTable, 0, protocol, nullptr) : 0;
        if (status >= 0) {
            status = tevra::framing::send_message(fd_, type, packed, nullptr, nullptr, info, protocol);
        }
        freeBBuf(packed);
        return status;
    }

    // Reads the start-up record and keeps its protocol and users.
    bool read_startup()
    {
        received_message msg;
        read(msg, XML_PROT);
        // A failed read, or any message type other than connect, ends the start-up with false.
        if (msg.status < 0 || std::strcmp(msg.header.type, GRIX_CONNECT_T) != 0) {
            return false;
        }
        void* unpacked = nullptr;
        if (unpack_struct(&msg.structure, &unpacked, "StartupPack_PI", GrixPackTable, XML_PROT, nullptr) < 0) {
            return false;
        }
        // The record is copied into startup before its unpacked storage is freed.
        startup = *static_cast<startupPack_t*>(unpacked);
        freePackedStruct(unpacked, "StartupPack_PI", GrixPackTable);
        // Later sends and reads use the protocol the client asked for in its start-up.
        protocol = static_cast<TevraProtocol>(startup.protocol);
        return true;
    }

    // Offers a policy and returns the client's verdict text (empty on failure).
    std::string negotiate(const char* policy, int* verdict_status = nullptr)
    {
        csNegotiation_t offer{};
        offer.status = 1;
        // snprintf cuts a policy longer than the result field to fit it.
        std::snprintf(offer.result, sizeof(offer.result), "%s", policy);
        if (send(GRIX_CS_NEG_T, &offer, "CS_NEG_PI", protocol) < 0) {
            return {};
        }
        received_message msg;
        read(msg, protocol);
        void* unpacked = nullptr;
        // An empty return covers a failed send, read or unpack; a client verdict that is itself
        // empty looks the same.
        if (msg.status < 0 ||
            unpack_struct(&msg.structure, &unpacked, "CS_NEG_PI", GrixPackTable, protocol, nullptr) < 0) {
            return {};
        }
        const auto* answer = static_cast<csNegotiation_t*>(unpacked);
        // The text is copied out before freePackedStruct releases the answer.
        std::string text = answer->result;
        if (verdict_status) {
            *verdict_status = answer->status;
        }
        freePackedStruct(unpacked, "CS_NEG_PI", GrixPackTable);
        return text;
    }

    // status lets a test send a version record carrying a status of its own choosing.
    int send_version(int status = 0)
    {
        version_t version{};
        version.status = status;
        std::snprintf(version.relVersion, sizeof(version.relVersion), "tevrad-test");
        std::snprintf(version.apiVersion, sizeof(version.apiVersion), "d");
        return send(GRIX_VERSION_T, &version, "Version_PI", protocol);
    }

    int fd() const { return fd_; }

    // Filled by read_startup; protocol stays NATIVE_PROT until then.
    startupPack_t startup{};
    TevraProtocol protocol = NATIVE_PROT;

  private:
    loopback_listener listener_;
    int fd_ = -1;
    std::thread thread_;
};

} // namespace tevra::test

#endif
