/*
 * Looks up the transport that a client policy and a server policy agree on, scanning a fixed table
 * of every pairing of the three policies; a pair the table lacks falls through to failure.
 */
#include "core/src/net/cs_policy.hpp"

#include <tevra/cs_negotiation.h>

namespace tevra {

namespace {

struct policy_pair {
    const char* client;
    const char* server;
    const char* result;
};

// One side requiring while the other refuses fails, a refusal otherwise gives TCP, and every other
// pair gives SSL.
constexpr policy_pair negotiation_table[] = {
    {CS_NEG_REQUIRE, CS_NEG_REQUIRE, CS_NEG_USE_SSL},   {CS_NEG_REQUIRE, CS_NEG_DONT_CARE, CS_NEG_USE_SSL},
    {CS_NEG_REQUIRE, CS_NEG_REFUSE, CS_NEG_FAILURE},    {CS_NEG_DONT_CARE, CS_NEG_REQUIRE, CS_NEG_USE_SSL},
    {CS_NEG_DONT_CARE, CS_NEG_DONT_CARE, CS_NEG_USE_SSL}, {CS_NEG_DONT_CARE, CS_NEG_REFUSE, CS_NEG_USE_TCP},
    {CS_NEG_REFUSE, CS_NEG_REQUIRE, CS_NEG_FAILURE},    {CS_NEG_REFUSE, CS_NEG_DONT_CARE, CS_NEG_USE_TCP},
    {CS_NEG_REFUSE, CS_NEG_REFUSE, CS_NEG_USE_TCP},
};

} // namespace

std::string negotiation_result(const std::string& client_policy, const std::string& server_policy)
{
    for (const policy_pair& row : negotiation_table) {
        // std::string compared with const char* compares the text, so policy strings built at run
        // time still match these rows.
        if (client_policy == row.client && server_policy == row.server) {
            return row.result;
        }
    }
    return CS_NEG_FAILURE;
}

} // namespace tevra
