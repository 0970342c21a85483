/*
 * Maps an authentication scheme name, compared case-insensitively, to the auth object that handles
 * it, and holds the process-wide pluggable_auth_scheme instance.
 */
#include <tevra/auth_object.hpp>

#include <algorithm>
#include <cctype>

namespace tevra {

// The scheme is lower-cased byte by byte first, so mixed-case names match the same constants as
// their lower-case form. A name that matches no built-in scheme, such as "MyAuth", gives a generic
// object that carries "myauth". Always succeeds.
error auth_factory(const std::string& scheme, rError_t* r_error, auth_object_ptr& ptr)
{
    std::string name = scheme;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == AUTH_NATIVE_SCHEME) {
        ptr = std::make_shared<native_auth_object>(r_error);
    }
    else if (name == AUTH_PAM_SCHEME) {
        ptr = std::make_shared<pam_auth_object>(r_error);
    }
    else if (name == AUTH_OSAUTH_SCHEME) {
        ptr = std::make_shared<osauth_auth_object>(r_error);
    }
    else if (name == AUTH_GSI_SCHEME) {
        ptr = std::make_shared<gsi_auth_object>(r_error);
    }
    else if (name == AUTH_KRB_SCHEME) {
        ptr = std::make_shared<krb_auth_object>(r_error);
    }
    else {
        ptr = std::make_shared<generic_auth_object>(name, r_error);
    }
    return TEVRA_SUCCESS();
}

// Constructed on the first call; C++ guarantees that concurrent first calls construct it only
// once.
pluggable_auth_scheme& pluggable_auth_scheme::get_instance()
{
    static pluggable_auth_scheme plug_auth_scheme;
    return plug_auth_scheme;
}

} // namespace tevra
