// Checksums of local files: streaming across chunk boundaries, verification
// and the failures a caller must be able to tell apart.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <tevra/checksum.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/hasher.hpp>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory from mkdtemp, and TearDown deletes that directory with
// everything written into it.
class LocalFileChecksum : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp overwrites the XXXXXX suffix in place, so the pattern must be a writable array,
        // and it holds the real path afterwards.
        char pattern[] = "/tmp/tevra_checksum_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& content)
    {
        const std::string path = (dir_ / name).string();
        // The ofstream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is returned. Binary mode keeps the zero bytes.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path dir_;
};

// Computes the expected text with a single update over the whole string, as the reference that the
// chunked file read must match.
std::string in_memory(const std::string& scheme, const std::string& data)
{
    tevra::Hasher hasher;
    EXPECT_TRUE(tevra::getHasher(scheme, hasher).ok());
    EXPECT_TRUE(hasher.update(data).ok());
    std::string text;
    EXPECT_TRUE(hasher.digest(text).ok());
    return text;
}

TEST_F(LocalFileChecksum, MatchesInMemoryChecksumAcrossChunkBoundaries)
{
    // Sizes around the read chunk (4 MiB) catch lost or repeated tails.
    const std::size_t chunk = 4u << 20;
    // With the 4194304-byte chunk, the sizes are 0, 3, 4194303, 4194304, 4194305 and 8388613.
    for (std::size_t size : {std::size_t{0}, std::size_t{3}, chunk - 1, chunk, chunk + 1, 2 * chunk + 5}) {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // The content includes zero bytes and changes with position, so a repeated or dropped
            // chunk changes the checksum.
            data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
        }
        const std::string path = write("data", data);
        for (const char* scheme : {"md5", "sha1", "sha256", "sha512", "adler32"}) {
            SCOPED_TRACE(std::string(scheme) + " size " + std::to_string(size));
            std::string text;
            // A zero return means success, with the checksum text written to text.
            ASSERT_EQ(tevra::checksum_local_file(path.c_str(), scheme, text), 0);
            EXPECT_EQ(text, in_memory(scheme, data));
        }
    }
}

