// The error stack: bounds, copying, printing and popping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <tevra/error_codes.h>
#include <tevra/error_stack.h>

namespace {

// Wrapping the stack means its records are freed through freeRErrorContent even when an ASSERT
// leaves the test early.
struct error_stack {
    rError_t stack{};
    ~error_stack() { freeRErrorContent(&stack); }
};

TEST(ErrorStack, KeepsAtMostHundredRecords) {
    error_stack s;
    for (int i = 0; i < 101; ++i) {
        // All 101 calls return 0: the call past the limit is accepted without error but its record
        // is not kept.
        ASSERT_EQ(addRErrorMsg(&s.stack, -i, ("message " + std::to_string(i)).c_str()), 0);
    }
    ASSERT_EQ(s.stack.len, MAX_ERROR_MESSAGES);
    // The kept records are message 0 through message 99, so a full stack drops new records rather
    // than old ones.
    EXPECT_STREQ(s.stack.errMsg[0]->msg, "message 0");
    EXPECT_STREQ(s.stack.errMsg[99]->msg, "message 99");
    EXPECT_EQ(s.stack.errMsg[99]->status, -99);
}

TEST(ErrorStack, LongMessageIsCut) {
    error_stack s;
    const std::string long_message(2000, 'x');
    ASSERT_EQ(addRErrorMsg(&s.stack, -1, long_message.c_str()), 0);
    // A 2000-character message keeps only its first 1022 characters.
    EXPECT_EQ(std::string(s.stack.errMsg[0]->msg), long_message.substr(0, 1022));
    // A null message is stored as an empty text, not refused.
    ASSERT_EQ(addRErrorMsg(&s.stack, -1, nullptr), 0);
    EXPECT_STREQ(s.stack.errMsg[1]->msg, "");
}

TEST(ErrorStack, ExtendsArrayAllocatedElsewhere) {
    // The unpacking step sizes the array to the records it received.
    error_stack s;
    // This mimics an array of exactly three pointers with zeroed records, so addRErrorMsg must
    // grow it rather than assume spare room.
    s.stack.len = 3;
    s.stack.errMsg = static_cast<rErrMsg_t**>(std::malloc(3 * sizeof(rErrMsg_t*)));
    for (int i = 0; i < 3; ++i) {
        s.stack.errMsg[i] = static_cast<rErrMsg_t*>(std::calloc(1, sizeof(rErrMsg_t)));
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(addRErrorMsg(&s.stack, -1, "more"), 0);
    }
    // Three existing records plus twenty added give 23.
    EXPECT_EQ(s.stack.len, 23);
    EXPECT_STREQ(s.stack.errMsg[22]->msg, "more");
}

TEST(ErrorStack, PrintMarksOnlyErrorRecords) {
    error_stack s;
    ASSERT_EQ(addRErrorMsg(&s.stack, -1000, "first"), 0);
    ASSERT_EQ(addRErrorMsg(&s.stack, STDOUT_STATUS, "second"), 0);
    ASSERT_EQ(addRErrorMsg(&s.stack, -2000, "100% third"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(printErrorStack(&s.stack), 0);
    // A record with STDOUT_STATUS is printed bare, others get a "Level n:" prefix with their
    // index, and the "%" in the third message comes out literally.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Level 0: first\nsecond\nLevel 2: 100% third\n");
}

TEST(ErrorStack, CopyAppendsRecords) {
    error_stack from;
    error_stack to;
    ASSERT_EQ(addRErrorMsg(&from.stack, -1, "a"), 0);
    ASSERT_EQ(addRErrorMsg(&from.stack, -2, "b"), 0);
    ASSERT_EQ(addRErrorMsg(&to.stack, -3, "existing"), 0);
    // The source records are appended after the target's one existing record, giving 1 + 2 = 3.
    ASSERT_EQ(replErrorStack(&from.stack, &to.stack), 0);
    ASSERT_EQ(to.stack.len, 3);
    EXPECT_STREQ(to.stack.errMsg[0]->msg, "existing");
    EXPECT_STREQ(to.stack.errMsg[2]->msg, "b");
    EXPECT_EQ(to.stack.errMsg[2]->status, -2);
    // The target holds its own copies, not the source's pointers, so each stack can free its
    // records separately.
    EXPECT_NE(to.stack.errMsg[1], from.stack.errMsg[0]);
}

TEST(ErrorStack, PopTakesLastRecord) {
    error_stack s;
    // Popping an empty stack yields empty text and leaves len at 0.
    EXPECT_EQ(tevra::pop_error_message(s.stack), "");
    ASSERT_EQ(addRErrorMsg(&s.stack, -1, "a"), 0);
    ASSERT_EQ(addRErrorMsg(&s.stack, -1, "b"), 0);
    // Popping returns the newest record's text and shortens len by one.
    EXPECT_EQ(tevra::pop_error_message(s.stack), "b");
    EXPECT_EQ(s.stack.len, 1);
    EXPECT_EQ(tevra::pop_error_message(s.stack), "a");
    EXPECT_EQ(tevra::pop_error_message(s.stack), "");
    EXPECT_EQ(s.stack.len, 0);
}

TEST(ErrorStack, PopWorksOnFullStack) {
    error_stack s;
    for (int i = 0; i < MAX_ERROR_MESSAGES; ++i) {
        ASSERT_EQ(addRErrorMsg(&s.stack, -1, std::to_string(i).c_str()), 0);
    }
    // A stack filled to MAX_ERROR_MESSAGES pops its hundredth record, "99", like any other.
    EXPECT_EQ(tevra::pop_error_message(s.stack), "99");
    EXPECT_EQ(s.stack.len, MAX_ERROR_MESSAGES - 1);
}

TEST(ErrorStack, NullAndEmptyStacks) {
    rError_t empty{};
    EXPECT_EQ(addRErrorMsg(nullptr, -1, "x"), USER__NULL_INPUT_ERR);
    EXPECT_EQ(replErrorStack(nullptr, &empty), USER__NULL_INPUT_ERR);
    EXPECT_EQ(replErrorStack(&empty, nullptr), USER__NULL_INPUT_ERR);
    // An empty stack counts as invalid input for copying, printing and freeing its contents, just
    // as a null pointer does.
    EXPECT_EQ(replErrorStack(&empty, &empty), USER__NULL_INPUT_ERR);
    EXPECT_EQ(freeRErrorContent(nullptr), USER__NULL_INPUT_ERR);
    EXPECT_EQ(freeRErrorContent(&empty), USER__NULL_INPUT_ERR);
    EXPECT_EQ(freeRError(nullptr), USER__NULL_INPUT_ERR);
    EXPECT_EQ(printErrorStack(nullptr), USER__NULL_INPUT_ERR);
    EXPECT_EQ(printErrorStack(&empty), USER__NULL_INPUT_ERR);

    // The record comes from calloc so freeRError can take the whole heap record once it has a
    // message.
    auto* heap = static_cast<rError_t*>(std::calloc(1, sizeof(rError_t)));
    ASSERT_EQ(addRErrorMsg(heap, -1, "x"), 0);
    EXPECT_EQ(freeRError(heap), 0);
}

} // namespace
