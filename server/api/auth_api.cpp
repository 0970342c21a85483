// Native login: 703 hands out a challenge carrying the user's salt and
// iteration count, 704 checks HMAC-SHA256(K, challenge). An osauth login
// answers the same challenge with the response of the osauth key
// (osauth_login.hpp).
//
// Every refusal looks the same from outside: one status, one message, and the
// same work done whether the user exists or not.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include <openssl/crypto.h>

#include <tevra/api_structs.h>
#include <tevra/error_codes.h>

#include "api/api_handlers.hpp"
#include "catalog/catalog.hpp"
#include "session/login_guard.hpp"
#include "session/osauth_login.hpp"
#include "base/server_log.hpp"

namespace tevrad {

namespace {

const char* const refusal_message = "tevrad: authentication failed";

// Key compared against when the user does not exist, so that the work done
// does not depend on the user's existence.
const std::vector<unsigned char>& decoy_key() {
    static std::once_flag once;
    static std::vector<unsigned char> key(password_key_len, 0);
    std::call_once(once, [] { random_bytes(key.data(), key.size()); });
    return key;
}

// The user the login is for: the start-up's proxy user, in this zone. A
// start-up that names another zone logs nobody in.
bool login_user(const server_context& ctx, const session& s, user_record& user) {
    if (!s.proxy_zone.empty() && s.proxy_zone != ctx.root.zone) {
        return false;
    }
    return ctx.cat->find_user(s.proxy_user, user) == 0;
}

int refuse(session& s, api_reply& reply) {
    s.logged_in = false;
    s.user_name.clear();
    s.priv_level = 0;
    reply.add_error(CAT_INVALID_AUTHENTICATION, refusal_message);
    return CAT_INVALID_AUTHENTICATION;
}

} // namespace

int serve_auth_request(const server_context& ctx, session& s, const void*, const bytesBuf_t*, api_reply& reply) {
    // The salt shown depends on the name alone: a user's own whatever zone
    // the start-up named (the login fails for a foreign zone all the same),
    // a decoy for a name without a user, so no question tells them apart.
    user_record user;
    std::vector<unsigned char> salt;
    uint32_t iterations = default_pbkdf2_iterations;
    if (ctx.cat->find_user(s.proxy_user, user) == 0) {
        salt = user.key.salt;
        iterations = user.key.iterations;
    } else {
        salt = decoy_salt(ctx.root.secret, s.proxy_user);
    }
    s.challenge_pending = false;
    if (!make_challenge(salt.data(), iterations, s.challenge)) {
        reply.add_error(SYS_INTERNAL_NULL_INPUT_ERR, "tevrad: no random bytes for a challenge");
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    s.challenge_pending = true;
    authRequestOut_t out{};
    out.challenge = reinterpret_cast<char*>(s.challenge.data());
    return reply.set_output(&out);
}

int serve_auth_response(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                        api_reply& reply) {
    const auto* in = static_cast<const authResponseInp_t*>(input);
    // After failed logins for this user or from this address, responses wait
    // their turn; one whose turn would come after the login time is refused
    // unchecked.
    login_guard& guard = server_login_guard();
    const auto now = login_guard::clock::now();
    const auto latest = s.logged_in ? now + login_guard::max_delay : std::max(now, s.login_deadline);
    login_guard::clock::time_point turn;
    if (!guard.take_turn(s.proxy_user, s.address, latest, turn)) {
        s.challenge_pending = false;
        OPENSSL_cleanse(s.challenge.data(), s.challenge.size());
        guard.failed(s.proxy_user, s.address);
        return refuse(s, reply);
    }
    std::this_thread::sleep_until(turn);
    const bool had_challenge = s.challenge_pending;
    // A challenge answers one response only, right or wrong.
    s.challenge_pending = false;
    challenge_t challenge = s.challenge;
    OPENSSL_cleanse(s.challenge.data(), s.challenge.size());

    user_record user;
    const bool known = login_user(ctx, s, user);
    const bool well_formed = in != nullptr && in->response != nullptr && in->username != nullptr &&
                             strnlen(in->username, NAME_LEN) < NAME_LEN;
    // An osauth response names its user with a prefix no user name holds,
    // and is checked against the osauth key instead of the password.
    const std::string named = well_formed ? std::string(in->username) : std::string();
    const bool osauth = named.rfind(osauth_user_prefix, 0) == 0;
    const std::string claimed = osauth ? named.substr(std::strlen(osauth_user_prefix)) : named;
    const bool same_user = well_formed && s.proxy_user == claimed;
    bool osauth_matches = false;
    if (osauth && well_formed && known && same_user) {
        osauth_matches =
            osauth_response_ok(challenge, claimed, reinterpret_cast<const unsigned char*>(in->response));
    }
    const response_t expected = expected_response(known ? user.key.key : decoy_key(), challenge);
    OPENSSL_cleanse(challenge.data(), challenge.size());

    // Acting for another user is not offered: the client user must be the
    // proxy user (or left empty).
    const bool own_identity = s.client_user.empty() || s.client_user == s.proxy_user;
    const bool matches = osauth ? osauth_matches
                                : well_formed &&
                                      responses_equal(expected, reinterpret_cast<const unsigned char*>(in->response));
    if (!(had_challenge && known && same_user && own_identity && matches)) {
        guard.failed(s.proxy_user, s.address);
        return refuse(s, reply);
    }
    guard.succeeded(s.proxy_user, s.address);
    s.logged_in = true;
    s.user_name = user.name;
    s.priv_level = user.priv_level;
    if (s.on_login) {
        s.on_login();
    }
    log_line("%s: user %s logged in", s.peer.c_str(), user.name.c_str());
    return 0;
}

} // namespace tevrad