TEST_F(LocalFileChecksum, ChksumLocFileWritesNameLenText)
{
    const std::string path = write("abc", "abc");
    struct scheme_case {
        const char* scheme;
        int status;
        const char* text;
    };
    // The last field is the expected text, or null where the output is not checked. sha512 must
    // fail and leave an empty string, and an upper-case scheme name is refused as unknown.
    const scheme_case cases[] = {
        {"md5", 0, "900150983cd24fb0d6963f7d28e17f72"},
        {"sha1", 0, "sha1:qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
        {"sha256", 0, "sha2:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
        {"adler32", 0, "adler32:024d0127"},
        // 95 characters cannot be put into a NAME_LEN buffer.
        {"sha512", USER_STRLEN_TOOLONG, ""},
        {"MD5", SYS_INVALID_INPUT_PARAM, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        // The buffer has 8 spare bytes, all set to 'X', so any write at index NAME_LEN or beyond
        // shows up even when the call fails.
        char out[NAME_LEN + 8];
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(chksumLocFile(path.c_str(), out, c.scheme), c.status);
        if (c.text) {
            EXPECT_STREQ(out, c.text);
        }
        EXPECT_EQ(out[NAME_LEN], 'X') << "wrote past NAME_LEN";
    }
}

// HOME is pointed at the temporary directory and both variables are unset, so the default scheme
// comes from no outside setting. Both a null and an empty scheme then select the sha256 form.
TEST_F(LocalFileChecksum, DefaultSchemeComesFromTheEnvironment)
{
    const std::string path = write("abc", "abc");
    setenv("HOME", dir_.c_str(), 1);
    unsetenv("TEVRA_DEFAULT_HASH_SCHEME");
    unsetenv("TEVRA_ENVIRONMENT_FILE");
    char out[NAME_LEN];
    ASSERT_EQ(chksumLocFile(path.c_str(), out, nullptr), 0);
    EXPECT_STREQ(out, "sha2:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    ASSERT_EQ(chksumLocFile(path.c_str(), out, ""), 0);
    EXPECT_STREQ(out, "sha2:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");

    // Setting the variable switches the default to the bare md5 hex form.
    setenv("TEVRA_DEFAULT_HASH_SCHEME", "md5", 1);
    ASSERT_EQ(chksumLocFile(path.c_str(), out, nullptr), 0);
    EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
    // The variable is removed so that later tests see the default again.
    unsetenv("TEVRA_DEFAULT_HASH_SCHEME");
}

// md5 text matches regardless of case, and base64 text does not. A recognised scheme with a wrong
// or empty value is a mismatch, while an unknown prefix or an empty string is an invalid
// parameter.
TEST_F(LocalFileChecksum, VerifyMatchesMismatchesAndFailures)
{
    const std::string path = write("abc", "abc");
    struct verify_case {
        const char* checksum;
        int status;
    };
    const verify_case cases[] = {
        {"900150983cd24fb0d6963f7d28e17f72", 0},
        {"900150983CD24FB0D6963F7D28E17F72", 0},
        {"sha1:qZk+NkcGgWq6PiVxeFDCbJzQ2J0=", 0},
        {"sha2:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", 0},
        {"sha512:3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==", 0},
        {"adler32:024d0127", 0},
        {"d41d8cd98f00b204e9800998ecf8427e", USER_CHKSUM_MISMATCH},
        {"0", USER_CHKSUM_MISMATCH},
        {"sha2:UNGWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", USER_CHKSUM_MISMATCH},
        {"adler32:", USER_CHKSUM_MISMATCH},
        {"sha256:whatever", SYS_INVALID_INPUT_PARAM},
        {"", SYS_INVALID_INPUT_PARAM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.checksum);
        // A null third argument asks for the comparison alone, with no copy of the computed
        // checksum.
        EXPECT_EQ(verifyChksumLocFile(path.c_str(), c.checksum, nullptr), c.status);
    }
    char out[NAME_LEN];
    // On a mismatch, the computed checksum is written in the scheme of the expected string.
    EXPECT_EQ(verifyChksumLocFile(path.c_str(), "adler32:00000000", out), USER_CHKSUM_MISMATCH);
    EXPECT_STREQ(out, "adler32:024d0127");
}

// Open failures are reported as UNIX_FILE_OPEN_ERR minus errno, so the caller can recover errno by
// subtracting the status from UNIX_FILE_OPEN_ERR.
TEST_F(LocalFileChecksum, UnreadablePathsGiveErrnoCodes)
{
    const std::string missing = (dir_ / "missing").string();
    char out[NAME_LEN];
    EXPECT_EQ(chksumLocFile(missing.c_str(), out, "md5"), UNIX_FILE_OPEN_ERR - ENOENT);
    EXPECT_EQ(verifyChksumLocFile(missing.c_str(), "900150983cd24fb0d6963f7d28e17f72", nullptr),
              UNIX_FILE_OPEN_ERR - ENOENT);
    // A directory is refused with EISDIR instead of being read.
    EXPECT_EQ(chksumLocFile(dir_.c_str(), out, "md5"), UNIX_FILE_OPEN_ERR - EISDIR);

    // A FIFO without a writer would block a plain open and never end.
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO is refused with EINVAL instead of blocking, so the test ends even with no writer.
    EXPECT_EQ(chksumLocFile(fifo.c_str(), out, "md5"), UNIX_FILE_OPEN_ERR - EINVAL);

    EXPECT_EQ(chksumLocFile(nullptr, out, "md5"), USER__NULL_INPUT_ERR);
    // The path is missing, yet the result is the null-input error and not ENOENT, so the null
    // checksum is checked before the file is opened.
    EXPECT_EQ(verifyChksumLocFile(missing.c_str(), nullptr, nullptr), USER__NULL_INPUT_ERR);
}

// rcChksumLocFile stores the checksum text in condInput under the keyword given by the caller.
TEST_F(LocalFileChecksum, RcChksumLocFileStoresUnderKeyword)
{
    const std::string path = write("abc", "abc");
    // Value-initialisation gives an empty key-value list, and clearKeyVal at the end releases what
    // was added.
    keyValPair_t condInput{};
    ASSERT_EQ(rcChksumLocFile(path.c_str(), VERIFY_CHKSUM_KW, &condInput, "adler32"), 0);
    ASSERT_NE(getValByKey(&condInput, VERIFY_CHKSUM_KW), nullptr);
    EXPECT_STREQ(getValByKey(&condInput, VERIFY_CHKSUM_KW), "adler32:024d0127");

    const std::string missing = (dir_ / "missing").string();
    // On failure, nothing is stored under the keyword.
    EXPECT_EQ(rcChksumLocFile(missing.c_str(), RSYNC_CHKSUM_KW, &condInput, "md5"), UNIX_FILE_OPEN_ERR - ENOENT);
    EXPECT_EQ(getValByKey(&condInput, RSYNC_CHKSUM_KW), nullptr);
    // A null condInput is refused before the file is read.
    EXPECT_EQ(rcChksumLocFile(path.c_str(), "k", nullptr, "md5"), USER__NULL_INPUT_ERR);
    clearKeyVal(&condInput);
}

} // namespace
