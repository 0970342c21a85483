// The client's side of a UDP blast portal: the port list, the set-up of the
// control connection and UDP socket, and the put and get through it.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <unistd.h>

#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/error_name.h>
#include <tevra/grix_env.h>
#include <tevra/log.h>
#include <tevra/runtime_util.h>
#include <tevra/transfer.h>
#include <tevra/udp_blast.h>

#include "core/src/transfer/rbudp_transfer.hpp"
#include "core/src/transfer/transfer_internal.hpp"
#include "udp_blast/rbudp_receiver.h"
#include "udp_blast/rbudp_sender.h"

namespace {

// A setting from the process environment: a whole number of at least 1, or
// fallback.
int number_from_environment(const char* name, int fallback)
{
    // An unset or empty variable gives fallback, and so does a partial number such as "8k", an
    // overflow reported through errno, or a value below 1 or above INT_MAX. "8192" gives 8192.
    const char* text = std::getenv(name);
    if (!text || !*text) {
        return fallback;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > INT_MAX) {
        return fallback;
    }
    return static_cast<int>(value);
}

int settled_packet_size(int packetSize)
{
    // A positive argument wins over the rbudpPackSize variable, which wins over
    // RBUDP_DEFAULT_PACKET_SIZE.
    return packetSize > 0 ? packetSize : number_from_environment("rbudpPackSize", RBUDP_DEFAULT_PACKET_SIZE);
}

void close_client(QUANTAnet_rbudpBase_c* base)
{
    // Only descriptors above 0 are closed, so -1 markers and descriptor 0 are left alone. Both are
    // reset to -1 afterwards, so a second call closes nothing.
    if (base->udpSockfd > 0) {
        close(base->udpSockfd);
    }
    if (base->tcpSockfd > 0) {
        close(base->tcpSockfd);
    }
    base->udpSockfd = -1;
    base->tcpSockfd = -1;
}

bool valid_description(const portalOprOut_t* portal)
{
    // The same single-stream rule that udp_blast_branch applies before the blast.
    return portal && portal->numThreads == 1;
}

int receive(portalOprOut_t* portal, char* locFilePath, int locFd, int veryVerbose, int packetSize,
            int64_t* received)
{
    if (!valid_description(portal)) {
        grixLog(LOG_ERROR, "getFileToPortalRbudp: invalid portalOprOut");
        return SYS_INVALID_PORTAL_OPR;
    }
    QUANTAnet_rbudpReceiver_c receiver{};
    // Once the client is set up, recvClose runs on every later path, whether or not the transfer
    // succeeds.
    int status = initRbudpClient(&receiver.rbudpBase, &portal->portList);
    if (status < 0) {
        grixLog(LOG_ERROR, "getFileToPortalRbudp: initRbudpClient error for %s", portal->portList.hostAddr);
        return status;
    }
    setverbose(&receiver.rbudpBase, veryVerbose);
    const int size = settled_packet_size(packetSize);
    grixEnv env{};
    status = getGrixEnv(&env);
    // The environment is read only as a gate: if reading it fails, no bytes move and its code is
    // returned.
    if (status >= 0) {
        // A null path writes to locFd, and "-" writes to standard output, both through
        // receive_file, which fills received. A real path goes through getfile and leaves received
        // untouched.
        if (!locFilePath) {
            status = tevra::udp_blast::receive_file(&receiver, locFd, size, -1, received);
        }
        else if (std::strcmp(locFilePath, "-") == 0) {
            status = tevra::udp_blast::receive_file(&receiver, STDOUT_FILENO, size, -1, received);
        }
        else {
            status = getfile(&receiver, nullptr, locFilePath, size);
        }
    }
    recvClose(&receiver);
    if (status < 0) {
        grixLog(LOG_ERROR, "getFileToPortalRbudp: getfile error for %s", portal->portList.hostAddr);
    }
    return status;
}

} // namespace

namespace tevra::transfer {

int rbudp_transfer(rcComm_t* conn, portalOprOut_t* portal, char* locFilePath, int verbosity, bool put)
{
    if (put) {
        // The size is measured before sending and recorded only on success with a positive size.
        // The fd -1, rate 0 and packet size 0 defer to the path and to the environment's settings.
        const int64_t size = getFileSize(locFilePath);
        const int status = putFileToPortalRbudp(portal, locFilePath, -1, verbosity, 0, 0);
        if (status >= 0 && size > 0) {
            conn->transStat.bytesWritten = size;
        }
        return status;
    }
    int64_t received = 0;
    // The path is non-null here, so the fd 0 passed along is never used.
    const int status = receive(portal, locFilePath, 0, verbosity, 0, &received);
    // The receiver's file codes are about the local file it writes.
    if (const int64_t base = getTevraErrno(status);
        status < 0 && (base == UNIX_FILE_OPEN_ERR || base == UNIX_FILE_WRITE_ERR)) {
        local_failure(conn, status);
    }
    // For a real file the count is the file's size after the transfer, since getfile reports none.
    // For "-" it is receive_file's count.
    if (status >= 0 && std::strcmp(locFilePath, "-") != 0) {
        received = getFileSize(locFilePath);
    }
    if (status >= 0 && received > 0) {
        conn->transStat.bytesWritten = received;
    }
    return status;
}

} // namespace tevra::transfer

