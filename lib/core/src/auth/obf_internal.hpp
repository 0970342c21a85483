// Internals shared by the password-file and key-scrambler units.
#ifndef TEVRA_AUTH_OBF_INTERNAL_HPP
#define TEVRA_AUTH_OBF_INTERNAL_HPP

namespace tevra::obf {

// Process-wide state; see obf.h for why it is not re-entrant.
extern int obfDebug;            // debug level
extern int timeVal;             // 16-bit time of the password file, used by the next encode or decode
extern int isTemp;              // the last password read carried the temporary marker
extern int doTemp;              // passwords written from now on are temporary
extern int cipherBlockChaining; // chaining of the key scramblers (on during a V2 call)
extern int defaultHashType;     // 1 MD5, 2 SHA-1

// The scrambling alphabet: 77 printable characters; everything else (blank,
// '_', quotes, ...) passes through the scramblers unchanged.
inline constexpr char kAlphabet[] = "kZ3q!Xv8#Lm2(Ra9$Hw.Pe4%Tc)Nb7&Fy:Ju5*Dg;Ks0+Bi=Mo6,Vx1-CpYlWjGfErUnIhOtAdQzS";
constexpr int kAlphabetLen = 77;
static_assert(sizeof(kAlphabet) - 1 == kAlphabetLen);

// Index of c in the alphabet, or -1 (also for NUL).
int obfiAlphabetIndex(char c);

// The reader refuses file content of this many characters or more.
constexpr int kMaxFileTextLen = 50;
// Longest password accepted by obfSavePw, counted before the line end is cut.
constexpr int kMaxPasswordLen = 42;
// Size of the typed-line buffer: at most 99 characters are kept.
constexpr int kLineBufSize = 100;
// "." + check character + four time letters + selector letter.
constexpr int kHeaderLen = 7;

// Fills path (MAX_NAME_LEN bytes) with the password file's location.
int obfiGetEnvFilePath(char* path);
// Stats path and sets timeVal from its modification time.
int obfiGetTimeOfFile(const char* path);
// Reads the raw file text (at most kMaxFileTextLen - 1 characters) into buf.
int obfiGetFileText(const char* path, char* buf, int bufSize);

// out must hold strlen(in) + 3 bytes (encode) or strlen(in) + 1 (decode).
void obfiEncode(const char* in, char* out, int extra);
int obfiDecode(const char* in, char* out, int extra);

// Creates the file exclusively (0600), or replaces an existing one after
// asking when overwriteMode > 0. Returns the descriptor or a negative code;
// *declined is set (and 0 returned) when the user keeps the existing file.
int obfiOpenOutFile(const char* path, int overwriteMode, bool* declined);
int obfiSetTimeFromFile(int fd);
int obfiWritePw(int fd, const char* text);
// The current time in seconds AND 0xFFFF.
int obfiTimeval();
// 0 when the two 16-bit times agree within the tolerance (allowing a wrap).
int obfiTimeCheck(int a, int b);

// Reads one line from descriptor 0 without stdio buffering, so that prompts
// of a program and of this unit can share the input. Keeps at most size - 1
// characters (the newline included when it fits) and discards the rest of
// the line. Returns the characters kept, or -1 at end of input with nothing
// read.
int obfiReadLine(char* buf, int size);

// Tests: scramble as if the process ran under uid; negative: the real uid.
void obfiSetUserId(long uid);

} // namespace tevra::obf

#endif
