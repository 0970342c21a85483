// Scrambling of the password file text: the fixed material and the
// encode/decode steps that bind the text to the user id and the file time.
#include "obf_internal.hpp"

#include <tevra/error_codes.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

namespace tevra::obf {

int obfDebug = 0;
int timeVal = 0;
int isTemp = 0;
int doTemp = 0;
int cipherBlockChaining = 0;
// Starts as 1, MD5 in the header's numbering.
int defaultHashType = 1;

namespace {

// Used by the static_asserts below. A repeated character would make obfiAlphabetIndex return its
// first position, so unscramble would no longer undo scramble.
constexpr bool allDistinct(const char* s, int n) {
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (s[i] == s[j]) {
                return false;
            }
        }
    }
    return true;
}
static_assert(allDistinct(kAlphabet, kAlphabetLen));

// One wheel per selector value; each position takes 5 bits of it.
constexpr uint32_t kWheels[16] = {
    0x9e3779b9u, 0x7f4a7c15u, 0xf39cc060u, 0x5ced1c29u, 0x2545f491u, 0xd1b54a32u, 0x6c8e9cf5u, 0xa0761d64u,
    0xe7037ed1u, 0x8ebc6af0u, 0x589965ccu, 0x1d8e4e27u, 0xbf58476du, 0x94d049bbu, 0x3c6ef372u, 0xc2b2ae35u,
};

// Only the low 12 bits of the user id enter the shifts. Ids that differ by a multiple of 4096
// scramble alike.
constexpr long kUserIdMask = 0xFFF;

// The check character of selector s is kCheckChars[s % 8].
constexpr char kCheckChars[] = "Kx4=gT9(";
static_assert(allDistinct(kCheckChars, 8));

// Time letter j carries the 4-bit group kTimeGroupOrder[j] of the time.
constexpr int kTimeGroupOrder[4] = {2, 0, 3, 1};
constexpr char kFirstTimeLetter = 'a';

// Sixteen consecutive letters, one per selector value; not scrambled.
constexpr char kFirstSelectorLetter = 'c';

// Times are accepted when they differ by at most 4 seconds.
constexpr int kTimeTolerance = 5;
constexpr int kWrapThreshold = 65000;

// Negative means the real uid from getuid; obfiSetUserId changes it.
long gUserIdOverride = -1;

int maskedUserId() {
    long uid = gUserIdOverride >= 0 ? gUserIdOverride : static_cast<long>(getuid());
    return static_cast<int>(uid & kUserIdMask);
}


// Successive shifts: 5 bits of the wheel, stepping 3 bits per position.
class shiftStream {
  public:
    shiftStream(uint32_t wheel, int add) : wheel_(wheel), add_(add) {}
    // Example: k_ runs 0, 3, ..., 27, then 30 exceeds 28 and resets to 0. The wheel therefore
    // gives a cycle of 10 five-bit values, each raised by add_.
    int next() {
        int shift = static_cast<int>((wheel_ >> k_) & 31) + add_;
        k_ += 3;
        if (k_ > 28) {
            k_ = 0;
        }
        return shift;
    }

  private:
    uint32_t wheel_;
    int add_;
    int k_ = 0;
};

char scramble(char c, int shift) {
    int p = obfiAlphabetIndex(c);
    return p < 0 ? c : kAlphabet[(p + shift) % kAlphabetLen];
}

char unscramble(char c, int shift) {
    int p = obfiAlphabetIndex(c);
    if (p < 0) {
        return c;
    }
    // C++ % keeps the sign, so q lies in (-77, 77) and one addition of 77 brings it into range.
    int q = (p - shift) % kAlphabetLen;
    return kAlphabet[q < 0 ? q + kAlphabetLen : q];
}

int microseconds() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return static_cast<int>(tv.tv_usec);
}

} // namespace

// NUL is tested first because strchr would otherwise match the alphabet's terminator and return
// index 77.
int obfiAlphabetIndex(char c) {
    if (c == '\0') {
        return -1;
    }
    const char* p = std::strchr(kAlphabet, c);
    return p ? static_cast<int>(p - kAlphabet) : -1;
}

void obfiSetUserId(long uid) {
    gUserIdOverride = uid;
}

// Only the low 16 bits of the epoch seconds are kept, so the value wraps every 65536 seconds.
int obfiTimeval() {
    return static_cast<int>(std::time(nullptr) & 0xFFFF);
}

