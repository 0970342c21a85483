// Small members: the outcome report of client-side actions, the raw
// synchronisation request and the debug print of a generic query.
#include <cstdio>

#include <tevra/client_api.h>

extern "C" {

// retval is sent as the request's input under rcOprComplete_AN, which the built-in descriptions
// pack as INT_PI with no output structure, so nothing comes back but the status.
int rcOprComplete(rcComm_t* conn, int retval)
{
    return procApiRequest(conn, rcOprComplete_AN, &retval, nullptr, nullptr, nullptr);
}

// Sends the synchronisation request and nothing more; the server's parameter array, when there is
// one, is left in *outParamArray for rcDataObjRsync to act on.
int _rcDataObjRsync(rcComm_t* conn, dataObjInp_t* dataObjInp, msParamArray_t** outParamArray)
{
    return procApiRequest(conn, rcDataObjRsync_AN, dataObjInp, nullptr, reinterpret_cast<void**>(outParamArray),
                          nullptr);
}

int printGenQI(genQueryInp_t* genQueryInp)
{
    // A null query prints nothing and returns 0, the same result as a printed one.
    if (!genQueryInp) {
        return 0;
    }
    printf("maxRows=%d\n", genQueryInp->maxRows);
    const inxIvalPair_t& select = genQueryInp->selectInp;
    printf("sel len=%d\n", select.len);
    // Both arrays are checked in the loop condition, so a len with null arrays prints only the
    // count line.
    for (int i = 0; select.inx && select.value && i < select.len; ++i) {
        printf("sel inx [%d]=%d\n", i, select.inx[i]);
        printf("sel val [%d]=%d\n", i, select.value[i]);
    }
    const inxValPair_t& conditions = genQueryInp->sqlCondInp;
    printf("sqlCond len=%d\n", conditions.len);
    for (int i = 0; conditions.inx && conditions.value && i < conditions.len; ++i) {
        printf("sel inx [%d]=%d\n", i, conditions.inx[i]);
        // A null condition text prints as an empty value between the colons.
        printf("sel val [%d]=:%s:\n", i, conditions.value[i] ? conditions.value[i] : "");
    }
    return 0;
}

} // extern "C"
