/* The packing engine: packs in-memory structures into a protocol's wire form
 * and back, driven by instruction texts ("int a; str b[NAME_LEN]; ...").
 * docs/protocol.md describes the instruction forms and both packed forms. */
#ifndef TEVRA_PACK_H
#define TEVRA_PACK_H

#include <tevra/bytes_buf.h>
#include <tevra/export.h>
#include <tevra/protocol.h>

TEVRA_BEGIN_C

/* One record of an instruction array; arrays end with the record named
 * PACK_TABLE_END_PI whose text is null. */
typedef struct PackInstruction {
    const char* name;
    const char* packInstruct;
    void (*clearInStruct)(void*);
} packInstruct_t;

#define PACK_TABLE_END_PI "PACK_TABLE_END_PI"

/* The generic instruction table (message header, error stack, key-value
 * lists, byte buffers, generic queries, ...). */
TEVRA_EXPORT extern const packInstruct_t GrixPackTable[];

/* Packs inStruct by the instruction named packInstName, looked up first in
 * myPackTable, then in the process's API pack table. On success *packedResult
 * is a new buffer (free with freeBBuf) and the result is 0; negative on
 * failure. packFlag is reserved (callers pass 0); peerVersion may be null. */
TEVRA_EXPORT int pack_struct(const void* inStruct, bytesBuf_t** packedResult, const char* packInstName,
                             const packInstruct_t* myPackTable, int packFlag, TevraProtocol protocol,
                             const char* peerVersion);

/* Unpacks packed (its len bytes) into a newly allocated structure *outStruct,
 * which the caller frees with freePackedStruct() (or by hand, field by
 * field). Returns 0 or a negative code; on failure nothing is left
 * allocated and *outStruct is null. */
TEVRA_EXPORT int unpack_struct(const bytesBuf_t* packed, void** outStruct, const char* packInstName,
                               const packInstruct_t* myPackTable, TevraProtocol protocol, const char* peerVersion);

/* Frees a structure made by unpack_struct and everything it points to. */
TEVRA_EXPORT void freePackedStruct(void* unpacked, const char* packInstName, const packInstruct_t* myPackTable);

/* Clean-up function of the API pack table's records: does nothing. */
TEVRA_EXPORT void clearInStruct_noop(void* inStruct);

TEVRA_END_C

#endif
