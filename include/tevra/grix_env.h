/* The flat environment record: the user's client settings, read from the
 * JSON environment file and session file (keywords "tevra_host", ...), with
 * environment variables named after the keywords taking precedence
 * (TEVRA_HOST, ...), and documented defaults for what neither gives. */
#ifndef TEVRA_GRIX_ENV_H
#define TEVRA_GRIX_ENV_H

#include <tevra/export.h>
#include <tevra/limits.h>

TEVRA_BEGIN_C

typedef struct GrixEnvironment {
    char grixUserName[NAME_LEN];              /* tevra_user_name */
    char grixHost[NAME_LEN];                  /* tevra_host */
    int grixPort;                             /* tevra_port (default 1247) */
    char xmsgHost[NAME_LEN];                  /* xmsg_host */
    int xmsgPort;                             /* xmsg_port */
    char grixHome[MAX_NAME_LEN];              /* tevra_home (default /zone/home/user) */
    char grixCwd[MAX_NAME_LEN];               /* tevra_cwd (default: the home) */
    char grixAuthScheme[NAME_LEN];            /* tevra_authentication_scheme (default "native") */
    char grixDefResource[NAME_LEN];           /* tevra_default_resource */
    char grixZone[NAME_LEN];                  /* tevra_zone_name */
    int grixLogLevel;                         /* tevra_log_level (0: unset) */
    char grixAuthFile[MAX_NAME_LEN];          /* tevra_authentication_file */
    char grixDebug[NAME_LEN];                 /* tevra_debug */
    char grixClientServerPolicy[NAME_LEN];    /* tevra_client_server_policy (default CS_NEG_REFUSE) */
    char grixClientServerNegotiation[NAME_LEN]; /* tevra_client_server_negotiation (default "request_server_negotiation") */
    int grixEncryptionKeySize;                /* tevra_encryption_key_size (default 32) */
    int grixEncryptionSaltSize;               /* tevra_encryption_salt_size (default 8) */
    int grixEncryptionNumHashRounds;          /* tevra_encryption_num_hash_rounds (default 16) */
    char grixEncryptionAlgorithm[NAME_LEN];   /* tevra_encryption_algorithm (default "AES-256-CBC") */
    char grixDefaultHashScheme[NAME_LEN];     /* tevra_default_hash_scheme (default "sha256") */
    char grixMatchHashPolicy[NAME_LEN];       /* tevra_match_hash_policy (default "compatible") */
    char grixEnvFile[MAX_NAME_LEN];           /* tevra_environment_file (where it was found) */
    char grixSessionEnvFile[MAX_NAME_LEN];    /* tevra_session_environment_file */
    int grixMaxSizeForSingleBuffer;           /* tevra_maximum_size_for_single_buffer_in_megabytes (default 32) */
    int grixDefaultNumberTransferThreads;     /* tevra_default_number_of_transfer_threads (default 4) */
    int grixMaximumNumberTransferThreads;     /* tevra_maximum_number_of_transfer_threads (default 64) */
    int grixTransBufferSizeForParaTrans;      /* tevra_transfer_buffer_size_for_parallel_transfer_in_megabytes (default 4) */
    int grixConnectionPoolRefreshTime;        /* tevra_connection_pool_refresh_time_in_seconds (default 300) */
    char grixSSLCACertificatePath[MAX_NAME_LEN]; /* tevra_ssl_ca_certificate_path */
    char grixSSLCACertificateFile[MAX_NAME_LEN]; /* tevra_ssl_ca_certificate_file */
    char grixSSLVerifyServer[MAX_NAME_LEN];   /* tevra_ssl_verify_server (default "hostname") */
    char grixSSLCertificateChainFile[MAX_NAME_LEN]; /* tevra_ssl_certificate_chain_file */
    char grixSSLCertificateKeyFile[MAX_NAME_LEN];   /* tevra_ssl_certificate_key_file */
    char grixSSLDHParamsFile[MAX_NAME_LEN];   /* tevra_ssl_dh_params_file */
    int grixServerControlPlanePort;           /* tevra_server_control_plane_port */
    char grixServerControlPlaneKey[MAX_NAME_LEN]; /* tevra_server_control_plane_key */
    int grixServerControlPlaneEncryptionNumHashRounds;
    char grixServerControlPlaneEncryptionAlgorithm[NAME_LEN];
    char grixGsiServerDn[MAX_NAME_LEN];       /* tevra_gsi_server_dn */
    char grixPluginsHome[MAX_NAME_LEN];       /* tevra_plugins_home (default: the installation's plug-in directory) */
} grixEnv;

/* Fills env; 0 or a negative code. Reads the environment properties once per
 * process, then the environment variables on every call. A missing
 * environment file is not an error: the fields then come from the variables
 * and the defaults. A number that does not parse or a text too long for its
 * field gives a negative code (the other fields are still filled). */
TEVRA_EXPORT int getGrixEnv(grixEnv* env);
/* The same without getGrixEnv's own note that no environment file was
 * loaded. */
TEVRA_EXPORT int _getGrixEnv(grixEnv* env);
/* The authentication file name from the environment, or null when unset. */
TEVRA_EXPORT char* getGrixEnvAuthFileName(void);

TEVRA_END_C

#endif