// Example: a = 65533 and b = 2 differ by more than 4. b is below 65000 and becomes 65537, a stays
// 65533, and the difference of 4 passes, so a wrap near 0 still matches.
int obfiTimeCheck(int a, int b) {
    auto close = [](int x, int y) { return (x > y ? x - y : y - x) < kTimeTolerance; };
    if (close(a, b)) {
        return 0;
    }
    if (a < kWrapThreshold) {
        a += 65535;
    }
    if (b < kWrapThreshold) {
        b += 65535;
    }
    return close(a, b) ? 0 : 1;
}

void obfiEncode(const char* in, char* out, int extra) {
    // The selector picks the wheel and the check character. It is also written in clear after the
    // header, which is how obfiDecode recovers it.
    const int selector = microseconds() & 15;
    // A timeVal of 0 means no file time is set, and the current time is used instead.
    const int t = timeVal != 0 ? timeVal : obfiTimeval();

    char header[5];
    header[0] = kCheckChars[selector % 8];
    for (int j = 0; j < 4; ++j) {
        // Example: t = 0x1234 has groups 4, 3, 2, 1 (lowest first). The order {2, 0, 3, 1} gives
        // the letters 'c', 'e', 'b', 'd'.
        header[1 + j] = static_cast<char>(kFirstTimeLetter + ((t >> (4 * kTimeGroupOrder[j])) & 15));
    }

    // One stream serves the header and then the body, so the shifts depend on extra, the masked
    // uid and the selector. Decoding needs all three to match.
    shiftStream shifts(kWheels[selector], extra + maskedUserId());
    char* o = out;
    *o++ = '.';
    for (char h : header) {
        *o++ = scramble(h, shifts.next());
    }
    *o++ = static_cast<char>(kFirstSelectorLetter + selector);
    // Output layout: '.', five scrambled header characters, the selector letter, then the
    // scrambled text, strlen(in) + 7 characters in all.
    for (const char* c = in; *c != '\0'; ++c) {
        *o++ = scramble(*c, shifts.next());
    }
    *o = '\0';
}

int obfiDecode(const char* in, char* out, int extra) {
    // On every failure the input is copied unchanged and AUTH_FILE_NOT_ENCRYPTED is returned, so
    // plain text passes through. out must hold strlen(in) + 1.
    auto reject = [&]() {
        std::strcpy(out, in);
        return static_cast<int>(AUTH_FILE_NOT_ENCRYPTED);
    };
    // Makes sure indices 0 to 5 exist before in[6] is read. If in[6] is the terminator, the
    // selector comes out negative and the input is rejected.
    for (int i = 0; i < 6; ++i) {
        if (in[i] == '\0') {
            return reject();
        }
    }
    const int selector = in[6] - kFirstSelectorLetter;
    if (selector < 0 || selector > 15) {
        return reject();
    }

    // Shifts must be taken in the encoder's order: five header positions first, then the body from
    // in + 7.
    shiftStream shifts(kWheels[selector], extra + maskedUserId());
    char header[5];
    for (int j = 0; j < 5; ++j) {
        header[j] = unscramble(in[1 + j], shifts.next());
    }
    if (in[0] != '.') {
        return reject();
    }
    // A wrong uid, extra or selector almost always yields a different check character, so the
    // input is refused here.
    if (header[0] != kCheckChars[selector % 8]) {
        if (obfDebug > 0) {
            std::printf("not s\n");
        }
        return reject();
    }
    int stored = 0;
    for (int j = 0; j < 4; ++j) {
        int group = header[1 + j] - kFirstTimeLetter;
        if (group < 0 || group > 15) {
            return reject();
        }
        // Puts each letter's 4 bits back at the group position the encoder took them from.
        stored |= group << (4 * kTimeGroupOrder[j]);
    }
    if (obfDebug > 0) {
        std::printf("timeVal=%d encodedTime=%d\n", timeVal, stored);
    }
    // timeVal must already hold the file's time, for example from obfiGetTimeOfFile, before
    // decoding is called.
    if (obfiTimeCheck(stored, timeVal) != 0) {
        return reject();
    }

    char* o = out;
    for (const char* c = in + 7; *c != '\0'; ++c) {
        *o++ = unscramble(*c, shifts.next());
    }
    *o = '\0';
    return 0;
}

} // namespace tevra::obf
