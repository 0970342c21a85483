/* The two packing protocols a connection may speak for request and reply
 * bodies. Message headers are always packed as XML. */
#ifndef TEVRA_PROTOCOL_H
#define TEVRA_PROTOCOL_H

typedef enum TevraProtocol {
    NATIVE_PROT = 0,
    XML_PROT = 1
} TevraProtocol;

#endif
