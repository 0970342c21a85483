/* The example API served by the "hello" API plug-in: number 1300. The
 * server echoes _this and _that and answers _other = _this / 4.0.
 *
 * _other is a real floating-point field. The packing engine's "double"
 * moves 8 bytes as a 64-bit integer without interpreting them, so the
 * field's bit pattern travels unchanged in both protocols (in XML as the
 * decimal text of that integer); both sides read it back as a double. */
#ifndef TEVRA_PLUGINS_HELLO_API_H
#define TEVRA_PLUGINS_HELLO_API_H

#include <tevra/limits.h>

#define HELLO_API_NUMBER 1300
#define HELLO_INP_PI "HelloInp_PI"
#define HELLO_OUT_PI "HelloOut_PI"
#define HELLO_INP_PI_TEXT "int _this; str _that[NAME_LEN];"
#define HELLO_OUT_PI_TEXT "int _this; str _that[NAME_LEN]; double _other;"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HelloInp {
    int _this;
    char _that[NAME_LEN];
} helloInp_t;

typedef struct HelloOut {
    int _this;
    char _that[NAME_LEN];
    double _other; /* 8-byte aligned, after _that */
} helloOut_t;

#ifdef __cplusplus
}
#endif

#endif
