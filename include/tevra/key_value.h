/* Key-value list of condition keywords carried by requests. Keys and values
 * are malloc'ed copies owned by the list. */
#ifndef TEVRA_KEY_VALUE_H
#define TEVRA_KEY_VALUE_H

#include <tevra/export.h>

TEVRA_BEGIN_C

typedef struct KeyValPair {
    int len;
    char** keyWord;
    char** value;
} keyValPair_t;
typedef keyValPair_t KeyValPair;

/* Sets key to value (a copy); an empty value marks a flag. Returns 0, or
 * SYS_INTERNAL_NULL_INPUT_ERR for a null list or key. */
TEVRA_EXPORT int addKeyVal(keyValPair_t* list, const char* key, const char* value);
/* The value of key, or null when the key is absent. */
TEVRA_EXPORT char* getValByKey(const keyValPair_t* list, const char* key);
/* Removes key; 0 whether or not it was present. */
TEVRA_EXPORT int rmKeyVal(keyValPair_t* list, const char* key);
/* Frees all pairs and leaves an empty list. */
TEVRA_EXPORT int clearKeyVal(keyValPair_t* list);
/* Copies all pairs of from into to. */
TEVRA_EXPORT int replKeyVal(const keyValPair_t* from, keyValPair_t* to);

TEVRA_END_C

#endif
