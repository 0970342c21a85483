// Key-value lists. The arrays are grown one slot at a time with realloc, so
// lists allocated by anybody (the unpacking step included) can be extended.
#include <tevra/key_value.h>

#include <cstdlib>
#include <cstring>

#include <tevra/error_codes.h>

namespace {

// Matching is by strcmp, so it is case-sensitive; null keys are skipped and the first match wins.
// A list with no key array gives -1.
int find_key(const keyValPair_t* list, const char* key) {
    if (list->keyWord == nullptr) {
        return -1;
    }
    for (int i = 0; i < list->len; ++i) {
        if (list->keyWord[i] != nullptr && std::strcmp(list->keyWord[i], key) == 0) {
            return i;
        }
    }
    return -1;
}

// Makes room for one more pair; the list is unchanged on failure.
bool grow(keyValPair_t* list) {
    const size_t count = static_cast<size_t>(list->len) + 1;
    auto* keys = static_cast<char**>(std::realloc(list->keyWord, count * sizeof(char*)));
    if (keys == nullptr) {
        return false;
    }
    // The key array is stored before the value array is grown, so if the second realloc fails the
    // list keeps the larger key block while len is unchanged.
    list->keyWord = keys;
    auto* values = static_cast<char**>(std::realloc(list->value, count * sizeof(char*)));
    if (values == nullptr) {
        return false;
    }
    list->value = values;
    return true;
}

} // namespace

// A null value is stored as an empty string. A key already present only has its value replaced:
// adding "a"="1" and then "a"="2" leaves len 1 with value "2".
extern "C" int addKeyVal(keyValPair_t* list, const char* key, const char* value) {
    if (list == nullptr || key == nullptr || list->len < 0) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // The value is copied before the lookup because both the replace path and the append path
    // store this copy.
    char* value_copy = strdup(value != nullptr ? value : "");
    if (value_copy == nullptr) {
        return SYS_MALLOC_ERR;
    }
    const int at = find_key(list, key);
    if (at >= 0) {
        std::free(list->value[at]);
        list->value[at] = value_copy;
        return 0;
    }
    char* key_copy = strdup(key);
    // On either failure both copies are freed, and len is not changed.
    if (key_copy == nullptr || !grow(list)) {
        std::free(key_copy);
        std::free(value_copy);
        return SYS_MALLOC_ERR;
    }
    list->keyWord[list->len] = key_copy;
    list->value[list->len] = value_copy;
    ++list->len;
    return 0;
}

// Returns the list's own string, not a copy; it stays valid until that key is replaced or removed
// or the list is cleared.
extern "C" char* getValByKey(const keyValPair_t* list, const char* key) {
    if (list == nullptr || key == nullptr || list->value == nullptr) {
        return nullptr;
    }
    const int at = find_key(list, key);
    return at >= 0 ? list->value[at] : nullptr;
}

// A missing key is not an error. Later pairs are moved down one slot to keep their order: removing
// b from keys a, b, c leaves a, c with len 2.
extern "C" int rmKeyVal(keyValPair_t* list, const char* key) {
    if (list == nullptr || key == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    const int at = find_key(list, key);
    if (at < 0) {
        return 0;
    }
    std::free(list->keyWord[at]);
    std::free(list->value[at]);
    for (int i = at; i < list->len - 1; ++i) {
        list->keyWord[i] = list->keyWord[i + 1];
        list->value[i] = list->value[i + 1];
    }
    --list->len;
    // Removing the last pair also frees the arrays, so an emptied list has null arrays just like a
    // fresh one.
    if (list->len == 0) {
        clearKeyVal(list);
    }
    return 0;
}

// A null list returns 0. After the call len is 0 and both arrays are null, so a second call frees
// nothing more.
extern "C" int clearKeyVal(keyValPair_t* list) {
    if (list == nullptr) {
        return 0;
    }
    for (int i = 0; i < list->len; ++i) {
        if (list->keyWord != nullptr) {
            std::free(list->keyWord[i]);
        }
        if (list->value != nullptr) {
            std::free(list->value[i]);
        }
    }
    std::free(list->keyWord);
    std::free(list->value);
    list->keyWord = nullptr;
    list->value = nullptr;
    list->len = 0;
    return 0;
}

// Copying a list onto itself returns at once and changes nothing.
extern "C" int replKeyVal(const keyValPair_t* from, keyValPair_t* to) {
    if (from == nullptr || to == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    if (from == to) {
        return 0;
    }
    // Build the copy aside so that a failure leaves to as it was.
    keyValPair_t copy{};
    // Pairs with a null key are skipped; since addKeyVal replaces on a repeated key, duplicate
    // keys in from end up as one pair holding the last value.
    for (int i = 0; i < from->len && from->keyWord != nullptr && from->value != nullptr; ++i) {
        if (from->keyWord[i] == nullptr) {
            continue;
        }
        const int status = addKeyVal(&copy, from->keyWord[i], from->value[i]);
        if (status < 0) {
            clearKeyVal(&copy);
            return status;
        }
    }
    // The old contents of to are freed only after the whole copy has succeeded, and to then takes
    // over the arrays built in copy.
    clearKeyVal(to);
    *to = copy;
    return 0;
}
