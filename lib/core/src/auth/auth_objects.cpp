/*
 * Implements the auth objects that carry one login's data. Each one resolves the plug-in that
 * authenticates its scheme and exports chosen fields as rule-engine variables. Resolution goes
 * through the shared auth_mgr: it is first asked for a plug-in already loaded, and told to load
 * one only on a miss, so later objects of the same scheme reuse it. The base auth_object keeps the
 * error pointer, the request result and the context. Each scheme adds its own fields, copies them
 * in its copy operations and picks which of them become variables.
 */
#include <tevra/auth_object.hpp>

#include <tevra/auth_plugin.hpp>
#include <tevra/error_codes.h>

#include "core/src/plugins/plugin_manager.hpp"

namespace tevra {

namespace {

// Finds the plug-in of scheme, loading it on first use.
error find_or_load(const std::string& scheme, plugin_ptr& plugin)
{
    auth_plugin_ptr found;
    // The error from the failed lookup is dropped, so only a failure to load reaches the caller.
    // The scheme is passed as each of the three names, with an empty context.
    if (error ret = auth_mgr.resolve(scheme, found); !ret.ok()) {
        ret = auth_mgr.init_from_type(ProcessType, scheme, scheme, scheme, "", found);
        if (!ret.ok()) {
            return TEVRA_PASS(ret);
        }
    }
    plugin = std::dynamic_pointer_cast<plugin_base>(found);
    return TEVRA_SUCCESS();
}

// class_name only names the caller in the error text. Any interface other than AUTH_INTERFACE is
// refused before a plug-in is looked up or loaded.
error resolve_scheme(const char* class_name, const std::string& scheme, const std::string& interface_name,
                     plugin_ptr& plugin)
{
    if (interface_name != AUTH_INTERFACE) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM,
                           std::string(class_name) + " does not support a [" + interface_name + "] plugin interface");
    }
    return find_or_load(scheme, plugin);
}

// Sets or overwrites the zone_name and user_name keys and leaves every other key in vars as it
// was.
void user_and_zone(const auth_object& object, rule_engine_vars_t& vars)
{
    vars["zone_name"] = object.zone_name();
    vars["user_name"] = object.user_name();
}

} // namespace

// r_error is kept as a pointer and is not freed by this class; copies share the same pointer.
auth_object::auth_object(rError_t* r_error) : r_error_(r_error) {}

auth_object::auth_object(const auth_object& other)
    : first_class_object(other), r_error_(other.r_error()), request_result_(other.request_result()),
      context_(other.context())
{
}

auth_object::~auth_object() = default;

// Assigns only the three auth_object fields. operator== compares the same three, and compares the
// error by pointer.
auth_object& auth_object::operator=(const auth_object& other)
{
    r_error_ = other.r_error();
    request_result_ = other.request_result();
    context_ = other.context();
    return *this;
}

bool auth_object::operator==(const auth_object& other) const
{
    return r_error_ == other.r_error() && request_result_ == other.request_result() && context_ == other.context();
}

native_auth_object::native_auth_object(rError_t* r_error) : auth_object(r_error) {}

native_auth_object::native_auth_object(const native_auth_object& other) : auth_object(other), digest_(other.digest_)
{
    user_name(other.user_name());
    zone_name(other.zone_name());
}

native_auth_object::~native_auth_object() = default;

error native_auth_object::resolve(const std::string& interface_name, plugin_ptr& plugin)
{
    return resolve_scheme("native_auth_object", AUTH_NATIVE_SCHEME, interface_name, plugin);
}

// Exports user, zone and digest; the pam and gsi objects export only user and zone.
error native_auth_object::get_re_vars(rule_engine_vars_t& vars)
{
    user_and_zone(*this, vars);
    vars["digest"] = digest_;
    return TEVRA_SUCCESS();
}

native_auth_object& native_auth_object::operator=(const native_auth_object& other)
{
    auth_object::operator=(other);
    user_name(other.user_name());
    zone_name(other.zone_name());
    digest_ = other.digest_;
    return *this;
}

bool native_auth_object::operator==(const native_auth_object&) const
{
    return false; // nothing compares logins of this scheme
}

pam_auth_object::pam_auth_object(rError_t* r_error) : auth_object(r_error) {}

pam_auth_object::pam_auth_object(const pam_auth_object& other) : auth_object(other)
{
    user_name(other.user_name());
    zone_name(other.zone_name());
}

pam_auth_object::~pam_auth_object() = default;

error pam_auth_object::resolve(const std::string& interface_name, plugin_ptr& plugin)
{
    return resolve_scheme("pam_auth_object", AUTH_PAM_SCHEME, interface_name, plugin);
}

error pam_auth_object::get_re_vars(rule_engine_vars_t& vars)
{
    user_and_zone(*this, vars);
    return TEVRA_SUCCESS();
}

