/*
 * Defines the two process-wide managers and the default network hooks: each of the four client and
 * agent start and stop calls does nothing and returns success.
 */
#include "core/src/plugins/plugin_manager.hpp"

namespace tevra {

network_manager netwk_mgr;
auth_manager auth_mgr;

network::~network() = default;

error network::client_start(const network_object_ptr&) { return TEVRA_SUCCESS(); }
error network::client_stop(const network_object_ptr&) { return TEVRA_SUCCESS(); }
error network::agent_start(const network_object_ptr&) { return TEVRA_SUCCESS(); }
error network::agent_stop(const network_object_ptr&) { return TEVRA_SUCCESS(); }

auth::~auth() = default;

} // namespace tevra
