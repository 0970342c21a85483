/* Sizes of the fixed text buffers shared by the in-memory structures and the
 * packing instructions (the instruction texts name them: str x[NAME_LEN]).
 * Every size includes the terminating NUL. */
#ifndef TEVRA_LIMITS_H
#define TEVRA_LIMITS_H

#define NAME_LEN 64
#define MAX_NAME_LEN 1088
#define LONG_NAME_LEN 256
#define HUGE_NAME_LEN 4096
#define META_STR_LEN 2700
#define TIME_LEN 32
#define SHORT_STR_LEN 32
#define CHALLENGE_LEN 64
#define RESPONSE_LEN 16
#define MAX_PASSWORD_LEN 50
#define ERR_MSG_LEN 1024
#define HEADER_TYPE_LEN 128
#define MAX_NUM_OF_PARALLEL_STREAMS 64
#define SHARED_SECRET_LEN 64
#define CHKSUM_LEN NAME_LEN
/* Streams a large-file restart record describes ("FileRestartInfo_PI"). */
#define MAX_RESTART_SEGMENTS 64

/* Iteration counts of a password key (native login): tevrad stores none
 * outside this range, and the client derives no key outside it, so a server
 * that asks for fewer rounds learns nothing cheap to attack offline. */
#define MIN_PASSWORD_KEY_ITERATIONS 1000
#define MAX_PASSWORD_KEY_ITERATIONS 10000000

/* Largest packed message header a reader accepts, in bytes. */
#define MAX_MSG_HEADER_LEN 1088

#endif
