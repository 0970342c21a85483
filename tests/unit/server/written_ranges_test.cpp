// The record of written stretches that decides whether a write may become a
// good replica, and its text form kept in the catalog.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/written_ranges.hpp"

namespace {

using tevrad::written_ranges;

written_ranges made_of(const std::vector<std::pair<int64_t, int64_t>>& stretches) {
    written_ranges r;
    for (const auto& [offset, length] : stretches) {
        // Every stretch given here must be accepted, as an (offset, length) pair.
        EXPECT_TRUE(r.add(offset, length)) << offset << "+" << length;
    }
    return r;
}

TEST(written_ranges, stretches_merge_and_gaps_are_found) {
    struct merge_case {
        const char* what;
        std::vector<std::pair<int64_t, int64_t>> added;
        int64_t size;
        int64_t first_gap;
        const char* text;
    };
    // first_gap(size) is the first offset below size not covered, or size itself when all is
    // covered. The text lists merged stretches in order as offset+length, separated by commas; a
    // stretch of zero length adds nothing, and "1+9" with size 10 has its gap at 0.
    const merge_case cases[] = {
        {"nothing, empty file", {}, 0, 0, ""},
        {"nothing", {}, 10, 0, ""},
        {"whole", {{0, 10}}, 10, 10, "0+10"},
        {"beyond the size", {{0, 20}}, 10, 10, "0+20"},
        {"touching pieces", {{0, 4}, {4, 6}}, 10, 10, "0+10"},
        {"out of order", {{5, 5}, {0, 5}}, 10, 10, "0+10"},
        {"overlapping", {{0, 6}, {3, 7}}, 10, 10, "0+10"},
        {"inside another", {{0, 10}, {2, 3}}, 10, 10, "0+10"},
        {"hole at the start", {{1, 9}}, 10, 0, "1+9"},
        {"hole in the middle", {{0, 4}, {5, 5}}, 10, 4, "0+4,5+5"},
        {"short of the end", {{0, 9}}, 10, 9, "0+9"},
        {"bridging several", {{0, 2}, {4, 2}, {8, 2}, {1, 8}}, 10, 10, "0+10"},
        {"zero length ignored", {{3, 0}}, 10, 0, ""},
    };
    for (const merge_case& c : cases) {
        SCOPED_TRACE(c.what);
        const written_ranges r = made_of(c.added);
        EXPECT_EQ(r.first_gap(c.size), c.first_gap);
        EXPECT_EQ(r.to_text(), c.text);
        written_ranges back;
        // Each record must read back from its own text unchanged.
        ASSERT_TRUE(written_ranges::from_text(r.to_text(), back));
        EXPECT_EQ(back.to_text(), c.text);
    }
}

TEST(written_ranges, malformed_texts_are_refused) {
    // Lengths must be positive, and stretches must be in order with no overlap or touching, since
    // "0+1,1+1" would have merged into "0+2". Negative numbers, spaces, other separators and
    // offset plus length past the int64 range are refused.
    const char* const bad[] = {
        "0",          "0+",          "+5",        "a+1",       "0+1,",     ",0+1",   "0+0",
        "0+1,1+1",    "5+1,0+1",     "0+1,0+1",   "-1+2",      "0+-1",     "0+1;2+1", "0 +1",
        "9223372036854775807+1",     "1234567890123456789+1",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        written_ranges out = made_of({{0, 3}});
        EXPECT_FALSE(written_ranges::from_text(text, out));
        EXPECT_EQ(out.to_text(), "0+3") << "a refusal leaves the record as it was";
    }
}

TEST(written_ranges, the_number_of_separate_stretches_is_bounded) {
    written_ranges r;
    for (size_t i = 0; i < written_ranges::max_stretches; ++i) {
        // Stretches at even offsets 0, 2, 4 and so on, each one long, leave a hole at every odd
        // offset, so none of them merge.
        ASSERT_TRUE(r.add(static_cast<int64_t>(i) * 2, 1));
    }
    const int64_t end = static_cast<int64_t>(written_ranges::max_stretches) * 2;
    EXPECT_FALSE(r.can_add(end + 1, 1)) << "a new separate stretch";
    EXPECT_FALSE(r.add(end + 1, 1));
    // The last stretch starts at end - 2 and ends at end - 1, so a stretch at end - 1 touches it
    // and merges instead of adding to the count.
    EXPECT_TRUE(r.can_add(end - 1, 1)) << "touching the last one";
    // Filling offset 1 joins the stretches at 0 and 2 into one, which frees room for the separate
    // stretch at end + 1.
    EXPECT_TRUE(r.add(1, 1)) << "filling a hole lowers the count";
    EXPECT_TRUE(r.add(end + 1, 1));
    // The end of this stretch would pass the int64 maximum, and the next line has a negative
    // offset; both are refused.
    EXPECT_FALSE(r.add(std::numeric_limits<int64_t>::max(), 1)) << "overflowing range";
    EXPECT_FALSE(r.add(-1, 1));
    written_ranges back;
    EXPECT_TRUE(written_ranges::from_text(r.to_text(), back));
}

} // namespace
