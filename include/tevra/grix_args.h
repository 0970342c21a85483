/* The options record of the command programs, filled by parseCmdLineOpt.
 *
 * Each option has a flag (1 when given, else 0) and, where it takes a value,
 * a value field. Text values point into the argv given to parseCmdLineOpt
 * and live as long as it does; integer values are parsed in full (a value
 * that is not a whole number is a bad option).
 *
 * Option letters: the meaning of a letter is the same in every program. A
 * letter takes a value when the program's option letters give it one
 * (getopt's "x:"); without one only the flag is set.
 *
 *   -a all
 *   -b bulk             -c create        -C collectionMode
 *   -D dataType         -f force         -G rescGroup
 *   -h help             -I redirectConnection
 *   -k regChksumFlag    -K verifyChksumFlag
 *   -l longListing      -L veryLongListing
 *   -m mount (mountKind)                 -M admin
 *   -n replNum          -N count (countValue)
 *   -p physicalPath     -Q rbudp         -r recursive
 *   -R resource         -s sizeOnly (sizeBytes)
 *   -S sourceResource   -t ticket        -T reconnect
 *   -u user             -U unregister    -v verbose
 *   -V veryVerbose      -x extract       -X restart
 *   -z zone             -Z reconnect
 *
 * Long options, accepted when includeLong is non-zero:
 *   --acl TEXT, --add, --age MINUTES, --backup, --bulk, --dryrun, --empty,
 *   --exclude-from FILE, --help, --kv_pass TEXT, --lfrestart FILE, --link,
 *   --metadata TEXT, --orphan, --purgec, --repl, --retries COUNT, --rlock,
 *   --verify, --version, --wlock.
 */
#ifndef TEVRA_GRIX_ARGS_H
#define TEVRA_GRIX_ARGS_H

#include <stdint.h>

#include <tevra/export.h>

TEVRA_BEGIN_C

typedef struct GrixArguments {
    int add;                    /* --add: add files to an existing bundle */
    int admin;                  /* -M */
    int age;                    /* --age */
    int ageMinutes;
    int all;                    /* -a */
    int backupMode;             /* --backup */
    int bulk;                   /* -b, --bulk */
    int collectionMode;         /* -C */
    int count;                  /* -N */
    int countValue;
    int create;                 /* -c */
    int dataType;               /* -D */
    char* dataTypeName;
    int dryrun;                 /* --dryrun */
    int emptyBundleOnly;        /* --empty */
    int excludeFile;            /* --exclude-from */
    char* excludeFileString;
    int extract;                /* -x */
    int force;                  /* -f */
    int help;                   /* -h, --help */
    int largeFileRestart;       /* --lfrestart */
    char* largeFileRestartPath;
    int link;                   /* --link: do not follow symbolic links */
    int longListing;            /* -l */
    int veryLongListing;        /* -L */
    int metadata;               /* --metadata */
    char* metadataText;
    int acl;                    /* --acl */
    char* aclText;
    int mount;                  /* -m */
    char* mountKind;
    int orphanTrash;            /* --orphan */
    int passthrough;            /* --kv_pass */
    char* passthroughText;
    int physicalPath;           /* -p */
    char* physicalPathString;
    int purgeCache;             /* --purgec */
    int rbudp;                  /* -Q */
    int reconnect;              /* -T, -Z */
    int recursive;              /* -r */
    int redirectConnection;     /* -I */
    int regChksumFlag;          /* -k */
    int regRepl;                /* --repl */
    int replNum;                /* -n */
    char* replicaNumber;
    int rescGroup;              /* -G */
    char* rescGroupString;
    int resource;               /* -R */
    char* resourceString;
    int restart;                /* -X */
    char* restartPath;
    int retry;                  /* --retries */
    int retryCount;
    int rlock;                  /* --rlock */
    int wlock;                  /* --wlock */
    int sizeOnly;               /* -s */
    int64_t sizeBytes;
    int sourceResource;         /* -S */
    char* sourceResourceName;
    int ticket;                 /* -t */
    char* ticketString;
    int unregister;             /* -U */
    int user;                   /* -u */
    char* userValue;
    int verbose;                /* -v */
    int veryVerbose;            /* -V */
    int verifyChksumFlag;       /* -K, --verify */
    int zone;                   /* -z */
    char* zoneValue;
    int version;                /* --version */
} grixArguments_t;

/* Fills args (zeroed first) from the options of argv. optionLetters are
 * getopt's letters ("hMrvVn:N:S:Z"); with includeLong non-zero the long
 * options above are accepted too. Returns 0, or USER_INPUT_OPTION_ERR for an
 * unknown option, a missing value or a malformed number (the message goes to
 * standard error as "PROG: unknown option -Y", PROG without its
 * directory), or USER__NULL_INPUT_ERR for null inputs. The index of the
 * first operand is left in optind; options may follow operands. Each call
 * starts a fresh scan, so it may be called more than once per process. */
TEVRA_EXPORT int parseCmdLineOpt(int argc, char** argv, const char* optionLetters, int includeLong,
                                 struct GrixArguments* args);

/* As parseCmdLineOpt, for a program that takes only some long options:
 * --help, --version and those named in longOptions, blank-separated names
 * without their dashes ("age dryrun"; null or "" for none). Any other long
 * option is unknown ("PROG: unknown option --dryrun", USER_INPUT_OPTION_ERR).
 * A name the parser does not know gives SYS_INVALID_INPUT_PARAM. */
TEVRA_EXPORT int parseCmdLineOptFor(int argc, char** argv, const char* optionLetters, const char* longOptions,
                                    struct GrixArguments* args);

TEVRA_END_C

#endif
