// One client connection: the start-up exchange, the negotiation, then
// requests until the client disconnects, breaks the protocol or idles out.
#ifndef TEVRAD_SESSION_HPP
#define TEVRAD_SESSION_HPP

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <tevra/bytes_buf.h>
#include <tevra/protocol.h>
#include <tevra/rc_comm.h>

#include "core/src/net/framing.hpp"

#include "base/credentials.hpp"
#include "base/server_context.hpp"

namespace tevrad {

class object_table;
class query_table;

struct session {
    int fd = -1;
    std::string peer;    // address:port, for the log
    std::string address; // the peer's address alone: per-address bounds count by it
    // Start-up and login must be over by then; after it a session that is not
    // logged in is closed.
    std::chrono::steady_clock::time_point login_deadline = std::chrono::steady_clock::time_point::max();
    // Called after every successful login.
    std::function<void()> on_login;
    TevraProtocol protocol = XML_PROT;
    std::string client_version; // relVersion of the start-up, the packing engine's peer version

    // From the start-up record.
    std::string proxy_user;
    std::string proxy_zone;
    std::string client_user;
    std::string client_zone;

    // Login state. A challenge is good for one response only.
    bool challenge_pending = false;
    challenge_t challenge{};
    bool logged_in = false;
    std::string user_name;
    int priv_level = 0;

    // Open data objects (l1descInx 3 and up), made on first use. Released
    // with the session, which ends every transfer still open: unfinished
    // writes leave their replica stale.
    std::shared_ptr<object_table> objects;
    // Open generic queries, made on first use.
    std::shared_ptr<query_table> queries;
    // TLS state (ssl_on, session, context, negotiation result) and the
    // transfer-encryption settings agreed over it; sock mirrors fd.
    rsComm_t comm{};
    // A switch of transport asked by the request just served, made once its
    // reply has gone out (ssl_api.cpp).
    enum class transport_switch { none, start_ssl, end_ssl };
    transport_switch after_reply = transport_switch::none;

    // The ticket the session uses to read what a ticket's owner shares; empty
    // when none (ticket_api.cpp).
    std::string ticket;
};

// Where the session's messages go: the socket, or its TLS session.
inline tevra::framing::channel io(const session& s) {
    return tevra::framing::channel{s.fd, s.comm.ssl_on ? s.comm.ssl : nullptr};
}

// Serves fd until the session ends; closes nothing (the caller owns fd).
void run_session(const server_context& ctx, session& s);

// The part of run_session after the start-up: requests until the session
// ends.
void serve_requests(const server_context& ctx, session& s);

// Asks the client to act while a request is served: sends an intermediate
// reply with status and the packed structure (may be null), then serves the
// client's requests (its put or get) until it reports with rcOprComplete.
// Returns 0 with reported set, or a negative code when the session broke
// (the caller then ends the request; the connection closes).
int ask_client(const server_context& ctx, session& s, int status, const bytesBuf_t* packed, int& reported);

} // namespace tevrad

#endif
