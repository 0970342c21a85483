// OS-authentication logins in tevrad: the key of --osauth-key FILE, read
// once at start-up, and the check of an osauth response against it.
#ifndef TEVRAD_OSAUTH_LOGIN_HPP
#define TEVRAD_OSAUTH_LOGIN_HPP

#include <string>

#include "base/credentials.hpp"

namespace tevrad {

// The prefix of the user name an osauth response carries.
inline constexpr const char* osauth_user_prefix = "osauth:";

// Reads the key file (null: osauth logins are refused). Returns empty, or a
// one-line message.
std::string configure_osauth_key(const char* path);

// True when response answers challenge for the operating-system account
// user with the configured key.
bool osauth_response_ok(const challenge_t& challenge, const std::string& user, const unsigned char* response);

} // namespace tevrad

#endif
