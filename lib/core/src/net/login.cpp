// clientLogin: runs the login of the chosen scheme through its
// authentication plug-in.
#include <algorithm>
#include <cctype>
#include <string>

#include <tevra/auth_plugin.hpp>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/grix_env.h>
#include <tevra/log.h>

#include "core/src/plugins/plugin_manager.hpp"

namespace {

std::string login_scheme(const char* scheme)
{
    std::string name = scheme ? scheme : "";
    if (name.empty()) {
        grixEnv env{};
        if (_getGrixEnv(&env) >= 0) {
            name = env.grixAuthScheme;
        }
    }
    if (name.empty()) {
        name = "native";
    }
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
    if (conn->loggedIn) {
        return 0;
    }
    try {
        const std::string name = login_scheme(scheme);
        tevra::auth_plugin_ptr plugin;
        tevra::error ret = tevra::auth_mgr.resolve(name, plugin);
        if (!ret.ok()) {
            ret = tevra::auth_mgr.init_from_type(ProcessType, name, name, name, "", plugin);
        }
        if (!ret.ok()) {
            tevra::log(TEVRA_PASSMSG("clientLogin: no authentication plugin for scheme [" + name + "]", ret));
            return static_cast<int>(ret.code());
        }
        ret = plugin->client_login(conn, context ? context : "");
        if (!ret.ok()) {
            tevra::log(TEVRA_PASSMSG("clientLogin: login failed", ret));
            return ret.code() < 0 ? static_cast<int>(ret.code()) : CAT_INVALID_AUTHENTICATION;
        }
        std::snprintf(conn->proxyUser.authScheme, sizeof(conn->proxyUser.authScheme), "%s", name.c_str());
        conn->loggedIn = 1;
        return 0;
    }
    catch (const std::exception& e) {
        grixLog(LOG_ERROR, "clientLogin: %s", e.what());
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
}
