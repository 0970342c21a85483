// The client-server negotiation table: which transport two policies agree on.
#ifndef TEVRA_NET_CS_POLICY_HPP
#define TEVRA_NET_CS_POLICY_HPP

#include <string>

namespace tevra {

// CS_NEG_USE_SSL, CS_NEG_USE_TCP or CS_NEG_FAILURE for a client policy and a
// server policy (each CS_NEG_REQUIRE, CS_NEG_DONT_CARE or CS_NEG_REFUSE). An
// unknown policy on either side gives CS_NEG_FAILURE.
std::string negotiation_result(const std::string& client_policy, const std::string& server_policy);

} // namespace tevra

#endif
