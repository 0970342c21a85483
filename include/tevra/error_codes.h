/* The one table of error codes of the client library and the reference server.
 *
 * Codes are negative multiples of 1000; where an operating-system error is
 * involved the reported value is the base minus errno (see getErrno()).
 * Codes are never renumbered: add new ones, never change old ones.
 *
 * TEVRA_ERROR_CODE(NAME, VALUE) is expanded once into an enum (this header)
 * and once into the name table behind grixErrorName(). */
#ifndef TEVRA_ERROR_CODES_H
#define TEVRA_ERROR_CODES_H

/* Each X(NAME, VALUE) entry is expanded by whatever macro is passed as X, so this one list feeds
   both the enum below and the name table, and an entry added here appears in both. The values are
   written out, so entries need not be in numeric order (the CAT_ group is not), but a NAME given
   twice fails to compile in the enum. Bases being multiples of 1000 is what lets a reported
   -510002 split back into -510000 and errno 2; an errno of 1000 or more would cross into the next
   multiple of 1000. */
#define TEVRA_ERROR_CODE_LIST(X)                                   \
    X(SYS_SOCK_OPEN_ERR, -1000)                                    \
    X(SYS_SOCK_READ_ERR, -4000)                                    \
    X(SYS_HEADER_WRITE_LEN_ERR, -5000)                             \
    X(SYS_READ_MSG_BODY_INPUT_ERR, -11000)                         \
    X(SYS_UNMATCHED_API_NUM, -12000)                               \
    X(SYS_NO_API_PRIV, -13000)                                     \
    X(SYS_MALLOC_ERR, -16000)                                      \
    X(SYS_INTERNAL_NULL_INPUT_ERR, -24000)                         \
    X(SYS_COPY_LEN_ERR, -27000)                                    \
    X(SYS_INVALID_FILE_PATH, -31000)                               \
    X(SYS_INVALID_PORTAL_OPR, -33000)                              \
    X(SYS_NO_PATH_PERMISSION, -36000)                              \
    X(SYS_UNKNOWN_CLIENT_ACTION, -45000)                           \
    X(SYS_COPY_ALREADY_IN_RESC, -46000)                            \
    X(SYS_FORK_ERROR, -49000)                                      \
    X(SYS_PIPE_ERROR, -50000)                                      \
    X(SYS_NOT_SUPPORTED_RSYNC, -56000)                             \
    X(SYS_INVALID_RESC_INPUT, -65000)                              \
    X(SYS_UDP_CONNECT_ERR, -86000)                                 \
    X(SYS_UDP_TRANSFER_ERR, -89000)                                \
    X(SYS_READ_MSG_BODY_LEN_ERR, -91000)                           \
    X(SYS_SOCK_READ_TIMEDOUT, -115000)                             \
    X(SYS_SOCK_READ_ERR_WAIT, -116000)                             \
    X(SYS_USER_RETRIEVE_ERR, -122000)                              \
    X(SYS_INVALID_DATA_TYPE, -126000)                              \
    X(SYS_INVALID_INPUT_PARAM, -130000)                            \
    X(SYS_HEADER_READ_LEN_ERR, -154000)                            \
    X(SYS_THREAD_RESOURCE_ERR, -157000)                            \
    X(SYS_SOCK_WRITE_ERR, -161000)                                 \
    X(SYS_API_PROTOCOL_ERR, -170000)                               \
    X(SYS_CONNECTION_BROKEN, -171000)                              \
    X(SYS_NOT_ALLOWED, -180000)                                    \
    X(SYS_PACK_INSTRUCT_FORMAT_ERR, -190000)                       \
    X(SYS_UNPACK_DATA_ERR, -191000)                                \
    X(SYS_PACK_LIMIT_EXCEEDED, -192000)                            \
    X(SYS_PACK_UNKNOWN_INSTRUCTION, -193000)                       \
    X(SYS_CONNECT_ERR, -200000)                                    \
    X(SYS_SOCK_CONNECT_ERR, -201000)                               \
    X(SYS_STARTUP_REFUSED, -202000)                                \
    X(SYS_PLUGIN_LOAD_ERR, -210000)                                \
    X(SYS_PLUGIN_NOT_FOUND, -211000)                               \
    X(USER_CLIENT_CONNECTION_ERR, -305000)                         \
    X(USER_STRLEN_TOOLONG, -306000)                                \
    X(USER_API_INPUT_ERR, -307000)                                 \
    X(USER_FILE_DOES_NOT_EXIST, -310000)                           \
    X(USER_FILE_TOO_LARGE, -311000)                                \
    X(OVERWRITE_WITHOUT_FORCE_FLAG, -312000)                       \
    X(UNMATCHED_KEY_OR_INDEX, -313000)                             \
    X(USER_CHKSUM_MISMATCH, -314000)                               \
    X(BAD_KEYWORD_KW, -315000)                                     \
    X(USER__NULL_INPUT_ERR, -316000)                               \
    X(USER_INPUT_PATH_ERR, -317000)                                \
    X(USER_INPUT_OPTION_ERR, -318000)                              \
    X(USER_PARAM_LABEL_ERR, -322000)                               \
    X(USER_PARAM_TYPE_ERR, -323000)                                \
    X(SAME_SRC_DEST_PATHS_ERR, -339000)                            \
    X(RESTART_OPR_FAILED, -341000)                                 \
    X(BAD_EXEC_CMD_PATH, -343000)                                  \
    X(EXEC_CMD_OUTPUT_TOO_LARGE, -344000)                          \
    X(USER_PATH_EXCEEDS_MAX, -346000)                              \
    X(NO_VALUES_FOUND, -352000)                                    \
    X(NO_KEY_WD_IN_MS_INP_STR, -353000)                            \
    X(NO_LOCAL_FILE_RSYNC_IN_MSI, -357000)                         \
    X(OBJ_PATH_DOES_NOT_EXIST, -358000)                            \
    X(USER_INPUT_STRING_ERR, -360000)                              \
    X(USER_CHKSUM_NOT_VERIFIED, -364000)                           \
    X(UNIX_FILE_OPEN_ERR, -510000)                                 \
    X(UNIX_FILE_READ_ERR, -512000)                                 \
    X(UNIX_FILE_WRITE_ERR, -513000)                                \
    X(UNIX_FILE_STAT_ERR, -516000)                                 \
    X(UNIX_FILE_LSEEK_ERR, -518000)                                \
    X(UNIX_FILE_MKDIR_ERR, -520000)                                \
    X(CAT_NO_ROWS_FOUND, -808000)                                  \
    X(CAT_NAME_EXISTS_AS_COLLECTION, -809000)                      \
    X(CAT_UNKNOWN_COLLECTION, -814000)                             \
    X(CAT_INVALID_AUTHENTICATION, -826000)                         \
    X(CAT_NO_ACCESS_PERMISSION, -818000)                           \
    X(CAT_COLLECTION_NOT_EMPTY, -821000)                           \
    X(CAT_INVALID_USER, -827000)                                   \
    X(CAT_UNKNOWN_FILE, -817000)                                   \
    X(CAT_NOT_A_DATA_OBJECT, -828000)                              \
    X(CAT_INVALID_ARGUMENT, -829000)                               \
    X(CAT_SQL_ERR, -806000)                                        \
    X(CAT_NAME_EXISTS_AS_DATAOBJ, -834000)                         \
    X(CAT_NOT_A_SPECIAL_COLLECTION, -838000)                       \
    X(CAT_TICKET_INVALID, -890000)                                 \
    X(FILE_AUTH_ERROR, -900000)                                    \
    X(FILE_READ_ERROR, -901000)                                    \
    X(FILE_WRITE_ERROR, -902000)                                   \
    X(PASSWORD_EXCEEDS_MAX_SIZE, -903000)                          \
    X(ENVIRONMENT_VAR_HOME_NOT_DEFINED, -904000)                   \
    X(UNABLE_TO_STAT_FILE, -905000)                                \
    X(AUTH_FILE_NOT_ENCRYPTED, -906000)                            \
    X(AUTH_FILE_DOES_NOT_EXIST, -907000)                           \
    X(UNLINK_FAILED, -908000)                                      \
    X(NO_PASSWORD_ENTERED, -909000)                                \
    X(INVALID_OBJECT_TYPE, -1105000)                               \
    X(SYS_INVALID_SERVER_HOST, -1200000)                           \
    X(INVALID_LEXICAL_PATH_SEPARATOR, -1823000)                    \
    X(SSL_INIT_ERROR, -2102000)                                    \
    X(SSL_HANDSHAKE_ERROR, -2103000)                               \
    X(SSL_SHUTDOWN_ERROR, -2104000)                                \
    X(SSL_CERT_ERROR, -2105000)                                    \
    X(SYS_NULL_INPUT, -99999996)

