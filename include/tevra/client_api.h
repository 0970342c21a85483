/* The client call family: one function per API number.
 *
 * Every member hands its API number and arguments to procApiRequest() and
 * returns its status: 0 or a positive value (a descriptor, a count) on
 * success, a negative error code on failure. Output structures are
 * allocated by the unpacking step and belong to the caller; output byte
 * streams are read into the caller's bytesBuf_t, which then owns them. The
 * plain members are generated from TEVRA_CLIENT_CALL_LIST. */
#ifndef TEVRA_CLIENT_API_H
#define TEVRA_CLIENT_API_H

#include <tevra/api_structs.h>
#include <tevra/client_call_list.h>
#include <tevra/export.h>
#include <tevra/msg_header.h>
#include <tevra/rc_comm.h>

TEVRA_BEGIN_C

/* A record whose layout is owned by the collection reader; only pointers
 * travel here. */
typedef struct CollEnt collEnt_t;

/* API numbers by function: rcFileOpen_AN is 501, and so on. */
enum tevra_client_call_number {
#define TEVRA_CALL_NUMBER(shape, name, number, In, Out) name##_AN = (number),
    TEVRA_CLIENT_CALL_LIST(TEVRA_CALL_NUMBER)
#undef TEVRA_CALL_NUMBER
};

/* Operation types that some calls set in their input before sending. */
#define REPLICATE_OPR 6
#define COPY_DEST 9
#define COPY_SRC 10
#define RENAME_DATA_OBJ 11
#define RENAME_COLL 12
#define PHYMV_OPR 15
#define UNREG_OPR 26
#define CREATE_TAR_OPR 32 /* a structured file from a collection */
#define ADD_TO_TAR_OPR 48 /* a collection added to a structured file */

/* ---- The request engine ---- */

/* One API exchange: sends the request, reads the reply, unpacks the output
 * and leaves the reply's error stack on conn. Returns the server's status or
 * a local failure code (-316000 null connection, -12000 unknown API,
 * -307000 missing input or output place, transport and packing codes). */
TEVRA_EXPORT int procApiRequest(rcComm_t* conn, int apiNumber, void* inputStruct, bytesBuf_t* inputStream,
                                void** outStruct, bytesBuf_t* outBsBBuf);
/* apiNumber when the client API table holds it, else -12000. */
TEVRA_EXPORT int apiTableLookup(int apiNumber);
TEVRA_EXPORT int sendApiRequest(rcComm_t* conn, int apiInx, void* inputStruct, bytesBuf_t* inputStream);
TEVRA_EXPORT int readAndProcApiReply(rcComm_t* conn, int apiInx, void** outStruct, bytesBuf_t* outBsBBuf);
TEVRA_EXPORT int procApiReply(rcComm_t* conn, int apiInx, void** outStruct, bytesBuf_t* outBsBBuf, msgHeader_t* myHeader,
                              bytesBuf_t* structBBuf, bytesBuf_t* bsBBuf, bytesBuf_t* errorBBuf);
/* Reads a further reply to a request already sent. */
TEVRA_EXPORT int branchReadAndProcApiReply(rcComm_t* conn, int apiNumber, void** outStruct, bytesBuf_t* outBsBBuf);

/* ---- Progress of collection operations ---- */

/* Serves the progress replies (status 99999996) of a collection operation
 * whose first reply gave status; consumes and frees collOprStat. Prints each
 * progress record when verbose is non-zero. Returns the final status. */
TEVRA_EXPORT int cliGetCollOprStat(rcComm_t* conn, collOprStat_t* collOprStat, int verbose, int status);
/* Asks for the next progress reply and reads it. */
TEVRA_EXPORT int _cliGetCollOprStat(rcComm_t* conn, collOprStat_t** collOprStat);

/* ---- Plain members, generated from the list ---- */

#define TEVRA_CALL_DECL_IN(name, In, Out) TEVRA_EXPORT int name(rcComm_t* conn, In* input);
#define TEVRA_CALL_DECL_IN_BS(name, In, Out) TEVRA_EXPORT int name(rcComm_t* conn, In* input, bytesBuf_t* inputStream);
#define TEVRA_CALL_DECL_IN_OUT(name, In, Out) TEVRA_EXPORT int name(rcComm_t* conn, In* input, Out** output);
#define TEVRA_CALL_DECL_IN_BSOUT(name, In, Out) TEVRA_EXPORT int name(rcComm_t* conn, In* input, bytesBuf_t* outputStream);
#define TEVRA_CALL_DECL_IN_BS_OUT(name, In, Out) \
    TEVRA_EXPORT int name(rcComm_t* conn, In* input, bytesBuf_t* inputStream, Out** output);
#define TEVRA_CALL_DECL_OUT(name, In, Out) TEVRA_EXPORT int name(rcComm_t* conn, Out** output);
#define TEVRA_CALL_DECL_SPECIAL(name, In, Out)
#define TEVRA_CALL_DECL(shape, name, number, In, Out) TEVRA_CALL_DECL_##shape(name, In, Out)
TEVRA_CLIENT_CALL_LIST(TEVRA_CALL_DECL)
#undef TEVRA_CALL_DECL

