/* Bounded string operations on fixed-size buffers, and a tokenizer.
 *
 * Bounds (maxLen and the like) are buffer sizes including the terminating
 * NUL. Copies and appends that do not fit are logged with a stack trace so
 * that the caller that passed a too-small buffer can be found. */
#ifndef TEVRA_STRING_UTIL_H
#define TEVRA_STRING_UTIL_H

#include <stddef.h>
#include <tevra/export.h>

TEVRA_BEGIN_C

/* Copies src into dest, always terminated, at most maxLen - 1 characters.
 * Returns dest, or null when src did not fit (dest then holds the cut
 * copy), when maxLen is not positive or when either pointer is null. */
TEVRA_EXPORT char* rstrcpy(char* dest, const char* src, int maxLen);
/* Appends src when the result fits in maxLen bytes; otherwise appends
 * nothing and returns null. */
TEVRA_EXPORT char* rstrcat(char* dest, const char* src, int maxLen);
/* As rstrcat, with at most srcLen characters of src, srcLen taken as the
 * length of src for the fit check. */
TEVRA_EXPORT char* rstrncat(char* dest, const char* src, int srcLen, int maxLen);
/* Copy / move len bytes; null (nothing copied) when a pointer is null, len
 * is negative or len exceeds maxLen. */
TEVRA_EXPORT void* rmemcpy(void* dest, const void* src, int len, int maxLen);
TEVRA_EXPORT void* rmemmove(void* dest, const void* src, int len, int maxLen);

/* 1 when text is null or empty (nothing readable within maxLen counts as
 * empty), else 0. */
TEVRA_EXPORT int is_empty_string(const char* text, size_t maxLen);
/* 1 when text is not empty and is terminated within maxLen bytes. */
TEVRA_EXPORT int is_non_empty_string(const char* text, size_t maxLen);

/* Splits in at the first key: the text before it into out1, the rest into
 * out2 (empty without a key). 0, or USER_STRLEN_TOOLONG when a part does
 * not fit. */
TEVRA_EXPORT int rSplitStr(const char* in, char* out1, size_t len1, char* out2, size_t len2, char key);
/* Splits src at the last key into dir and file; a key at the start gives
 * the directory made of the key itself. Without a key dir is empty, file
 * is src and the result is SYS_INVALID_FILE_PATH. Buffers are untouched
 * and USER_STRLEN_TOOLONG is returned when a part does not fit;
 * SYS_INVALID_INPUT_PARAM for buffers of size 0. */
TEVRA_EXPORT int splitPathByKey(const char* src, char* dir, size_t dirLen, char* file, size_t fileLen, char key);

/* Reads the next white-space separated word at *cursor into out and
 * advances *cursor past it; returns its length. 0 with out untouched at the
 * end of the text or of the line; 0 with out empty at a "#" comment that
 * follows white space; USER_STRLEN_TOOLONG (out emptied) when the word
 * needs maxLen bytes or more. */
TEVRA_EXPORT int copyStrFromBuf(char** cursor, char* out, int maxLen);

/* 1 when every character is a decimal digit (also for ""), else 0. */
TEVRA_EXPORT int isAllDigit(const char* text);
/* Remove leading and trailing white space, in place. Return 0. */
TEVRA_EXPORT int trimWS(char* text);
/* Removes a leading single or double quote and then a trailing one, in
 * place. Returns 0. */
TEVRA_EXPORT int trimQuotes(char* text);

/* 0 when text is null or made only of letters, digits and ",./ "; else
 * USER_INPUT_STRING_ERR. Guards texts passed on to a system command. */
TEVRA_EXPORT int checkStringForSystem(const char* text);
/* 0 when text is null or made only of letters, digits and "-,./+*_@";
 * else USER_INPUT_STRING_ERR. */
TEVRA_EXPORT int checkStringForEmailAddress(const char* text);

TEVRA_END_C

#ifdef __cplusplus
#include <string>
#include <vector>
namespace tevra {
/* Appends to tokens the pieces of text between runs of any of the
 * delimiter characters; one leading blank of a token is dropped. */
TEVRA_EXPORT void string_tokenize(const std::string& text, const std::string& delimiters,
                                  std::vector<std::string>& tokens);
} // namespace tevra
#endif

#endif
