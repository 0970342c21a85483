// The plain members of the client call family: each hands its API number and
// arguments to the request engine, generated from TEVRA_CLIENT_CALL_LIST.
#include <tevra/client_api.h>

// Each TEVRA_CALL_DEF_<shape> macro defines one call whose parameter list the shape fixes; In and
// Out are the input and output types, and shapes without one of them ignore it.
#define TEVRA_CALL_DEF_IN(name, number, In, Out)                                                              \
    int name(rcComm_t* conn, In* input) { return procApiRequest(conn, number, input, nullptr, nullptr, nullptr); }
// The caller's byte stream goes in procApiRequest's fourth argument, the request's input stream.
#define TEVRA_CALL_DEF_IN_BS(name, number, In, Out)                                                           \
    int name(rcComm_t* conn, In* input, bytesBuf_t* inputStream)                                              \
    {                                                                                                         \
        return procApiRequest(conn, number, input, inputStream, nullptr, nullptr);                            \
    }
// The output record comes back through the void** cast into *output; there are no streams in
// either direction.
#define TEVRA_CALL_DEF_IN_OUT(name, number, In, Out)                                                          \
    int name(rcComm_t* conn, In* input, Out** output)                                                         \
    {                                                                                                         \
        return procApiRequest(conn, number, input, nullptr, reinterpret_cast<void**>(output), nullptr);       \
    }
// The caller's buffer is procApiRequest's last argument and receives the reply's byte stream; no
// structured output is asked for.
#define TEVRA_CALL_DEF_IN_BSOUT(name, number, In, Out)                                                        \
    int name(rcComm_t* conn, In* input, bytesBuf_t* outputStream)                                             \
    {                                                                                                         \
        return procApiRequest(conn, number, input, nullptr, nullptr, outputStream);                           \
    }
// Combines an input stream with a structured output, as for a call that uploads data and gets a
// record back.
#define TEVRA_CALL_DEF_IN_BS_OUT(name, number, In, Out)                                                       \
    int name(rcComm_t* conn, In* input, bytesBuf_t* inputStream, Out** output)                                \
    {                                                                                                         \
        return procApiRequest(conn, number, input, inputStream, reinterpret_cast<void**>(output), nullptr);   \
    }
// No input structure is sent, only an output is requested.
#define TEVRA_CALL_DEF_OUT(name, number, In, Out)                                                             \
    int name(rcComm_t* conn, Out** output)                                                                    \
    {                                                                                                         \
        return procApiRequest(conn, number, nullptr, nullptr, reinterpret_cast<void**>(output), nullptr);     \
    }
// SPECIAL expands to nothing, so entries of that shape in the list define no function here.
#define TEVRA_CALL_DEF_SPECIAL(name, number, In, Out)
// Token pasting picks the macro by the shape argument: an entry whose shape is IN_OUT expands
// through TEVRA_CALL_DEF_IN_OUT.
#define TEVRA_CALL_DEF(shape, name, number, In, Out) TEVRA_CALL_DEF_##shape(name, number, In, Out)

extern "C" {
// The list is expanded inside extern "C", so every generated function gets C linkage.
TEVRA_CLIENT_CALL_LIST(TEVRA_CALL_DEF)
}
