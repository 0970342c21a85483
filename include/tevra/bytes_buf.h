/* A byte buffer: a 32-bit length and a pointer to malloc'ed storage. */
#ifndef TEVRA_BYTES_BUF_H
#define TEVRA_BYTES_BUF_H

#include <tevra/export.h>

TEVRA_BEGIN_C

typedef struct BytesBuf {
    int len;
    void* buf;
} bytesBuf_t;
typedef bytesBuf_t BytesBuf;

/* Frees the storage and zeroes length and pointer. Accepts null. */
TEVRA_EXPORT int clearBBuf(bytesBuf_t* bbuf);
/* Frees the storage and the record itself (records made by the packing
 * engine). Accepts null. */
TEVRA_EXPORT int freeBBuf(bytesBuf_t* bbuf);

TEVRA_END_C

#endif
