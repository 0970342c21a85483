// Collection operations that answer with progress replies before their
// final status.
#include <tevra/client_api.h>

extern "C" {

// The operation type is set only when an input is given; a null collInp still goes to
// procApiRequest as it is.
int _rcCollRepl(rcComm_t* conn, collInp_t* collInp, collOprStat_t** collOprStat)
{
    if (collInp) {
        collInp->oprType = REPLICATE_OPR;
    }
    return procApiRequest(conn, rcCollRepl_AN, collInp, nullptr, reinterpret_cast<void**>(collOprStat), nullptr);
}

int _rcRmColl(rcComm_t* conn, collInp_t* collInp, collOprStat_t** collOprStat)
{
    return procApiRequest(conn, rcRmColl_AN, collInp, nullptr, reinterpret_cast<void**>(collOprStat), nullptr);
}

int rcCollRepl(rcComm_t* conn, collInp_t* collInp, int verbose)
{
    // stat starts null; whatever the request leaves there goes, with the request's status, to
    // cliGetCollOprStat, and the caller gets cliGetCollOprStat's result rather than the raw
    // status.
    collOprStat_t* stat = nullptr;
    const int status = _rcCollRepl(conn, collInp, &stat);
    return cliGetCollOprStat(conn, stat, verbose, status);
}

int rcRmColl(rcComm_t* conn, collInp_t* collInp, int verbose)
{
    collOprStat_t* stat = nullptr;
    const int status = _rcRmColl(conn, collInp, &stat);
    return cliGetCollOprStat(conn, stat, verbose, status);
}

} // extern "C"
