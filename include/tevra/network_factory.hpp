// Makes the network object for a connection: an ssl_object while the
// connection's negotiation result is CS_NEG_USE_SSL, else a tcp_object.
#ifndef TEVRA_NETWORK_FACTORY_HPP
#define TEVRA_NETWORK_FACTORY_HPP

#include <tevra/error.hpp>
#include <tevra/export.h>
#include <tevra/network_object.hpp>
#include <tevra/rc_comm.h>

namespace tevra {

// -130000 "null comm ptr" for a null connection.
TEVRA_EXPORT error network_factory(rcComm_t* conn, network_object_ptr& out);
TEVRA_EXPORT error network_factory(rsComm_t* conn, network_object_ptr& out);

} // namespace tevra

#endif
