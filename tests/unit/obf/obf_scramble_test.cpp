/*
 * Tests the internal scrambler, whose output is a header of kHeaderLen characters followed by the
 * scrambled text, bound to a time value and a user id. Encode and decode both read the global
 * timeVal and the id set through obfiSetUserId, so SetUp fixes them at 4321 and 1000 and TearDown
 * clears them to 0 and -1. The tests cover layout and round trip, the empty text, malformed input
 * that must be rejected with AUTH_FILE_NOT_ENCRYPTED and copied through unchanged, the time
 * tolerance including 16-bit wrap, a header that varies between writes, and the clock being used
 * when timeVal is zero.
 */
#include "core/src/auth/obf_internal.hpp"

#include <tevra/error_codes.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace tevra::obf;

class ObfScrambleTest : public ::testing::Test {
  protected:
    // Fixed time and user values make each encoding reproducible against the decode calls within
    // the same test.
    void SetUp() override {
        timeVal = 4321;
        obfiSetUserId(1000);
    }
    // Resetting both globals keeps a test's time and user from leaking into later tests.
    void TearDown() override {
        timeVal = 0;
        obfiSetUserId(-1);
    }

    // Room for the header, the text and a terminator; the resize then trims the string to its
    // C-string length so the zero padding is dropped.
    static std::string encode(const std::string& in) {
        std::string out(in.size() + kHeaderLen + 1, '\0');
        obfiEncode(in.c_str(), out.data(), 0);
        out.resize(std::char_traits<char>::length(out.c_str()));
        return out;
    }

    // Decoded text is never longer than the input, and malformed input is copied through
    // unchanged, so input length plus one is enough.
    static int decode(const std::string& in, std::string* plain) {
        std::string out(in.size() + 1, '\0');
        int status = obfiDecode(in.c_str(), out.data(), 0);
        *plain = out.c_str();
        return status;
    }
};

// "Pass word_42!" puts a blank at index 4 and '_' at index 9, which the checks below look for in
// the body.
TEST_F(ObfScrambleTest, RoundTripKeepsTextAndLayout) {
    const std::string plain = "Pass word_42!";
    std::string scrambled = encode(plain);
    ASSERT_EQ(scrambled.size(), plain.size() + kHeaderLen);
    // The header starts with '.' and its seventh character must lie between 'c' and 'r'.
    EXPECT_EQ(scrambled[0], '.');
    EXPECT_GE(scrambled[6], 'c');
    EXPECT_LE(scrambled[6], 'r');
    // The body has to differ from the plain text, so a pass-through encoder would fail here.
    EXPECT_NE(scrambled.substr(kHeaderLen), plain);
    // Characters outside the alphabet pass through at their place.
    EXPECT_EQ(scrambled[kHeaderLen + 4], ' ');
    EXPECT_EQ(scrambled[kHeaderLen + 9], '_');

    std::string back;
    ASSERT_EQ(decode(scrambled, &back), 0);
    EXPECT_EQ(back, plain);
}

TEST_F(ObfScrambleTest, EmptyPasswordRoundTrips) {
    // back starts as "x", so the final check shows that decode actually wrote the empty result.
    std::string back = "x";
    ASSERT_EQ(decode(encode(""), &back), 0);
    EXPECT_EQ(back, "");
}

TEST_F(ObfScrambleTest, MalformedTextIsRejectedAndCopied) {
    std::string good = encode("secret");
    // Each copy breaks one header rule: a wrong first character, a seventh character outside 'c'
    // to 'r', or a changed second character.
    std::string wrongStart = good;
    wrongStart[0] = ',';
    std::string wrongSelector = good;
    wrongSelector[6] = 'Z';
    std::string wrongCheck = good;
    // Flipping between 'a' and 'b' is guaranteed to change the character whatever it was before.
    wrongCheck[1] = wrongCheck[1] == 'a' ? 'b' : 'a';

    // Besides the damaged copies, the loop covers the empty text, ".ab", which is shorter than the
    // header, and a run of dots.
    for (const std::string& in : {std::string(), std::string(".ab"), std::string("......"), wrongStart,
                                  wrongSelector, wrongCheck}) {
        std::string out;
        EXPECT_EQ(decode(in, &out), AUTH_FILE_NOT_ENCRYPTED) << in;
        // A rejected text must come back exactly as it was given.
        EXPECT_EQ(out, in);
    }
}

// The text is written at time 4321 by user 1000 and then read under each case's time and user.
TEST_F(ObfScrambleTest, TimeAndUserBindTheText) {
    std::string scrambled = encode("secret");
    std::string out;

    struct Case {
        int readTime;
        long readUid;
        int expected;
    };
    // Readings 3 units either side of the write time pass and 60 units later fail; users 1001 and
    // 0 fail, while adding 0x1000 to the id still passes, so bit 12 is outside the mask.
    const Case cases[] = {
        {4321 + 3, 1000, 0},
        {4321 - 3, 1000, 0},
        {4321 + 60, 1000, AUTH_FILE_NOT_ENCRYPTED},
        {4321, 1001, AUTH_FILE_NOT_ENCRYPTED},
        {4321, 0, AUTH_FILE_NOT_ENCRYPTED},
        // Only the masked bits of the user id count.
        {4321, 1000 + 0x1000, 0},
    };
    for (const Case& c : cases) {
        timeVal = c.readTime;
        obfiSetUserId(c.readUid);
        EXPECT_EQ(decode(scrambled, &out), c.expected) << c.readTime << " " << c.readUid;
        // The plain text is checked only for cases that are expected to decode.
        if (c.expected == 0) {
            EXPECT_EQ(out, "secret");
        }
    }
}

// obfiTimeCheck returns 0 when the two values are within 4 of each other and 1 otherwise, measured
// around a 65536 wrap.
TEST_F(ObfScrambleTest, TimeCheckAllowsToleranceAndWrap) {
    struct Case {
        int a, b, expected;
    };
    // 100 and 104 pass but 100 and 105 fail; 65534 and 2 differ by 4 across the wrap and pass,
    // 65530 and 10 differ by 16 and fail, 0 and 65535 differ by 1, and 40000 and 3 are far apart
    // both ways.
    const Case cases[] = {
        {100, 100, 0}, {100, 104, 0},   {104, 100, 0},   {100, 105, 1},   {65534, 2, 0},
        {2, 65534, 0}, {65530, 10, 1}, {30000, 30010, 1}, {0, 65535, 0}, {40000, 3, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(obfiTimeCheck(c.a, c.b), c.expected) << c.a << " " << c.b;
    }
}

TEST_F(ObfScrambleTest, SelectorVariesBetweenWrites) {
    std::set<std::string> seen;
    // Up to 200 writes of the same text have to produce two different results, which shows the
    // header is not fixed.
    for (int i = 0; i < 200 && seen.size() < 2; ++i) {
        seen.insert(encode("secret"));
    }
    EXPECT_GE(seen.size(), 2u);
}

TEST_F(ObfScrambleTest, ZeroTimeFallsBackToClock) {
    // With timeVal at zero, the encoder has to take its time from the clock.
    timeVal = 0;
    std::string scrambled = encode("secret");
    // Reading obfiTimeval() right after encoding gives the decoder nearly the same time, well
    // within the tolerance of 4.
    timeVal = obfiTimeval();
    std::string out;
    EXPECT_EQ(decode(scrambled, &out), 0);
    EXPECT_EQ(out, "secret");
}

} // namespace
