/* Local directories for the command utilities: making and removing them
 * along a path, file modes, counting files, and name patterns that leave
 * paths out of an operation.
 *
 * Every function returns 0 or a positive value on success and a negative
 * code on failure. */
#ifndef TEVRA_LOCAL_DIR_H
#define TEVRA_LOCAL_DIR_H

#include <sys/types.h>

#include <tevra/export.h>

TEVRA_BEGIN_C

/* Makes destDir and every missing directory between it and startDir with
 * mode; UNIX_FILE_MKDIR_ERR - errno on a failure. */
TEVRA_EXPORT int mkdirR(const char* startDir, const char* destDir, int mode);
/* Makes the directory that holds filePath, and its parents (mode 0750). */
TEVRA_EXPORT int mkdirForFilePath(const char* filePath);
/* Removes the directories from destDir up to, not including, startDir,
 * ignoring failures; 0. */
TEVRA_EXPORT int rmdirR(const char* startDir, const char* destDir);
/* Applies mode & 0777 less the process's umask; modes without owner bits
 * are ignored. Failures are logged; 0. */
TEVRA_EXPORT int myChmod(const char* path, unsigned int mode);
/* Removes every directory below dir, depth first. */
TEVRA_EXPORT int rmSubDir(const char* dir);
/* Removes the regular files directly in dir. */
TEVRA_EXPORT int rmFilesInDir(const char* dir);
/* The number of regular files directly in dir. */
TEVRA_EXPORT int getNumFilesInDir(const char* dir);

/* Name patterns, one a line; empty lines and lines starting with "#" are
 * skipped. */
typedef struct PathnamePatternList {
    char* pattern_buf;
    char** patterns;
    int num_patterns;
} pathnamePatterns_t;

/* The patterns of buffer (length bytes), or null for no input. */
TEVRA_EXPORT pathnamePatterns_t* readPathnamePatterns(const char* buffer, int length);
TEVRA_EXPORT void freePathnamePatterns(pathnamePatterns_t* patterns);
/* 1 when name (in directory dirname) matches a pattern, else 0. A pattern
 * starting with "/" is matched against dirname + "/" + name, wildcards not
 * crossing "/"; others against name alone. */
TEVRA_EXPORT int matchPathname(pathnamePatterns_t* patterns, const char* name, const char* dirname);

TEVRA_END_C

#endif
