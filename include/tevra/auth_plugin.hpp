// The interface of an authentication plug-in, named by its scheme
// ("native", ...). Plug-in files derive from it.
#ifndef TEVRA_AUTH_PLUGIN_HPP
#define TEVRA_AUTH_PLUGIN_HPP

#include <memory>
#include <string>

#include <tevra/error.hpp>
#include <tevra/export.h>
#include <tevra/plugin_base.hpp>
#include <tevra/rc_comm.h>

namespace tevra {

class TEVRA_EXPORT auth : public plugin_base {
  public:
    using plugin_base::plugin_base;
    ~auth() override;

    // Runs the client side of the scheme's login on conn and sets
    // conn->loggedIn on success.
    virtual error client_login(rcComm_t* conn, const std::string& context) = 0;
};

using auth_plugin_ptr = std::shared_ptr<auth>;

} // namespace tevra

#endif
