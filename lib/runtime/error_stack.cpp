// The error stack: append, copy, print, pop and release.
#include <tevra/error_stack.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tevra/error_codes.h>

namespace {

// The array grows in steps of this many entries.
constexpr int kGrowStep = 10;

// Makes sure the array has room for the record at index stack->len. The
// array is realloc'ed to the step-rounded size every time, so a stack whose
// array was sized exactly by someone else (the unpacking step) is still safe
// to extend.
bool reserve_one(rError_t* stack) {
    const int count = stack->len;
    const size_t capacity = static_cast<size_t>((count / kGrowStep + 1) * kGrowStep);
    auto* grown = static_cast<rErrMsg_t**>(std::realloc(stack->errMsg, capacity * sizeof(rErrMsg_t*)));
    if (grown == nullptr) {
        return false;
    }
    for (size_t i = static_cast<size_t>(count); i < capacity; ++i) {
        grown[i] = nullptr;
    }
    stack->errMsg = grown;
    return true;
}

} // namespace

extern "C" int addRErrorMsg(rError_t* stack, int status, const char* msg) {
    if (stack == nullptr || stack->len < 0) {
        return USER__NULL_INPUT_ERR;
    }
    if (stack->len >= MAX_ERROR_MESSAGES) {
        return 0;
    }
    if (!reserve_one(stack)) {
        return SYS_MALLOC_ERR;
    }
    auto* record = static_cast<rErrMsg_t*>(std::calloc(1, sizeof(rErrMsg_t)));
    if (record == nullptr) {
        return SYS_MALLOC_ERR;
    }
    // At most ERR_MSG_LEN - 2 characters: the bound includes the NUL.
    std::snprintf(record->msg, ERR_MSG_LEN - 1, "%s", msg != nullptr ? msg : "");
    record->status = status;
    stack->errMsg[stack->len] = record;
    ++stack->len;
    return 0;
}

extern "C" int replErrorStack(const rError_t* from, rError_t* to) {
    if (from == nullptr || to == nullptr || from->errMsg == nullptr) {
        return USER__NULL_INPUT_ERR;
    }
    // The count is taken once: copying a stack onto itself then ends.
    const int count = from->len;
    for (int i = 0; i < count; ++i) {
        const rErrMsg_t* record = from->errMsg[i];
        if (record == nullptr) {
            continue;
        }
        char text[ERR_MSG_LEN];
        std::snprintf(text, sizeof text, "%.*s", ERR_MSG_LEN - 1, record->msg);
        const int status = addRErrorMsg(to, record->status, text);
        if (status < 0) {
            return status;
        }
    }
    return 0;
}

extern "C" int freeRErrorContent(rError_t* stack) {
    if (stack == nullptr || stack->errMsg == nullptr) {
        return USER__NULL_INPUT_ERR;
    }
    for (int i = 0; i < stack->len; ++i) {
        std::free(stack->errMsg[i]);
    }
    std::free(stack->errMsg);
    std::memset(stack, 0, sizeof(*stack));
    return 0;
}

extern "C" int freeRError(rError_t* stack) {
    if (stack == nullptr) {
        return USER__NULL_INPUT_ERR;
    }
    freeRErrorContent(stack);
    std::free(stack);
    return 0;
}

extern "C" int printErrorStack(const rError_t* stack) {
    if (stack == nullptr || stack->errMsg == nullptr) {
        return USER__NULL_INPUT_ERR;
    }
    for (int i = 0; i < stack->len; ++i) {
        const rErrMsg_t* record = stack->errMsg[i];
        if (record == nullptr) {
            continue;
        }
        if (record->status != STDOUT_STATUS) {
            std::printf("Level %d: ", i);
        }
        // Bounded: a record from the network need not be terminated.
        std::printf("%.*s\n", ERR_MSG_LEN - 1, record->msg);
    }
    return 0;
}

namespace tevra {

std::string pop_error_message(rError_t& stack) {
    if (stack.len < 1 || stack.len > MAX_ERROR_MESSAGES || stack.errMsg == nullptr ||
        stack.errMsg[stack.len - 1] == nullptr) {
        return {};
    }
    rErrMsg_t* record = stack.errMsg[stack.len - 1];
    std::string message(record->msg, strnlen(record->msg, ERR_MSG_LEN));
    std::free(record);
    stack.errMsg[stack.len - 1] = nullptr;
    --stack.len;
    return message;
}

} // namespace tevra
