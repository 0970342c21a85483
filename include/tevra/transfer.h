/* Moving file contents: in the request itself, over parallel portal streams,
 * over the request connection, and the large-file restart record.
 *
 * Every function returns an int status: 0 or a positive value on success, a
 * negative error code on failure. rcDataObjPut, rcDataObjGet and their bare
 * exchanges are declared with the other client calls in client_api.h. */
#ifndef TEVRA_TRANSFER_H
#define TEVRA_TRANSFER_H

#include <stdint.h>

#include <tevra/api_structs.h>
#include <tevra/export.h>
#include <tevra/limits.h>
#include <tevra/rc_comm.h>
#include <tevra/udp_blast.h>

TEVRA_BEGIN_C

/* Operations of a transfer header and of DataObjInp.oprType. */
#define DONE_OPR 9999
#define PUT_OPR 1
#define GET_OPR 2

/* One transfer header: 24 bytes on the wire, every field in network byte
 * order, no padding. operation DONE_OPR ends the stream; any other value
 * names the range [offset, offset + length) of plain bytes. */
typedef struct PortalTransferHeader {
    int oprType;
    int flags;
    int64_t offset;
    int64_t length;
} portalTranHeader_t;

#define PORTAL_TRAN_HEADER_LEN 24

struct portal_transfer_context; /* shared counters and their lock */

/* One stream of a parallel transfer; the caller owns an array of them. */
typedef struct RcPortalTransferInp {
    rcComm_t* conn;
    int destFd; /* put: the stream socket; get: the local file */
    int srcFd;  /* put: the local file; get: the stream socket */
    int threadNum;
    int status;
    int64_t bytesWritten; /* sum of the lengths of the headers served */
    unsigned char shared_secret[SHARED_SECRET_LEN];
    /* Set by putFileToPortal/getFileFromPortal; null for a lone worker. */
    struct portal_transfer_context* context;
} rcPortalTransferInp_t;
typedef rcPortalTransferInp_t RcPortalTransferInp;

/* ---- Put and get helpers ---- */

/* Loads dataSize bytes of the file into a new buffer (at most the
 * single-buffer limit); the number of bytes read or a negative code. */
TEVRA_EXPORT int fillBBufWithFile(rcComm_t* conn, bytesBuf_t* myBBuf, char* locFilePath, int64_t dataSize);
/* Writes a received buffer to the file, or to standard output for "-". */
TEVRA_EXPORT int getIncludeFile(rcComm_t* conn, bytesBuf_t* dataObjOutBBuf, char* locFilePath);

/* ---- Parallel portal streams ---- */

TEVRA_EXPORT int sendTranHeader(int sock, int oprType, int flags, int64_t offset, int64_t length);
/* Reads one header into out, in host order. Fails with SYS_COPY_LEN_ERR when
 * the header names a negative offset or length. */
TEVRA_EXPORT int rcvTranHeader(int sock, portalTranHeader_t* out);

TEVRA_EXPORT int putFileToPortal(rcComm_t* conn, portalOprOut_t* portalOprOut, char* locFilePath, char* objPath,
                                 int64_t dataSize);
TEVRA_EXPORT int getFileFromPortal(rcComm_t* conn, portalOprOut_t* portalOprOut, char* locFilePath, char* objPath,
                                   int64_t dataSize);
TEVRA_EXPORT int fillRcPortalTransferInp(rcComm_t* conn, rcPortalTransferInp_t* myInput, int firstFd, int secondFd,
                                         int streamNum);
/* Worker loops of one stream; the status is left in the record, and the
 * stream's two descriptors are closed when the loop ends. */
TEVRA_EXPORT void rcPartialDataPut(rcPortalTransferInp_t* myInput);
TEVRA_EXPORT void rcPartialDataGet(rcPortalTransferInp_t* myInput);

/* ---- Over the request connection ---- */

TEVRA_EXPORT int putFile(rcComm_t* conn, int l1descInx, char* locFilePath, char* objPath, int64_t dataSize);
TEVRA_EXPORT int getFile(rcComm_t* conn, int l1descInx, char* locFilePath, char* objPath, int64_t dataSize);
TEVRA_EXPORT int catDataObj(rcComm_t* conn, char* objPath);

/* ---- Large-file restart ---- */

/* Prepares conn's restart info for a transfer; always 0. */
TEVRA_EXPORT int initFileRestart(rcComm_t* conn, char* locFilePath, char* objPath, int64_t dataSize, int numThr);
/* Packs info and writes it as the whole file; the bytes written. */
TEVRA_EXPORT int writeLfRestartFile(char* infoFile, FileRestartInfo* info);
/* Reads a restart file into a new record (free with free()). Refuses a
 * record whose segment count is outside 1..64 or whose segments lie outside
 * the file with SYS_INVALID_INPUT_PARAM. */
TEVRA_EXPORT int readLfRestartFile(char* infoFile, FileRestartInfo** info);
/* Removes the restart file and zeroes the restart info; 0. */
TEVRA_EXPORT int clearLfRestartFile(FileRestart* fileRestart);
/* Resume an interrupted upload or download: move only the gaps. 0 when every
 * gap moved and the server accepted the object at close; otherwise the first
 * failure (a refused close included), and the caller keeps its restart file. */
TEVRA_EXPORT int lfRestartPutWithInfo(rcComm_t* conn, FileRestartInfo* info);
TEVRA_EXPORT int lfRestartGetWithInfo(rcComm_t* conn, FileRestartInfo* info);
TEVRA_EXPORT int putSeg(rcComm_t* conn, int64_t toPut, int localFd, openedDataObjInp_t* dataObjWriteInp,
                        bytesBuf_t* dataObjWriteInpBBuf, int bufLen, int* writtenSinceUpdated, FileRestartInfo* info,
                        int64_t* dataSegLen);
TEVRA_EXPORT int getSeg(rcComm_t* conn, int64_t toGet, int localFd, openedDataObjInp_t* dataObjReadInp,
                        bytesBuf_t* dataObjReadInpBBuf, int bufLen, int* writtenSinceUpdated, FileRestartInfo* info,
                        int64_t* dataSegLen);

TEVRA_END_C

#endif
