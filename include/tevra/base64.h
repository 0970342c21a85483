/* Standard Base64 encoding (RFC 4648 alphabet, "=" padding). */
#ifndef TEVRA_BASE64_H
#define TEVRA_BASE64_H

#include <tevra/export.h>

TEVRA_BEGIN_C

/* Encodes inLength bytes of in into out, NUL-terminated. *outLength gives the
 * room in out on entry and the number of characters written (without the
 * NUL) on return. Returns 0, SYS_INTERNAL_NULL_INPUT_ERR for a null pointer,
 * or USER_STRLEN_TOOLONG when out is too small (out is then left empty). */
TEVRA_EXPORT int base64_encode(const unsigned char* in, unsigned long inLength,
                               unsigned char* out, unsigned long* outLength);

TEVRA_END_C

#endif
