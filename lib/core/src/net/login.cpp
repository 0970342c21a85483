// clientLogin: runs the login of the chosen scheme through the scheme's
// authentication object and the plug-in it resolves.
#include <algorithm>
#include <cctype>
#include <string>

#include <tevra/auth_object.hpp>
#include <tevra/auth_plugin.hpp>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/grix_env.h>
#include <tevra/log.h>

namespace {

// Picks the scheme name in this order: the argument, else the environment's scheme, else "native".
// The result is lower-cased, so "PAM" and "pam" both give "pam".
std::string login_scheme(const char* scheme)
{
    std::string name = scheme ? scheme : "";
    if (name.empty()) {
        grixEnv env{};
        // If the environment can't be read, the name stays empty and falls through to "native".
        if (_getGrixEnv(&env) >= 0) {
            name = env.grixAuthScheme;
        }
    }
    if (name.empty()) {
        name = "native";
    }
    // Each char goes through unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

} // namespace

extern "C" int clientLogin(rcComm_t* conn, const char* context, const char* scheme)
{
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    // A second call on a connection already logged in does nothing and succeeds.
    if (conn->loggedIn) {
        return 0;
    }
    try {
        const std::string name = login_scheme(scheme);
        tevra::pluggable_auth_scheme::get_instance().set(name);
        tevra::auth_object_ptr object;
        tevra::error ret = tevra::auth_factory(name, conn->rError, object);
        tevra::auth_plugin_ptr plugin;
        if (ret.ok()) {
            object->user_name(conn->proxyUser.userName);
            object->zone_name(conn->proxyUser.zone);
            object->context(context ? context : "");
            tevra::plugin_ptr resolved;
            ret = object->resolve(AUTH_INTERFACE, resolved);
            // A resolved plug-in of any other kind casts to null and is refused below instead of
            // being used.
            plugin = std::dynamic_pointer_cast<tevra::auth>(resolved);
            if (ret.ok() && !plugin) {
                ret = TEVRA_ERROR(SYS_PLUGIN_LOAD_ERR, "plugin [" + name + "] is not an authentication plugin");
            }
        }
        if (!ret.ok()) {
            tevra::log(TEVRA_PASSMSG("clientLogin: no authentication plugin for scheme [" + name + "]", ret));
            return static_cast<int>(ret.code());
        }
        ret = plugin->client_login(conn, context ? context : "");
        if (!ret.ok()) {
            tevra::log(TEVRA_PASSMSG("clientLogin: login failed", ret));
            // A failure with a non-negative code is reported as CAT_INVALID_AUTHENTICATION, so the
            // caller always sees a negative result.
            return ret.code() < 0 ? static_cast<int>(ret.code()) : CAT_INVALID_AUTHENTICATION;
        }
        // The scheme is recorded, cut to the field, and loggedIn is set only after the plug-in's
        // login has succeeded.
        std::snprintf(conn->proxyUser.authScheme, sizeof(conn->proxyUser.authScheme), "%s", name.c_str());
        conn->loggedIn = 1;
        return 0;
    }
    catch (const std::exception& e) {
        grixLog(LOG_ERROR, "clientLogin: %s", e.what());
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
}