extern "C" {

// portNum packs two ports: the low 16 bits are the TCP port and the high 16 bits the UDP port. For
// 0x13881F90 the TCP port is 0x1F90 (8080) and the UDP port is 0x1388 (5000). The cast to uint32_t
// keeps the shift logical when the top bit is set.
int getTcpPortFromPortList(portList_t* thisPortList)
{
    return thisPortList ? static_cast<int>(static_cast<uint32_t>(thisPortList->portNum) & 0xffffu) : 0;
}

int getUdpPortFromPortList(portList_t* thisPortList)
{
    return thisPortList ? static_cast<int>(static_cast<uint32_t>(thisPortList->portNum) >> 16) : 0;
}

// Order matters here. The TCP control connection with the cookie comes first, then the local UDP
// socket, then the client's UDP port is sent over TCP as 4 bytes in network order. Any failure
// after the connect closes both sockets through close_client.
int initRbudpClient(struct QUANTAnet_rbudpBase_c* base, portList_t* myPortList)
{
    if (!base || !myPortList) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    const int udpPort = getUdpPortFromPortList(myPortList);
    if (udpPort == 0) {
        grixLog(LOG_ERROR, "putFileToPortalRbudp: udpPort == 0");
        return SYS_INVALID_PORTAL_OPR;
    }
    const int tcpPort = getTcpPortFromPortList(myPortList);
    const int sock =
        connectToRhostPortal(myPortList->hostAddr, tcpPort, myPortList->cookie, myPortList->windowSize);
    if (sock < 0) {
        return sock;
    }
    base->udpSockBufSize = RBUDP_SOCK_BUF_SIZE;
    base->tcpPort = tcpPort;
    base->tcpSockfd = sock;
    base->isReuse = 0;
    base->remoteUdpPort = udpPort;
    // Setting -1 before passiveUDP keeps close_client from closing a stale descriptor if the UDP
    // set-up fails.
    base->udpSockfd = -1;
    int status = passiveUDP(base, myPortList->hostAddr);
    if (status < 0) {
        grixLog(LOG_ERROR, "initRbudpClient: passiveUDP connect to %s error. status = %d", myPortList->hostAddr,
                status);
        close_client(base);
        return status + SYS_UDP_CONNECT_ERR;
    }
    sockaddr_in local{};
    const int localPort = setLocalAddr(base->udpSockfd, &local);
    if (localPort < 0) {
        close_client(base);
        return localPort;
    }
    base->localUdpPort = localPort;
    uint32_t wirePort = htonl(static_cast<uint32_t>(localPort));
    const int written = writen(sock, reinterpret_cast<char*>(&wirePort), 4);
    if (written != 4) {
        grixLog(LOG_ERROR, "initRbudpClient: writen error. towrite %d, bytes written %d ", 4, written);
        close_client(base);
        return SYS_UDP_CONNECT_ERR;
    }
    return 0;
}

int putFileToPortalRbudp(portalOprOut_t* portalOprOut, char* locFilePath, int locFd, int veryVerbose, int sendRate,
                         int packetSize)
{
    if (!valid_description(portalOprOut)) {
        grixLog(LOG_ERROR, "putFileToPortal: invalid portalOprOut");
        return SYS_INVALID_PORTAL_OPR;
    }
    struct QUANTAnet_rbudpSender_c sender {};
    int status = initRbudpClient(&sender.rbudpBase, &portalOprOut->portList);
    if (status < 0) {
        grixLog(LOG_ERROR, "putFileToPortalRbudp: initRbudpClient error for %s", portalOprOut->portList.hostAddr);
        return status;
    }
    setverbose(&sender.rbudpBase, veryVerbose);
    // A positive sendRate wins over rbudpSendRate in the environment, which wins over
    // RBUDP_DEFAULT_SEND_RATE.
    const int rate = sendRate > 0 ? sendRate : number_from_environment("rbudpSendRate", RBUDP_DEFAULT_SEND_RATE);
    const int size = settled_packet_size(packetSize);
    // A path takes precedence over locFd, and sendClose runs whether or not the send succeeded.
    status = locFilePath ? rbSendfile(&sender, rate, size, locFilePath) : sendfileByFd(&sender, rate, size, locFd);
    sendClose(&sender);
    if (status < 0) {
        grixLog(LOG_ERROR, "putFileToPortalRbudp: sendfile error for %s:%d", portalOprOut->portList.hostAddr,
                static_cast<int>(static_cast<uint32_t>(portalOprOut->portList.portNum) & 0xffff0000u));
    }
    return status;
}

int getFileToPortalRbudp(portalOprOut_t* portalOprOut, char* locFilePath, int locFd, int veryVerbose, int packetSize)
{
    // No counter is passed, so the bytes received are not reported to the caller.
    return receive(portalOprOut, locFilePath, locFd, veryVerbose, packetSize, nullptr);
}

} // extern "C"
