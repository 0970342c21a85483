// Replicate, copy and move physically: the server reports the transfer's
// figures, which the connection keeps for the utilities' reports.
#include <cstdlib>

#include <tevra/client_api.h>
#include <tevra/error_codes.h>

namespace {

// Zeroes the connection's statistics, sends, and keeps the server's figures
// only for a call that succeeded.
template <typename Input, typename Send>
int with_transfer_stat(rcComm_t* conn, Input* input, Send send)
{
    // The callers have already set oprType by the time a null connection returns here, and nothing
    // has been sent.
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    // The statistics are cleared first, so after a failed call conn->transStat holds zeroes rather
    // than an earlier transfer's figures.
    conn->transStat = transferStat_t{};
    transferStat_t* stat = nullptr;
    const int status = send(conn, input, &stat);
    // Figures are copied only when the status is not negative and a record came back; otherwise
    // the zeroed statistics remain.
    if (status >= 0 && stat) {
        conn->transStat = *stat;
    }
    // The record is freed in every case, including after a failure, and free of null does nothing.
    free(stat);
    return status;
}

} // namespace

extern "C" {

int _rcDataObjRepl(rcComm_t* conn, dataObjInp_t* dataObjInp, transferStat_t** transferStat)
{
    return procApiRequest(conn, rcDataObjRepl_AN, dataObjInp, nullptr, reinterpret_cast<void**>(transferStat),
                          nullptr);
}

int _rcDataObjCopy(rcComm_t* conn, dataObjCopyInp_t* dataObjCopyInp, transferStat_t** transferStat)
{
    return procApiRequest(conn, rcDataObjCopy_AN, dataObjCopyInp, nullptr, reinterpret_cast<void**>(transferStat),
                          nullptr);
}

int _rcDataObjPhymv(rcComm_t* conn, dataObjInp_t* dataObjInp, transferStat_t** transferStat)
{
    return procApiRequest(conn, rcDataObjPhymv_AN, dataObjInp, nullptr, reinterpret_cast<void**>(transferStat),
                          nullptr);
}

int rcDataObjRepl(rcComm_t* conn, dataObjInp_t* dataObjInp)
{
    // The operation type is set before sending; a null input is passed on and the request decides.
    if (dataObjInp) {
        dataObjInp->oprType = REPLICATE_OPR;
    }
    // _rcDataObjRepl serves as the send function; it takes (conn, input, &stat) in the order
    // with_transfer_stat calls it.
    return with_transfer_stat(conn, dataObjInp, _rcDataObjRepl);
}

int rcDataObjCopy(rcComm_t* conn, dataObjCopyInp_t* dataObjCopyInp)
{
    if (dataObjCopyInp) {
        // Source and destination inputs get separate operation types in one request.
        dataObjCopyInp->srcDataObjInp.oprType = COPY_SRC;
        dataObjCopyInp->destDataObjInp.oprType = COPY_DEST;
    }
    return with_transfer_stat(conn, dataObjCopyInp, _rcDataObjCopy);
}

int rcDataObjPhymv(rcComm_t* conn, dataObjInp_t* dataObjInp)
{
    if (dataObjInp) {
        dataObjInp->oprType = PHYMV_OPR;
    }
    return with_transfer_stat(conn, dataObjInp, _rcDataObjPhymv);
}

} // extern "C"
