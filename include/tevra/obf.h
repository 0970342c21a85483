/* The scrambled password file and the shared-key text scramblers.
 *
 * The password file (".tevra/.tevraA" under HOME, or the environment's
 * "tevra_authentication_file") keeps the password scrambled with the user id
 * and the file's own modification time, so a copied or touched file no longer
 * reads back. The functions keep their state in process-wide variables and
 * static buffers: use them from one thread at a time.
 *
 * Every int function returns 0 or a negative code of error_codes.h
 * (-900000 .. -909000 for the password file). */
#ifndef TEVRA_OBF_H
#define TEVRA_OBF_H

#include <tevra/export.h>

TEVRA_BEGIN_C

/* Appended to a password stored as temporary (see obfTempOps). */
#define OBF_TEMPORARY_PW_MARKER "%TEMPORARY_PW%"

/* Hash types of the key scramblers. */
#define OBF_HASH_MD5 1
#define OBF_HASH_SHA1 2
#define OBF_HASH_DEFAULT 3

/* Reads and unscrambles the password file into pw (at least 50 bytes).
 * pw is empty on failure; a file that does not unscramble (copied, touched,
 * another user's) gives AUTH_FILE_NOT_ENCRYPTED. */
TEVRA_EXPORT int obfGetPw(char* pw);

/* Writes the password file. A null or empty password is read from standard
 * input (echoMode 1: terminal left alone; otherwise echo off while typing).
 * overwriteMode > 0 asks before replacing an existing file. reportMode != 0
 * prints the path written. Declining to overwrite returns 0. */
TEVRA_EXPORT int obfSavePw(int echoMode, int overwriteMode, int reportMode, const char* password);

/* Removes the password file; quiet 0 reports a missing file and asks first. */
TEVRA_EXPORT int obfRmPw(int quiet);

/* op 1: passwords written from now on are temporary. op 2: read the password
 * file and remove it when it holds a temporary password. */
TEVRA_EXPORT int obfTempOps(int op);

/* Debug output shows hash types, times and statuses only, never texts. */
TEVRA_EXPORT int obfSetDebug(int level);

TEVRA_EXPORT void obfSetDefaultHashType(int type);
TEVRA_EXPORT int obfGetDefaultHashType(void);

/* Raw digest of length bytes of in: SHA-1 (20 bytes) for type 2, or type 3
 * while the default is 2; MD5 (16 bytes) otherwise. out holds 20 bytes. */
TEVRA_EXPORT void obfMakeOneWayHash(int type, const unsigned char* in, int length, unsigned char* out);

/* 32 hexadecimal digits of the default-type digest of the text (at most 100
 * characters, zero-padded to 100 bytes). Static buffer: the next call
 * overwrites it. */
TEVRA_EXPORT char* obfGetMD5Hash(const char* text);

/* Shared-key scramblers. out must hold strlen(in) + 12 bytes (V2 decode: at
 * least 51 bytes as well). Characters outside the scrambling alphabet pass
 * through unchanged. */
TEVRA_EXPORT int obfEncodeByKey(const char* in, const char* key, char* out);
TEVRA_EXPORT int obfDecodeByKey(const char* in, const char* key, char* out);
TEVRA_EXPORT int obfEncodeByKeyV2(const char* in, const char* key, const char* key2, char* out);
/* Falls back to obfDecodeByKey(in, key, out) for a version 1 text. */
TEVRA_EXPORT int obfDecodeByKeyV2(const char* in, const char* key, const char* key2, char* out);

TEVRA_END_C

#endif
