/* Texts of the client-server negotiation. The result recorded in a
 * connection's negotiation_results is CS_NEG_USE_SSL while the connection
 * runs over SSL. */
#ifndef TEVRA_CS_NEGOTIATION_H
#define TEVRA_CS_NEGOTIATION_H

#define CS_NEG_FAILURE "CS_NEG_FAILURE"
#define CS_NEG_USE_SSL "CS_NEG_USE_SSL"
#define CS_NEG_USE_TCP "CS_NEG_USE_TCP"
#define CS_NEG_REQUIRE "CS_NEG_REQUIRE"
#define CS_NEG_REFUSE "CS_NEG_REFUSE"
#define CS_NEG_DONT_CARE "CS_NEG_DONT_CARE"
#define CS_NEG_SID_KW "cs_neg_sid_kw"
#define CS_NEG_RESULT_KW "cs_neg_result_kw"

/* Start-up option asking the server to negotiate. */
#define REQ_SVR_NEG "request_server_negotiation"

#define TCP_NETWORK_PLUGIN "tcp"
#define SSL_NETWORK_PLUGIN "ssl"
#define NETWORK_INTERFACE "tevra_network_interface"

#endif
