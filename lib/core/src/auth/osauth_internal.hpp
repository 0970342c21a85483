// osauthGetAuth with the helper program named: the tests run stand-in
// helpers through it.
#ifndef TEVRA_AUTH_OSAUTH_INTERNAL_HPP
#define TEVRA_AUTH_OSAUTH_INTERNAL_HPP

#include <tevra/export.h>

namespace tevra::osauth {

TEVRA_EXPORT int get_auth_from(const char* helper, const char* challenge, const char* username, char* authenticator,
                               int bufferLength);

} // namespace tevra::osauth

#endif