/* Every value lies between -99999996 and -1000, well inside the range of int, so an enumerator
   fits the int status fields of the C records, such as rErrMsg_t.status, without truncation. */
enum tevra_error_code {
/* Each entry becomes "NAME = (VALUE),". The parentheses keep a negative literal as one operand.
   The comma after the last entry is accepted in an enum by C99 and C++11. */
#define TEVRA_ERROR_CODE_ENUM(name, value) name = (value),
    /* The helper is undefined right after this expansion, so its name is free to be defined again
       with another body for a later expansion of the same list. */
    TEVRA_ERROR_CODE_LIST(TEVRA_ERROR_CODE_ENUM)
#undef TEVRA_ERROR_CODE_ENUM
};

/* Status values that are not errors. */
#define SYS_SVR_TO_CLI_PUT_ACTION 99999990
/* These values are positive while every code in the list is negative, so a test of status < 0
   never takes them for failures. */
#define SYS_SVR_TO_CLI_GET_ACTION 99999991
/* Being plain macros rather than entries of the list, these values are not enumerators of
   tevra_error_code, and nothing built from TEVRA_ERROR_CODE_LIST knows them. */
#define SYS_RSYNC_TARGET_MODIFIED 99999992
#define SYS_SVR_TO_CLI_MSI_REQUEST 99999995
/* This has the same magnitude as SYS_NULL_INPUT (-99999996), and only the sign separates the two.
   A comparison must therefore use the signed status, never its absolute value. */
#define SYS_SVR_TO_CLI_COLL_STAT 99999996
#define SYS_CLI_TO_SVR_COLL_STAT_REPLY 99999997

/* Status of an error-stack record that carries plain output, not an error. */
#define STDOUT_STATUS 1000000

#endif
