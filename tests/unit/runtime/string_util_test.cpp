// Bounded copies, splitting and cleaning of texts, and the tokenizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <tevra/error_codes.h>
#include <tevra/string_util.h>

namespace {

// rstrcpy needs src plus its NUL to fit in max_len: it returns dest then, otherwise copies max_len
// - 1 characters and returns nullptr, so "abcde" with 5 becomes "abcd".
TEST(BoundedCopy, Rstrcpy) {
    struct {
        const char* src;
        int max_len;
        bool fits;
        const char* left;
    } const cases[] = {
        {"abcdefghij", 5, false, "abcd"},
        {"abcd", 5, true, "abcd"},
        {"abcde", 5, false, "abcd"},
        {"", 1, true, ""},
        {"a", 1, false, ""},
    };
    for (const auto& c : cases) {
        // The z filler shows the terminating NUL is really written.
        char dest[16] = "zzzzzzzzzzzzzzz";
        char* result = rstrcpy(dest, c.src, c.max_len);
        EXPECT_EQ(result, c.fits ? dest : nullptr) << c.src << " " << c.max_len;
        EXPECT_STREQ(dest, c.left) << c.src << " " << c.max_len;
    }
    char dest[4] = "abc";
    // A zero bound writes nothing and leaves dest as it was.
    EXPECT_EQ(rstrcpy(dest, "x", 0), nullptr);
    EXPECT_STREQ(dest, "abc");
    EXPECT_EQ(rstrcpy(nullptr, "x", 4), nullptr);
    EXPECT_EQ(rstrcpy(dest, nullptr, 4), nullptr);
}

TEST(BoundedCopy, RstrcatAndRstrncat) {
    struct {
        const char* dest;
        const char* src;
        int src_len;  // -1: rstrcat
        int max_len;
        bool fits;
        const char* result;
    } const cases[] = {
        {"ab", "cd", -1, 5, true, "abcd"},
        {"ab", "cd", -1, 4, false, "ab"},  // would exactly fill the buffer
        {"", "", -1, 1, true, ""},
        {"ab", "cdef", 2, 5, true, "abcd"},
        {"ab", "cdef", 3, 5, false, "ab"},
        {"ab", "c", 2, 5, true, "abc"},  // src shorter than srcLen
        {"ab", "cd", -5, 16, false, "ab"},
    };
    for (const auto& c : cases) {
        char dest[16];
        std::strcpy(dest, c.dest);
        // src_len -1 selects rstrcat, every other value rstrncat, so -5 tests a negative length.
        char* result = c.src_len < -1 || c.src_len >= 0 ? rstrncat(dest, c.src, c.src_len, c.max_len)
                                                        : rstrcat(dest, c.src, c.max_len);
        EXPECT_EQ(result, c.fits ? dest : nullptr) << c.dest << "+" << c.src << " " << c.src_len;
        // Unlike rstrcpy, concatenation that would not fit leaves dest unchanged: "ab" + "cd"
        // needs 5 bytes, so a bound of 4 is refused; rstrncat copies at most src_len characters
        // and stops early at the NUL of a shorter src.
        EXPECT_STREQ(dest, c.result) << c.dest << "+" << c.src << " " << c.src_len;
    }

    // A destination not terminated within the bound is refused, not read past.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(rstrcat(unterminated, "", 4), nullptr);
    EXPECT_EQ(rstrcat(nullptr, "x", 4), nullptr);
}

TEST(BoundedCopy, MemcpyAndMemmove) {
    char dest[8] = "1234567";
    // rmemcpy copies n bytes only when n is within the bound: 3 of 8 succeeds, 9 is refused with
    // dest untouched, and a negative n is refused.
    EXPECT_EQ(rmemcpy(dest, "abc", 3, 8), dest);
    EXPECT_STREQ(dest, "abc4567");
    EXPECT_EQ(rmemcpy(dest, "abcdefghi", 9, 8), nullptr);
    EXPECT_STREQ(dest, "abc4567");
    EXPECT_EQ(rmemcpy(dest, "abc", -1, 8), nullptr);
    EXPECT_EQ(rmemcpy(nullptr, "abc", 1, 8), nullptr);

    // Overlap is handled: moving "abc" one place right turns "abc4567" into "aabc567".
    EXPECT_EQ(rmemmove(dest + 1, dest, 3, 7), dest + 1);
    EXPECT_STREQ(dest, "aabc567");
    EXPECT_EQ(rmemmove(dest, dest, 9, 8), nullptr);
}

TEST(StringChecks, EmptyAndNonEmpty) {
    const char unterminated[3] = {'a', 'b', 'c'};
    struct {
        const char* text;
        size_t max_len;
        int empty;
        int non_empty;
    } const cases[] = {
        {"", 10, 1, 0},
        {"abc", 10, 0, 1},
        {"abc", 4, 0, 1},
        {"abc", 3, 0, 0},
        {unterminated, 3, 0, 0},
        {nullptr, 10, 1, 0},
        {"abc", 0, 1, 0},
    };
    for (const auto& c : cases) {
        // The two checks are not opposites: "abc" with a bound of 3 has no NUL within 3 bytes, so
        // neither holds, while null text or a zero bound counts as empty.
        EXPECT_EQ(is_empty_string(c.text, c.max_len), c.empty) << (c.text ? c.text : "(null)") << c.max_len;
        EXPECT_EQ(is_non_empty_string(c.text, c.max_len), c.non_empty) << (c.text ? c.text : "(null)") << c.max_len;
    }
}

TEST(StringChecks, DigitsAndCharacterSets) {
    // An empty text counts as all digits but null does not, and a minus sign is not a digit.
    EXPECT_EQ(isAllDigit(""), 1);
    EXPECT_EQ(isAllDigit("0123456789"), 1);
    EXPECT_EQ(isAllDigit("12a"), 0);
    EXPECT_EQ(isAllDigit("-1"), 0);
    EXPECT_EQ(isAllDigit(nullptr), 0);

    struct {
        const char* text;
        int system;
        int email;
    } const cases[] = {
        {nullptr, 0, 0},
        {"", 0, 0},
        {"Dir/file.txt, 2", 0, USER_INPUT_STRING_ERR},
        {"first.last+tag@example-host.org", USER_INPUT_STRING_ERR, 0},
        {"a;rm -rf /", USER_INPUT_STRING_ERR, USER_INPUT_STRING_ERR},
        {"$(id)", USER_INPUT_STRING_ERR, USER_INPUT_STRING_ERR},
        {"a`b`", USER_INPUT_STRING_ERR, USER_INPUT_STRING_ERR},
        {"line\nbreak", USER_INPUT_STRING_ERR, USER_INPUT_STRING_ERR},
        {"x|y", USER_INPUT_STRING_ERR, USER_INPUT_STRING_ERR},
    };
    for (const auto& c : cases) {
        // Both checks return 0 or USER_INPUT_STRING_ERR; null and empty pass both, a path with a
        // comma and space passes only the system check, an email address only the email check, and
        // texts with ;, $, (, `, newline or | fail both.
        EXPECT_EQ(checkStringForSystem(c.text), c.system) << (c.text ? c.text : "(null)");
        EXPECT_EQ(checkStringForEmailAddress(c.text), c.email) << (c.text ? c.text : "(null)");
    }
}

TEST(StringSplit, RSplitStr) {
    struct {
        const char* in;
        size_t len1;
        size_t len2;
        int status;
        const char* out1;
        const char* out2;
    } const cases[] = {
        {"user#zone", 16, 16, 0, "user", "zone"},
        {"user", 16, 16, 0, "user", ""},
        {"#zone", 16, 16, 0, "", "zone"},
        {"user#", 16, 16, 0, "user", ""},
        {"a#b#c", 16, 16, 0, "a", "b#c"},
        {"longuser#z", 5, 16, USER_STRLEN_TOOLONG, "long", ""},
        // A first part of exactly len1 characters leaves no room for its NUL.
        {"user#z", 4, 16, USER_STRLEN_TOOLONG, "use", ""},
        {"user", 4, 16, USER_STRLEN_TOOLONG, "use", ""},
        {"user#z", 5, 16, 0, "user", "z"},
        {"user#longzone", 16, 5, USER_STRLEN_TOOLONG, "user", "long"},
    };
    for (const auto& c : cases) {
        char out1[16] = "";
        char out2[16] = "";
        // The split is at the first '#', with any later '#' going to the second part; the lengths
        // include the NUL, so "user" needs 5 and a length of 4 gives "use" and
        // USER_STRLEN_TOOLONG.
        EXPECT_EQ(rSplitStr(c.in, out1, c.len1, out2, c.len2, '#'), c.status) << c.in;
        EXPECT_STREQ(out1, c.out1) << c.in;
        EXPECT_STREQ(out2, c.out2) << c.in;
    }
    char out[4];
    // A zero length for the first part is refused.
    EXPECT_EQ(rSplitStr("a#b", out, 0, out, 4, '#'), USER_STRLEN_TOOLONG);
}

TEST(StringSplit, SplitPathByKey) {
    struct {
        const char* src;
        size_t dir_len;
        size_t file_len;
        int status;
        const char* dir;
        const char* file;
    } const cases[] = {
        {"/name", 16, 16, 0, "/", "name"},
        {"name", 16, 16, SYS_INVALID_FILE_PATH, "", "name"},
        {"/zone/home/file", 16, 16, 0, "/zone/home", "file"},
        {"dir/", 16, 16, 0, "dir", ""},
        {"", 16, 16, 0, "", ""},
        {"longname", 16, 5, SYS_INVALID_FILE_PATH, "", "long"},
        // Parts that do not fit leave both buffers untouched.
        {"/zone/home/file", 5, 16, USER_STRLEN_TOOLONG, "old", "old"},
        {"/zone/home/file", 16, 4, USER_STRLEN_TOOLONG, "old", "old"},
        {"/a/b", 3, 2, 0, "/a", "b"},
        {"/zone", 0, 16, SYS_INVALID_INPUT_PARAM, "old", "old"},
        {"/zone", 16, 0, SYS_INVALID_INPUT_PARAM, "old", "old"},
    };
    for (const auto& c : cases) {
        char dir[16] = "old";
        char file[16] = "old";
        // The split is at the last '/'; a leading slash alone becomes the directory "/", a text
        // with no slash gives SYS_INVALID_FILE_PATH with all of it as the file, and "/a/b" exactly
        // fills 3 and 2 bytes.
        EXPECT_EQ(splitPathByKey(c.src, dir, c.dir_len, file, c.file_len, '/'), c.status) << c.src;
        EXPECT_STREQ(dir, c.dir) << c.src;
        EXPECT_STREQ(file, c.file) << c.src;
    }
}

TEST(StringSplit, CopyStrFromBuf) {
    struct {
        const char* line;
        int max_len;
        int status;
        const char* word;
        const char* rest;
    } const cases[] = {
        {"   #comment", 16, 0, "", "   #comment"},
        {"  word rest", 16, 4, "word", " rest"},
        {"#word rest", 16, 5, "#word", " rest"},
        {"", 16, 0, "old", ""},
        {"  \nnext", 16, 0, "old", "  \nnext"},
        {"abc", 4, 3, "abc", ""},
        {"abcd", 4, USER_STRLEN_TOOLONG, "", "abcd"},
        {"\tlast", 16, 4, "last", ""},
    };
    for (const auto& c : cases) {
        std::string buffer = c.line;
        char* cursor = buffer.data();
        char word[16] = "old";
        // After skipping blanks, a word is copied and its length returned with the cursor past it;
        // a '#' after blanks, a newline or the end returns 0 with the cursor unmoved, while a '#'
        // at the very start is part of a word, and a word that does not fit gives
        // USER_STRLEN_TOOLONG, an empty word and an unmoved cursor.
        EXPECT_EQ(copyStrFromBuf(&cursor, word, c.max_len), c.status) << c.line;
        EXPECT_STREQ(word, c.word) << c.line;
        EXPECT_STREQ(cursor, c.rest) << c.line;
    }

    // Reading word after word.
    std::string buffer = "one two  three";
    char* cursor = buffer.data();
    char word[16];
    std::vector<std::string> words;
    // The loop ends when the call returns 0 at the end of the text.
    while (copyStrFromBuf(&cursor, word, sizeof word) > 0) {
        words.emplace_back(word);
    }
    EXPECT_EQ(words, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(StringClean, TrimWhiteSpaceAndQuotes) {
    struct {
        const char* in;
        const char* ws;
        const char* quotes;
    } const cases[] = {
        {"  a b \t\n", "a b", "  a b \t\n"},
        {"   ", "", "   "},
        {"", "", ""},
        {"'abc'", "'abc'", "abc"},
        {"\"abc", "\"abc", "abc"},
        {"abc'", "abc'", "abc'"},
        {"'", "'", ""},
        {"\"x'", "\"x'", "x"},
    };
    for (const auto& c : cases) {
        char text[32];
        std::strcpy(text, c.in);
        EXPECT_EQ(trimWS(text), 0);
        EXPECT_STREQ(text, c.ws) << "[" << c.in << "]";
        std::strcpy(text, c.in);
        // trimWS strips blanks at both ends in place; trimQuotes removes a leading quote of either
        // kind and then a trailing one of either kind, but a trailing quote alone stays, as "abc'"
        // shows.
        EXPECT_EQ(trimQuotes(text), 0);
        EXPECT_STREQ(text, c.quotes) << "[" << c.in << "]";
    }
}

TEST(StringTokenize, SplitsAtDelimiterRuns) {
    struct {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    } const cases[] = {
        {",a,, b,", ",", {"a", "b"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"a b  c", " ", {"a", "b", "c"}},
        {"k=v;x=y", "=;", {"k", "v", "x", "y"}},
        {"  two", ",", {" two"}},
        {"whole", "", {"whole"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tokens;
        tevra::string_tokenize(c.text, c.delimiters, tokens);
        // Runs of delimiters act as one, empty tokens are dropped, any listed character splits, an
        // empty delimiter set keeps the whole text, and blanks stay unless they are delimiters.
        EXPECT_EQ(tokens, c.tokens) << "[" << c.text << "]";
    }

    std::vector<std::string> tokens{"kept"};
    tevra::string_tokenize("x,y", ",", tokens);
    // Tokens are appended; existing entries in the vector are kept.
    EXPECT_EQ(tokens, (std::vector<std::string>{"kept", "x", "y"}));
}

} // namespace
