// What the request loop and the API handlers agree on: who may call an
// API, the function that serves it and the reply it fills. The handlers sit
// above the loop, which finds them through the dispatch that main registers
// before the first session starts.
#ifndef TEVRAD_API_DISPATCH_HPP
#define TEVRAD_API_DISPATCH_HPP

#include <string>
#include <utility>

#include <tevra/bytes_buf.h>
#include <tevra/error_stack.h>
#include <tevra/pack.h>

#include "base/memory_budget.hpp"
#include "base/server_context.hpp"
#include "session/session.hpp"

namespace tevrad {

enum class api_access {
    anyone,    // allowed before login (start-up and login support)
    logged_in, // any authenticated user
    admin,     // users of the admin privilege level
};

// What a handler gives back. The output structure is packed by set_output
// with the API's output instruction in the session's protocol.
class api_reply {
  public:
    api_reply(const session& s, const char* out_instruction, const packInstruct_t* table);
    ~api_reply();
    api_reply(const api_reply&) = delete;
    api_reply& operator=(const api_reply&) = delete;

    // Packs out; 0 or the packing engine's negative code.
    int set_output(const void* out);
    // Takes the bytes as the reply's byte stream.
    void set_stream(std::string bytes) { stream_ = std::move(bytes); }
    // Adds a record to the reply's error stack.
    void add_error(int status, const std::string& message);
    // Reserves bytes more of the server's memory for this request (a large
    // reply); false when the budget cannot give them soon.
    bool reserve(int64_t bytes);

    const bytesBuf_t* packed() const { return packed_; }
    const std::string& stream() const { return stream_; }
    rError_t& errors() { return errors_; }

  private:
    const session& session_;
    const char* out_instruction_;
    const packInstruct_t* table_;
    bytesBuf_t* packed_ = nullptr;
    std::string stream_;
    rError_t errors_{};
    memory_reservation memory_;
};

// input: the unpacked input structure, or null when the request carried none.
// Returns the reply status.
using api_handler_fn = int (*)(const server_context& ctx, session& s, const void* input, const bytesBuf_t* in_stream,
                               api_reply& reply);

struct api_handler {
    int number;
    api_access access;
    api_handler_fn serve;
    // Instructions for APIs outside the built-in descriptions (plug-in APIs);
    // null for built-in ones.
    const char* in_instruction;
    const char* out_instruction;
    const packInstruct_t* pack_table;
};

// How the request loop reaches what sits above it.
struct api_dispatch {
    // The handler of number, or null.
    const api_handler* (*find)(int number);
    // True when a completion (API 626) that reports number ends a transfer
    // s has open; otherwise it answers a question the server asked.
    bool (*ends_transfer)(const server_context& ctx, session& s, int number);
};

// Set once, before any session runs. Until then no API is served.
void register_api_dispatch(const api_dispatch& dispatch);

} // namespace tevrad

#endif
