/* The header that frames every message on a connection. */
#ifndef TEVRA_MSG_HEADER_H
#define TEVRA_MSG_HEADER_H

#include <tevra/limits.h>

#define GRIX_API_REQ_T "GRIX_API_REQ"
#define GRIX_API_REPLY_T "GRIX_API_REPLY"
#define GRIX_CONNECT_T "GRIX_CONNECT"
#define GRIX_VERSION_T "GRIX_VERSION"
#define GRIX_DISCONNECT_T "GRIX_DISCONNECT"
#define GRIX_CS_NEG_T "GRIX_CS_NEG_T"

typedef struct MsgHeader {
    char type[HEADER_TYPE_LEN];
    int msgLen; /* structLength */
    int errorLen;
    int bsLen; /* streamLength */
    int intInfo;
} msgHeader_t;
typedef msgHeader_t msgHeader;

#endif