/* ---- Members with work of their own ---- */

/* Upload and download (the put and get calls). */
TEVRA_EXPORT int rcDataObjPut(rcComm_t* conn, dataObjInp_t* dataObjInp, char* locFilePath);
TEVRA_EXPORT int rcDataObjGet(rcComm_t* conn, dataObjInp_t* dataObjInp, char* locFilePath);
TEVRA_EXPORT int _rcDataObjPut(rcComm_t* conn, dataObjInp_t* dataObjInp, bytesBuf_t* dataObjInpBBuf,
                               portalOprOut_t** portalOprOut);
TEVRA_EXPORT int _rcDataObjGet(rcComm_t* conn, dataObjInp_t* dataObjInp, portalOprOut_t** portalOprOut,
                               bytesBuf_t* dataObjOutBBuf);

/* Replicate, copy and move physically: the connection's transfer statistics
 * are zeroed first and hold the server's figures after a success. */
TEVRA_EXPORT int rcDataObjRepl(rcComm_t* conn, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int rcDataObjCopy(rcComm_t* conn, dataObjCopyInp_t* dataObjCopyInp);
TEVRA_EXPORT int rcDataObjPhymv(rcComm_t* conn, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int _rcDataObjRepl(rcComm_t* conn, dataObjInp_t* dataObjInp, transferStat_t** transferStat);
TEVRA_EXPORT int _rcDataObjCopy(rcComm_t* conn, dataObjCopyInp_t* dataObjCopyInp, transferStat_t** transferStat);
TEVRA_EXPORT int _rcDataObjPhymv(rcComm_t* conn, dataObjInp_t* dataObjInp, transferStat_t** transferStat);

/* Collection operations that report progress until their final status. */
TEVRA_EXPORT int rcCollRepl(rcComm_t* conn, collInp_t* collInp, int verbose);
TEVRA_EXPORT int rcRmColl(rcComm_t* conn, collInp_t* collInp, int verbose);
TEVRA_EXPORT int _rcCollRepl(rcComm_t* conn, collInp_t* collInp, collOprStat_t** collOprStat);
TEVRA_EXPORT int _rcRmColl(rcComm_t* conn, collInp_t* collInp, collOprStat_t** collOprStat);

/* Registration calls: only the record given is sent, never the rest of the
 * replica list it is linked into; the list is left as it was. */
TEVRA_EXPORT int rcRegDataObj(rcComm_t* conn, dataObjInfo_t* dataObjInfo, dataObjInfo_t** outDataObjInfo);
TEVRA_EXPORT int rcRegReplica(rcComm_t* conn, regReplica_t* regReplicaInp);
TEVRA_EXPORT int rcModDataObjMeta(rcComm_t* conn, modDataObjMeta_t* modDataObjMetaInp);

/* Tells the server the outcome of a client-side action. */
TEVRA_EXPORT int rcOprComplete(rcComm_t* conn, int retval);

/* Rule execution and synchronisation, which may ask the client to act. */
TEVRA_EXPORT int rcExecMyRule(rcComm_t* conn, execMyRuleInp_t* execMyRuleInp, msParamArray_t** outParamArray);
TEVRA_EXPORT int rcDataObjRsync(rcComm_t* conn, dataObjInp_t* dataObjInp);
TEVRA_EXPORT int _rcDataObjRsync(rcComm_t* conn, dataObjInp_t* dataObjInp, msParamArray_t** outParamArray);

/* Text calls: JSON in, JSON out. -130000 for a null text or output place.
 * Output texts are malloc'ed and belong to the caller. */
TEVRA_EXPORT int rc_get_file_descriptor_info(rcComm_t* conn, const char* json_input, char** json_output);
TEVRA_EXPORT int rc_data_object_modify_info(rcComm_t* conn, bytesBuf_t* input);
TEVRA_EXPORT int rc_atomic_apply_metadata_operations(rcComm_t* conn, const char* json_input, char** json_output);
TEVRA_EXPORT int rc_replica_open(rcComm_t* conn, dataObjInp_t* dataObjInp, char** json_output);
TEVRA_EXPORT int rc_replica_close(rcComm_t* conn, const char* json_input);
TEVRA_EXPORT int rc_atomic_apply_acl_operations(rcComm_t* conn, const char* json_input, char** json_output);
TEVRA_EXPORT int rc_data_object_finalize(rcComm_t* conn, const char* json_input, char** json_output);
TEVRA_EXPORT int rc_touch(rcComm_t* conn, const char* json_input);
TEVRA_EXPORT int rc_register_physical_path(rcComm_t* conn, dataObjInp_t* dataObjInp, char** json_output);

/* Debug printing of a generic query to standard output; returns 0. */
TEVRA_EXPORT int printGenQI(genQueryInp_t* genQueryInp);

TEVRA_END_C

#endif
