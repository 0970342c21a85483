// The UDP blast branch of the put and get calls, once they have decided to
// take it: moves the file and keeps the connection's statistics.
#ifndef TEVRA_CORE_TRANSFER_RBUDP_TRANSFER_HPP
#define TEVRA_CORE_TRANSFER_RBUDP_TRANSFER_HPP

#include <tevra/rc_comm.h>
#include <tevra/transfer.h>

namespace tevra::transfer {

// Sends (put) or receives locFilePath through the portal with the
// environment's rate and packet size; 0 or a negative code.
int rbudp_transfer(rcComm_t* conn, portalOprOut_t* portal, char* locFilePath, int verbosity, bool put);

} // namespace tevra::transfer

#endif
