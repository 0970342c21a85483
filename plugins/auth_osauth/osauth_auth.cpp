// The "osauth" authentication plug-in: the login of the operating-system
// account that runs the client, proved by the makeosauth helper
// (docs/protocol.md, OS authentication login).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include <tevra/auth_plugin.hpp>
#include <tevra/client_api.h>
#include <tevra/error_codes.h>
#include <tevra/limits.h>
#include <tevra/osauth.h>
#include <tevra/pack.h>

namespace {

// The response names the user this way, so that the server checks it
// against the key rather than a password.
constexpr const char* user_prefix = "osauth:";

class osauth_auth final : public tevra::auth {
  public:
    using tevra::auth::auth;

    // Asks the server for a challenge and has osauthGetAuth obtain an authenticator for the
    // current user. It then folds the challenge and authenticator into a response and sends it
    // under the prefixed user name. conn->loggedIn is set only after the server accepts.
    tevra::error client_login(rcComm_t* conn, const std::string&) override
    {
        if (!conn) {
            return TEVRA_ERROR(USER__NULL_INPUT_ERR, "null comm ptr");
        }
        char user[NAME_LEN];
        std::snprintf(user, sizeof(user), "%s", conn->proxyUser.userName);
        authRequestOut_t* request = nullptr;
        int status = rcAuthRequest(conn, &request);
        if (status < 0 || !request || !request->challenge) {
            if (request) {
                freePackedStruct(request, "authRequestOut_PI", GrixPackTable);
            }
            return TEVRA_ERROR(status < 0 ? status : SYS_API_PROTOCOL_ERR, "osauth login: no challenge");
        }
        char challenge[CHALLENGE_LEN];
        std::memcpy(challenge, request->challenge, CHALLENGE_LEN);
        freePackedStruct(request, "authRequestOut_PI", GrixPackTable);

        // The buffer is zeroed and OSAUTH_ANSWER_MAX long, while only OSAUTH_AUTHENTICATOR_LEN
        // bytes are asked for.
        char authenticator[OSAUTH_ANSWER_MAX] = {};
        status = osauthGetAuth(challenge, user, authenticator, OSAUTH_AUTHENTICATOR_LEN);
        if (status < 0) {
            OPENSSL_cleanse(authenticator, sizeof(authenticator));
            return TEVRA_ERROR(status, "osauth login: makeosauth gave no authenticator");
        }
        char response[RESPONSE_LEN];
        osauthResponse(challenge, authenticator, response);
        // The authenticator is no longer needed once the response is built, so it is wiped before
        // anything is sent.
        OPENSSL_cleanse(authenticator, sizeof(authenticator));
        char named[NAME_LEN];
        // Example: a 60-character user plus the 7-character prefix gives written = 67. If NAME_LEN
        // is 67 or less, that is refused and nothing is sent, rather than sending a truncated
        // name.
        const int written = std::snprintf(named, sizeof(named), "%s%s", user_prefix, user);
        if (written < 0 || written >= static_cast<int>(sizeof(named))) {
            return TEVRA_ERROR(USER_STRLEN_TOOLONG, "osauth login: user name too long");
        }
        authResponseInp_t input{response, named};
        status = rcAuthResponse(conn, &input);
        OPENSSL_cleanse(response, sizeof(response));
        if (status < 0) {
            return TEVRA_ERROR(status, "osauth login: the server refused the response");
        }
        conn->loggedIn = 1;
        return TEVRA_SUCCESS();
    }
};

} // namespace

extern "C" TEVRA_EXPORT tevra::plugin_base* plugin_factory(const char* instance_name, const char* context)
{
    try {
        return new osauth_auth(instance_name ? instance_name : "", context ? context : "");
    }
    catch (...) {
        return nullptr;
    }
}
