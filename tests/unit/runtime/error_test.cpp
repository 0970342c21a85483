// tevra::error: what a result keeps, how it nests, and that success costs
// no heap allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include <tevra/error.hpp>
#include <tevra/error_codes.h>

// Counts the allocations of this test program while a test asks for it. The
// replacement pairs operator new with malloc and operator delete with free,
// which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// g_counting gates counting so only the span a test measures is counted; relaxed ordering is
// enough for a flag and a tally.
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
} // namespace

// While counting is on, every global operator new is tallied, then served by malloc, with size 0
// raised to 1 and bad_alloc thrown when malloc fails.
void* operator new(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
// Both forms of delete go to free, matching the malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Counting runs from construction until stop, which turns it off and returns the number of
// allocations seen in between.
struct allocation_count {
    allocation_count()
    {
        g_allocations = 0;
        g_counting = true;
    }
    int stop()
    {
        g_counting = false;
        return g_allocations.load();
    }
};

// Building results inside functions makes each one cross a return, so returning an error is
// measured as well.
tevra::error make_success() { return TEVRA_SUCCESS(); }
tevra::error make_value(int64_t v) { return TEVRA_CODE(v); }

TEST(Error, SuccessAndPlainValuesAllocateNothing)
{
    allocation_count count;
    int64_t sum = 0;
    for (int i = 0; i < 100; ++i) {
        tevra::error ok = make_success();
        tevra::error value = make_value(i);
        tevra::error copy = value;
        tevra::error moved = std::move(copy);
        // ok codes are 0 and moved codes run 0 to 99, summing to 4950, and the extra 1 per pass
        // shows that a plain value from TEVRA_CODE also reports ok: 100 + 4950.
        sum += ok.code() + moved.code() + (ok.ok() && moved.ok() ? 1 : 0);
    }
    // A hundred rounds of building, copying and moving success and plain values must allocate
    // nothing.
    EXPECT_EQ(0, count.stop());
    EXPECT_EQ(100 + 4950, sum);
}

TEST(Error, SuccessStillNamesItsPlace)
{
    const tevra::error ok = TEVRA_SUCCESS();
    // TEVRA_SUCCESS is on the previous line, hence __LINE__ - 1.
    const int line = __LINE__ - 1;
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(0, ok.code());
    EXPECT_STREQ(__FILE__, ok.file());
    EXPECT_EQ(line, ok.line());
    // gtest runs a TEST body as a method named TestBody, which is what the macro records.
    EXPECT_STREQ("TestBody", ok.function());
    EXPECT_EQ("", ok.message());
    EXPECT_EQ(nullptr, ok.previous());
    EXPECT_EQ(tevra::error().result(), "[-] ::0 : status [0]");
}

TEST(Error, FailureKeepsMessageAndNestsThroughPasses)
{
    // The text is long enough that it is stored on the heap, so copies and nesting must duplicate
    // it.
    const std::string text = "first failure, with a message longer than any short-string buffer";
    const tevra::error first = TEVRA_ERROR(SYS_NOT_ALLOWED, text);
    // TEVRA_PASS wraps first in one level and TEVRA_PASSMSG adds another, so first is two
    // previous() steps down and the outer code is still SYS_NOT_ALLOWED.
    const tevra::error outer = TEVRA_PASSMSG("while testing", TEVRA_PASS(first));
    EXPECT_FALSE(outer.ok());
    EXPECT_EQ(SYS_NOT_ALLOWED, outer.code());
    ASSERT_NE(nullptr, outer.previous());
    ASSERT_NE(nullptr, outer.previous()->previous());
    EXPECT_EQ(text, outer.previous()->previous()->message());
    // user_result joins the messages from outermost to innermost with newlines.
    EXPECT_EQ("while testing\n" + text, outer.user_result());

    const std::string full = outer.result();
    // The full result starts with the outermost level marked "[-]", and each nested level adds
    // four spaces of indent and is marked "[+]".
    EXPECT_EQ(0u, full.find("[-] TestBody:" __FILE__ ":"));
    EXPECT_NE(std::string::npos, full.find("status [-180000]  message [while testing]\n    [+] TestBody:"));
    EXPECT_NE(std::string::npos, full.find("\n        [+] TestBody:"));

    // Copies are deep: the copy outlives the original.
    tevra::error copy;
    {
        const tevra::error original = TEVRA_PASS(first);
        // The original is destroyed at the end of this block, so reading the message through the
        // copy shows the whole chain was duplicated.
        copy = original;
    }
    ASSERT_NE(nullptr, copy.previous());
    EXPECT_EQ(text, copy.previous()->message());
}

TEST(Error, CopiedTextsOutliveTheirSource)
{
    tevra::error result;
    {
        std::string file = "some/file.cpp";
        std::string function = "some_function";
        // The arguments are ok flag, code, message, file, line and function; overwriting the
        // strings afterwards proves the error keeps its own texts.
        result = tevra::error(false, -3, "m", file, 7, function);
        file.assign("overwritten");
        function.assign("overwritten");
    }
    const tevra::error copy = result;
    for (const tevra::error* e : {static_cast<const tevra::error*>(&result), &copy}) {
        EXPECT_STREQ("some/file.cpp", e->file());
        EXPECT_STREQ("some_function", e->function());
        EXPECT_EQ(7, e->line());
        EXPECT_EQ("m", e->message());
    }
    tevra::error moved_from = result;
    // A moved-to error still reads the file text taken from its source.
    const tevra::error taken = std::move(moved_from);
    EXPECT_STREQ("some/file.cpp", taken.file());
}

} // namespace
