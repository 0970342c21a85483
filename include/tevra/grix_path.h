/* Command-line paths: logical paths made absolute and cleaned, local paths
 * examined on the local file system, and the parsed command line that holds
 * the sources, the destination and one target per source.
 *
 * Every function returns 0 or a positive value on success and a negative
 * error code on failure: USER__NULL_INPUT_ERR (-316000) for a null input,
 * USER_INPUT_PATH_ERR (-317000) for a path that cannot be resolved or a local
 * path of a kind no command handles, USER_PATH_EXCEEDS_MAX (-346000) for a
 * path that does not fit its MAX_NAME_LEN buffer, SYS_NO_PATH_PERMISSION
 * (-36000) when a local path cannot be looked up. A path never is cut to fit
 * silently. */
#ifndef TEVRA_GRIX_PATH_H
#define TEVRA_GRIX_PATH_H

#include <stdint.h>

#include <tevra/export.h>
#include <tevra/grix_env.h>
#include <tevra/limits.h>

TEVRA_BEGIN_C

/* The kind of a path. Values above OBJ_COLLECTION are local kinds. */
typedef enum ObjType {
    OBJ_UNKNOWN = 0,       /* logical path not looked up yet */
    OBJ_DATA = 1,          /* data object */
    OBJ_COLLECTION = 2,    /* collection */
    OBJ_LOCAL_UNKNOWN = 3, /* local path that does not exist */
    OBJ_LOCAL_FILE = 4,    /* local regular file */
    OBJ_LOCAL_DIR = 5,     /* local directory */
    OBJ_NO_INPUT = 6       /* the command takes no destination */
} objType_t;

/* Whether a path was found where it was looked for. */
typedef enum ObjStat {
    STATE_UNKNOWN = 0,
    STATE_MISSING = 1,
    STATE_PRESENT = 2
} objStat_t;

struct GrixObjStat;

typedef struct GrixPath {
    objType_t objType;
    objStat_t objStatus;
    int64_t objSize;                /* local files; data objects once looked up */
    unsigned int fileMode;          /* permission bits, where a utility needs them */
    char inPath[MAX_NAME_LEN];      /* as given */
    char resolvedPath[MAX_NAME_LEN];/* absolute and cleaned, or the local path */
    char dataObjId[NAME_LEN];
    char checksum[NAME_LEN];
    struct GrixObjStat* statResult; /* owned: the last catalog look-up, or null */
} grixPath_t;
typedef grixPath_t GrixPath;

typedef struct GrixPathInp {
    int srcCount;
    grixPath_t* srcPath;   /* srcCount sources */
    grixPath_t* destPath;  /* the destination, or null when the command takes none */
    grixPath_t* targPath;  /* one target per source, filled by resolveGrixTarget */
    int targetsResolved;   /* 1 once the targets are resolved */
} grixPathInp_t;
typedef grixPathInp_t GrixPathInp;

/* Bit 0 of parseCmdLinePath's flag: no operand means the source ".". */
#define ALLOW_NO_SRC_FLAG 0x1

/* Resolves grixPath->inPath into grixPath->resolvedPath against the home and
 * the working collection of env; sets objType to OBJ_COLLECTION when the
 * form of the path shows a collection. */
TEVRA_EXPORT int parseGrixPath(grixPath_t* grixPath, grixEnv* env);
/* The same for a bare text; outPath receives MAX_NAME_LEN bytes at most. */
TEVRA_EXPORT int parseGrixPathStr(const char* inPath, grixEnv* env, char* outPath);
/* resolvedPath = inPath (or "." when empty), then getFileType. */
TEVRA_EXPORT int parseLocalPath(grixPath_t* grixPath);
/* Looks resolvedPath up locally. Missing: OBJ_LOCAL_UNKNOWN, STATE_MISSING,
 * returns 1. A regular file or directory: its kind (and a file's size),
 * STATE_PRESENT, returns the kind. Anything else (a FIFO, a device, a
 * socket): USER_INPUT_PATH_ERR, the record unchanged. */
TEVRA_EXPORT int getFileType(grixPath_t* grixPath);
/* Appends a source, trailing "/" removed (never the first character). */
TEVRA_EXPORT int addSrcInPath(grixPathInp_t* grixPathInp, const char* inPath);
/* Builds the whole record from argv[optind..argc). With a destination kind
 * other than OBJ_NO_INPUT and two operands or more, the last is the
 * destination. A kind above OBJ_COLLECTION parses locally. */
TEVRA_EXPORT int parseCmdLinePath(int argc, char** argv, int optInd, grixEnv* env, int srcFileType,
                                  int destFileType, int flag, grixPathInp_t* grixPathInp);
/* Frees what the record holds (both arrays, the destination, every stat
 * result) and zeroes it. */
TEVRA_EXPORT int clearGrixPathInp(grixPathInp_t* grixPathInp);
/* Frees the stat result and zeroes the record; does nothing without one. */
TEVRA_EXPORT int clearGrixPath(grixPath_t* grixPath);

/* A new copy (free with free()) with every form feed written as "\f". */
TEVRA_EXPORT char* escape_path(const char* path);
/* The last element of path into lastElement (MAX_NAME_LEN bytes): a path
 * ending in "/" gives the path without that character; "." and ".." give
 * an empty text. Returns 0. */
TEVRA_EXPORT int getLastPathElement(const char* path, char* lastElement);
TEVRA_EXPORT int has_trailing_path_separator(const char* path);
/* In place: a path ending in separators loses them (a lone "/" stays). */
TEVRA_EXPORT void remove_trailing_path_separators(char* path);
/* 1 when prefix names a collection strictly above path, compared element
 * by element (trailing separators of either do not count), else 0. */
TEVRA_EXPORT int has_prefix(const char* path, const char* prefix);

TEVRA_END_C

#endif
