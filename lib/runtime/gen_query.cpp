// Generic-query records: building the select and condition lists, and
// releasing inputs and outputs.
#include <tevra/gen_query.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <tevra/error_codes.h>

namespace {

// Grows a parallel array by one slot with realloc; unchanged on failure.
template <typename T>
bool grow(T*& array, int len) {
    // realloc leaves the old block in place when it fails, so the caller's pointer stays valid and
    // the array keeps its old contents.
    auto* grown = static_cast<T*>(std::realloc(array, (static_cast<size_t>(len) + 1) * sizeof(T)));
    if (grown == nullptr) {
        return false;
    }
    array = grown;
    return true;
}

// A negative attriCnt gives 0 and a larger one gives MAX_SQL_ATTR, so the loops below never go
// past MAX_SQL_ATTR entries of sqlResult.
int result_count(const genQueryOut_t* out) { return std::clamp(out->attriCnt, 0, MAX_SQL_ATTR); }

} // namespace

extern "C" int addInxIval(inxIvalPair_t* selectList, int column, int option) {
    if (selectList == nullptr || selectList->len < 0) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // Both arrays are grown before either is written. If the second grow fails, the first keeps
    // its larger block, but len is unchanged, so the two arrays still agree on their entries.
    if (!grow(selectList->inx, selectList->len) || !grow(selectList->value, selectList->len)) {
        return SYS_MALLOC_ERR;
    }
    selectList->inx[selectList->len] = column;
    selectList->value[selectList->len] = option;
    ++selectList->len;
    return 0;
}

extern "C" int addInxVal(inxValPair_t* conditionList, int column, const char* condition) {
    if (conditionList == nullptr || condition == nullptr || conditionList->len < 0) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // The condition is copied first so that nothing is added when the copy fails; the list owns
    // the copy until clearGenQueryInp frees it.
    char* copy = strdup(condition);
    if (copy == nullptr || !grow(conditionList->inx, conditionList->len) ||
        !grow(conditionList->value, conditionList->len)) {
        std::free(copy);
        return SYS_MALLOC_ERR;
    }
    conditionList->inx[conditionList->len] = column;
    conditionList->value[conditionList->len] = copy;
    ++conditionList->len;
    return 0;
}

// A null input is not an error. Only the select list, the condition list and condInput are
// released and reset; the other fields keep their values.
extern "C" int clearGenQueryInp(genQueryInp_t* inp) {
    if (inp == nullptr) {
        return 0;
    }
    std::free(inp->selectInp.inx);
    std::free(inp->selectInp.value);
    inp->selectInp = inxIvalPair_t{};

    // Condition strings are freed only when the value array exists; the arrays themselves are then
    // freed whether or not they are null.
    if (inp->sqlCondInp.value != nullptr) {
        for (int i = 0; i < inp->sqlCondInp.len; ++i) {
            std::free(inp->sqlCondInp.value[i]);
        }
    }
    std::free(inp->sqlCondInp.inx);
    std::free(inp->sqlCondInp.value);
    inp->sqlCondInp = inxValPair_t{};

    clearKeyVal(&inp->condInput);
    return 0;
}

// Frees the value buffer of each of the first result_count columns and then the record, and sets
// the caller's pointer to null, so a second call finds null and returns 0.
extern "C" int freeGenQueryOut(genQueryOut_t** outPtr) {
    if (outPtr == nullptr || *outPtr == nullptr) {
        return 0;
    }
    genQueryOut_t* out = *outPtr;
    const int count = result_count(out);
    for (int i = 0; i < count; ++i) {
        std::free(out->sqlResult[i].value);
    }
    std::free(out);
    *outPtr = nullptr;
    return 0;
}

// Linear search by column number; the first matching entry wins. The returned pointer points into
// out and is valid only until out is freed.
extern "C" sqlResult_t* getSqlResultByInx(genQueryOut_t* out, int column) {
    if (out == nullptr) {
        return nullptr;
    }
    const int count = result_count(out);
    for (int i = 0; i < count; ++i) {
        if (out->sqlResult[i].attriInx == column) {
            return &out->sqlResult[i];
        }
    }
    return nullptr;
}
