// A client that speaks the wire protocol directly, for tests that need to
// see or bend single messages: start-up, negotiation, login and one API call
// at a time.
#ifndef TEVRA_TEST_WIRE_CLIENT_HPP
#define TEVRA_TEST_WIRE_CLIENT_HPP

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tevra/pack.h>
#include <tevra/protocol.h>

namespace tevra_test {

struct wire_reply {
    int status = 0;
    std::shared_ptr<void> out; // unpacked output structure, or null
    std::string stream;
    std::vector<std::pair<int, std::string>> errors;

    template <typename T>
    const T* as() const {
        return static_cast<const T*>(out.get());
    }
    bool error_mentions(const std::string& text) const;
};

class wire_client {
  public:
    // Takes ownership of a connected socket.
    explicit wire_client(int fd);
    ~wire_client();
    wire_client(const wire_client&) = delete;
    wire_client& operator=(const wire_client&) = delete;

    int fd() const { return fd_; }

    // The start-up exchange, taking part in the negotiation with the given
    // verdict text. Returns the version's status, or a negative code when the
    // server broke off.
    int start_up(TevraProtocol protocol, const std::string& user, const std::string& zone,
                 const std::string& client_user = {}, const char* verdict = "cs_neg_result_kw=CS_NEG_USE_TCP;");

    // One request, carrying in_stream as its byte stream when that is not
    // empty, and its reply. Returns the reply's status, or a negative
    // transport code (then reply.status is untouched).
    int call(int api, const void* in, const char* in_instruction, const char* out_instruction, wire_reply& reply,
             const packInstruct_t* table = GrixPackTable, std::string_view in_stream = {});
    // Reads one reply (of a request sent some other way); as call().
    int read_reply(const char* out_instruction, wire_reply& reply, const packInstruct_t* table = GrixPackTable);

    // 703 then 704 with the response computed from password; name_in_response
    // defaults to user. Returns 704's status.
    int login(const std::string& user, const std::string& password, const std::string& name_in_response = {},
              wire_reply* reply = nullptr);

    // The 64-byte challenge of a 703 call; empty on failure.
    std::string challenge();

  private:
    int fd_;
    TevraProtocol protocol_ = XML_PROT;
};

// True when the server has closed fd (reads end of file or reset) within
// timeout_s seconds.
bool peer_closed(int fd, int timeout_s = 10);

} // namespace tevra_test

#endif