pam_auth_object& pam_auth_object::operator=(const pam_auth_object& other)
{
    auth_object::operator=(other);
    user_name(other.user_name());
    zone_name(other.zone_name());
    return *this;
}

bool pam_auth_object::operator==(const pam_auth_object&) const
{
    return false;
}

osauth_auth_object::osauth_auth_object(rError_t* r_error) : auth_object(r_error) {}

// This scheme keeps its own user_name_ and zone_name_ members and copies them directly;
// get_re_vars reads these members, not the accessors.
osauth_auth_object::osauth_auth_object(const osauth_auth_object& other)
    : auth_object(other), user_name_(other.user_name_), zone_name_(other.zone_name_), digest_(other.digest_)
{
}

osauth_auth_object::~osauth_auth_object() = default;

error osauth_auth_object::resolve(const std::string& interface_name, plugin_ptr& plugin)
{
    return resolve_scheme("osauth_auth_object", AUTH_OSAUTH_SCHEME, interface_name, plugin);
}

error osauth_auth_object::get_re_vars(rule_engine_vars_t& vars)
{
    vars["zone_name"] = zone_name_;
    vars["user_name"] = user_name_;
    vars["digest"] = digest_;
    return TEVRA_SUCCESS();
}

osauth_auth_object& osauth_auth_object::operator=(const osauth_auth_object& other)
{
    auth_object::operator=(other);
    user_name_ = other.user_name_;
    zone_name_ = other.zone_name_;
    digest_ = other.digest_;
    return *this;
}

bool osauth_auth_object::operator==(const osauth_auth_object&) const
{
    return false;
}

krb_auth_object::krb_auth_object(rError_t* r_error) : auth_object(r_error) {}
krb_auth_object::~krb_auth_object() = default;

// Same lookup-then-load order as find_or_load. A load failure is returned wrapped in two messages,
// the resolve one inside the load one, around the load error.
error krb_auth_object::resolve(const std::string& interface_name, plugin_ptr& plugin)
{
    if (interface_name != AUTH_INTERFACE) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM,
                           "krb_auth_object does not support a \"" + interface_name + "\" plugin interface.");
    }
    auth_plugin_ptr found;
    error ret = auth_mgr.resolve(AUTH_KRB_SCHEME, found);
    if (!ret.ok()) {
        const error load = auth_mgr.init_from_type(ProcessType, AUTH_KRB_SCHEME, AUTH_KRB_SCHEME, AUTH_KRB_SCHEME, "",
                                                   found);
        if (!load.ok()) {
            return TEVRA_PASSMSG("Failed to load the KRB auth plugin.",
                                 TEVRA_PASSMSG("Failed to resolve the KRB auth plugin.", load));
        }
    }
    plugin = std::dynamic_pointer_cast<plugin_base>(found);
    return TEVRA_SUCCESS();
}

error krb_auth_object::get_re_vars(rule_engine_vars_t& vars)
{
    // The socket is exported as decimal text. This scheme sets no user or zone keys.
    vars["socket"] = std::to_string(sock_);
    vars["serviceName"] = service_name_;
    vars["digest"] = digest_;
    return TEVRA_SUCCESS();
}

// Keeps the scheme as given. Through auth_factory, this is the lower-cased name that no built-in
// scheme matched.
generic_auth_object::generic_auth_object(const std::string& scheme, rError_t* r_error)
    : auth_object(r_error), auth_scheme_(scheme)
{
}

generic_auth_object::generic_auth_object(const generic_auth_object& other)
    : auth_object(other), auth_scheme_(other.auth_scheme_), sock_(other.sock_)
{
}

generic_auth_object::~generic_auth_object() = default;

error generic_auth_object::resolve(const std::string& interface_name, plugin_ptr& plugin)
{
    // Resolves by the stored scheme, so the plug-in looked up or loaded is the one named after it.
    return resolve_scheme("generic_auth_object", auth_scheme_, interface_name, plugin);
}

error generic_auth_object::get_re_vars(rule_engine_vars_t&)
{
    // Adds no variables; vars is left as it was passed.
    return TEVRA_SUCCESS();
}

bool generic_auth_object::operator==(const generic_auth_object&) const
{
    return false;
}

generic_auth_object& generic_auth_object::operator=(const generic_auth_object&)
{
    return *this;
}

gsi_auth_object::gsi_auth_object(rError_t* r_error) : auth_object(r_error) {}
gsi_auth_object::~gsi_auth_object() = default;

error gsi_auth_object::resolve(const std::string& interface_name, plugin_ptr& plugin)
{
    return resolve_scheme("gsi_auth_object", AUTH_GSI_SCHEME, interface_name, plugin);
}

error gsi_auth_object::get_re_vars(rule_engine_vars_t& vars)
{
    user_and_zone(*this, vars);
    return TEVRA_SUCCESS();
}

} // namespace tevra
