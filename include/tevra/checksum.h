/* Checksums of local files, in the text form of their scheme ("md5",
 * "sha1", "sha256", "sha512", "adler32"). The file is streamed in large
 * chunks; it is never loaded whole. */
#ifndef TEVRA_CHECKSUM_H
#define TEVRA_CHECKSUM_H

#include <tevra/export.h>
#include <tevra/key_value.h>
#include <tevra/limits.h>

TEVRA_BEGIN_C

/* Computes the checksum of the file at path in scheme into out, which holds
 * at least NAME_LEN bytes. A null or empty scheme means the environment's
 * default hash scheme ("sha256" unless configured). Returns 0, or a negative
 * code: UNIX_FILE_OPEN_ERR - errno or UNIX_FILE_READ_ERR - errno for a file
 * that cannot be read, SYS_INVALID_INPUT_PARAM for an unknown scheme,
 * USER_STRLEN_TOOLONG when the text does not fit NAME_LEN bytes (sha512). */
TEVRA_EXPORT int chksumLocFile(const char* path, char* out, const char* scheme);

/* Computes the file's checksum in the scheme of checksum and compares.
 * Returns 0 on a match, USER_CHKSUM_MISMATCH on a mismatch, another negative
 * code on failure. out, when not null, receives the computed text (NAME_LEN
 * bytes). */
TEVRA_EXPORT int verifyChksumLocFile(const char* path, const char* checksum, char* out);

/* As chksumLocFile, then stores the text under keyword in condInput. */
TEVRA_EXPORT int rcChksumLocFile(const char* path, const char* keyword,
                                 keyValPair_t* condInput, const char* scheme);

TEVRA_END_C

#ifdef __cplusplus
#include <string>
namespace tevra {
/* The streaming core of the functions above, without the NAME_LEN limit:
 * sets out to the checksum of the file at path in scheme (must be a known
 * scheme name). Returns 0 or the same negative codes. */
TEVRA_EXPORT int checksum_local_file(const char* path, const std::string& scheme, std::string& out);
} // namespace tevra
#endif

#endif
