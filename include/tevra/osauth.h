/* OS authentication: a login as the operating-system account that runs the
 * client, proved by the helper program makeosauth with a key both sides hold.
 *
 * The authenticator is MD5(user name, uid as a 4-byte host-order int, the
 * 64-byte challenge, the key); the response is MD5 of the challenge, the
 * authenticator and 34 zero bytes, with every 0 byte of the digest made 1.
 * The key file is $tevraOsAuthKeyfile, else etc/tevra/tevra.key under the
 * installation root; the helper is var/lib/tevra/clients/bin/makeosauth there.
 *
 * Codes: -316000 null argument, -318000 authenticator buffer under 16
 * bytes, -16000 out of memory, -900000 key file cannot be opened, -901000
 * key file unreadable (or too large), -518000 seek failed, -122000 no such
 * user, -826000 response does not match, -50000 - errno pipe trouble,
 * -49000 helper not started, -344000 helper failed, was killed or answered
 * under 16 bytes, -343000 answer larger than the caller's buffer. */
#ifndef TEVRA_OSAUTH_H
#define TEVRA_OSAUTH_H

#include <tevra/export.h>

TEVRA_BEGIN_C

#define OSAUTH_CHALLENGE_LEN 64
#define OSAUTH_AUTHENTICATOR_LEN 16
#define OSAUTH_RESPONSE_LEN 16
#define OSAUTH_ANSWER_MAX 128

TEVRA_EXPORT int osauthGetAuth(char* challenge, char* username, char* authenticator, int bufferLength);
TEVRA_EXPORT int osauthGetKey(char** key, int* keyLength);
TEVRA_EXPORT int osauthGenerateAuthenticator(char* username, int uid, char* challenge, char* key, int keyLength,
                                             char* authenticator, int authenticatorLength);
TEVRA_EXPORT int osauthVerifyResponse(char* challenge, char* username, char* response);
TEVRA_EXPORT int osauthGetUid(char* username);
TEVRA_EXPORT int osauthGetUsername(char* username, int bufferLength);

/* The pieces both sides and the helper share. osauthReadKeyFile reads path
 * (at most INT_MAX bytes) into a buffer the caller frees; osauthResponse
 * makes the 16-byte response from a challenge and an authenticator;
 * osauthVerifyWithKey checks a response with a key already read. */
TEVRA_EXPORT int osauthReadKeyFile(const char* path, char** key, int* keyLength);
TEVRA_EXPORT void osauthResponse(const char* challenge, const char* authenticator, char* response);
TEVRA_EXPORT int osauthVerifyWithKey(const char* challenge, const char* username, const char* response,
                                     const char* key, int keyLength);
/* osauthReadPrivateKey reads a key fit to protect logins, as tevrad and
 * makeosauth take it: a regular file that neither group nor others may read
 * or write, of at least OSAUTH_MIN_KEY_LEN bytes. 0, or a negative code
 * (-900000 for a file refused as it stands) with *why (when why is not null)
 * a static text that says what is wrong, to follow the file's name. */
#define OSAUTH_MIN_KEY_LEN 32
#define OSAUTH_MIN_KEY_LEN_TEXT "32"
TEVRA_EXPORT int osauthReadPrivateKey(const char* path, char** key, int* keyLength, const char** why);
/* The key file's path and the helper's (into buffers of bufferLength). */
TEVRA_EXPORT int osauthKeyFilePath(char* path, int bufferLength);
TEVRA_EXPORT int osauthHelperPath(char* path, int bufferLength);

TEVRA_END_C

#endif
