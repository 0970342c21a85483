/*
 * Tests the password file functions in tevra::obf. obfSavePw writes the file, obfGetPw reads it
 * back, obfRmPw and obfTempOps remove or mark it, and obfiGetEnvFilePath decides where it lives.
 * The fixture points HOME at a fresh temporary directory with an empty .tevra subdirectory and
 * points TEVRA_ENVIRONMENT_FILE at its default place there. It also clears
 * TEVRA_AUTHENTICATION_FILE and resets doTemp, isTemp, timeVal and the user id override, so each
 * test starts with no password file. stdinFeed stands in for a person typing at the prompts.
 */
#include "core/src/auth/obf_internal.hpp"

#include <tevra/error_codes.h>
#include <tevra/limits.h>
#include <tevra/obf.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tevra::obf;

// Replaces standard input with a pipe holding text for the life of the object.
class stdinFeed {
  public:
    explicit stdinFeed(const std::string& text) {
        // The write end is closed after writing, so a read past the text sees end of input instead
        // of blocking. The text must fit in the pipe's buffer, since nothing drains the pipe
        // during the write.
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fds[1]);
        // The real standard input is duplicated into saved_ and put back by the destructor. If the
        // pipe fails, saved_ stays -1 and there is nothing to restore.
        saved_ = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
    }
    ~stdinFeed() {
        if (saved_ >= 0) {
            dup2(saved_, 0);
            close(saved_);
        }
    }

  private:
    int saved_ = -1;
};

class ObfFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/obf_test_XXXXXX";
        // mkdtemp replaces the XXXXXX in pattern in place, so home_ takes the created directory's
        // name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        // An unset HOME is remembered as empty, and TearDown then unsets it again instead of
        // setting it.
        if (const char* h = std::getenv("HOME")) {
            savedHome_ = h;
        }
        setenv("HOME", home_.c_str(), 1);
        // Keep the user's own settings out of the path lookup: the default
        // environment file of the temporary home, which does not exist.
        setenv("TEVRA_ENVIRONMENT_FILE", (home_ / ".tevra" / "tevra_environment.json").c_str(), 1);
        unsetenv("TEVRA_AUTHENTICATION_FILE");
        fs::create_directory(home_ / ".tevra");
        authFile_ = home_ / ".tevra" / ".tevraA";
        // These globals belong to the functions under test and persist between tests. Each is
        // zeroed, and obfiSetUserId(-1) drops any user id a test set.
        doTemp = 0;
        isTemp = 0;
        timeVal = 0;
        obfiSetUserId(-1);
    }

    void TearDown() override {
        doTemp = 0;
        obfiSetUserId(-1);
        if (savedHome_.empty()) {
            unsetenv("HOME");
        } else {
            setenv("HOME", savedHome_.c_str(), 1);
        }
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of TearDown.
        fs::remove_all(home_, ec);
    }

    std::string fileContent() const {
        std::ifstream in(authFile_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void setFileContent(const std::string& content) const {
        std::ofstream(authFile_, std::ios::binary) << content;
    }

    static std::string readPw(int* status) {
        // The buffer is seeded with junk, so the tests can see that a failed read leaves it empty.
        char pw[MAX_PASSWORD_LEN] = "junk";
        *status = obfGetPw(pw);
        return pw;
    }

    fs::path home_;
    fs::path authFile_;
    std::string savedHome_;
};

TEST_F(ObfFileTest, SavedPasswordReadsBack) {
    ASSERT_EQ(obfSavePw(1, 0, 0, "my pass!"), 0);

    std::string content = fileContent();
    // For the 8-character password the file holds 8 bytes, plus kHeaderLen, plus a closing NUL. It
    // begins with a dot, and the plain word must not appear in it.
    ASSERT_EQ(content.size(), 8u + kHeaderLen + 1);
    EXPECT_EQ(content[0], '.');
    EXPECT_EQ(content.back(), '\0');
    EXPECT_EQ(content.find("pass"), std::string::npos);
    // Only the owner read and write bits may be set.
    EXPECT_EQ(fs::status(authFile_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    int status = 1;
    EXPECT_EQ(readPw(&status), "my pass!");
    EXPECT_EQ(status, 0);
}

TEST_F(ObfFileTest, FileThatNoLongerMatchesIsRejected) {
    ASSERT_EQ(obfSavePw(1, 0, 0, "secret"), 0);
    const auto written = fs::last_write_time(authFile_);
    int status = 0;

    // A changed modification time alone makes the saved password unreadable, reported as
    // AUTH_FILE_NOT_ENCRYPTED. Restoring the time and then setting a different user id gives the
    // same result.
    fs::last_write_time(authFile_, written + std::chrono::seconds(100));
    EXPECT_EQ(readPw(&status), "");
    EXPECT_EQ(status, AUTH_FILE_NOT_ENCRYPTED);

    fs::last_write_time(authFile_, written);
    obfiSetUserId(static_cast<long>(getuid()) + 1);
    EXPECT_EQ(readPw(&status), "");
    EXPECT_EQ(status, AUTH_FILE_NOT_ENCRYPTED);

    // With the time restored and the override dropped, the same file reads back again, so neither
    // change altered its bytes.
    obfiSetUserId(-1);
    EXPECT_EQ(readPw(&status), "secret");
    EXPECT_EQ(status, 0);
}

TEST_F(ObfFileTest, TwoWritesOfOnePasswordDiffer) {
    ASSERT_EQ(obfSavePw(1, 0, 0, "secret"), 0);
    const std::string first = fileContent();
    bool differs = false;
    // Up to 100 more saves of the same password; at least one must produce different file content.
    for (int i = 0; i < 100 && !differs; ++i) {
        ASSERT_EQ(obfSavePw(1, 0, 0, "secret"), 0);
        differs = fileContent() != first;
    }
    EXPECT_TRUE(differs);
}

TEST_F(ObfFileTest, PasswordLengthLimits) {
    struct Case {
        const char* name;
        std::string typed; // fed to standard input when given is null
        const char* given;
        int expected;
        std::string stored;
    };
    const std::string p41(41, 'a');
    const std::string p42(42, 'b');
    // A typed password may hold 41 characters and a given one 42; one more is refused in each
    // case. A single character without a line end counts as no password, while two without one are
    // kept. An empty given string falls back to reading standard input.
    const Case cases[] = {
        {"typed 41", p41 + "\n", nullptr, 0, p41},
        {"typed 42", p42 + "\n", nullptr, PASSWORD_EXCEEDS_MAX_SIZE, ""},
        {"given 42", "", p42.c_str(), 0, p42},
        {"given 43", "", "0123456789012345678901234567890123456789abc", PASSWORD_EXCEEDS_MAX_SIZE, ""},
        {"typed empty line", "\n", nullptr, NO_PASSWORD_ENTERED, ""},
        {"typed one character without line end", "x", nullptr, NO_PASSWORD_ENTERED, ""},
        {"typed one character and line end", "x\n", nullptr, 0, "x"},
        {"typed two characters without line end", "xy", nullptr, 0, "xy"},
        {"no input", "", nullptr, NO_PASSWORD_ENTERED, ""},
        {"given empty prompts", "typed\n", "", 0, "typed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Each case starts with no file, so a refused save can be checked by the file's absence.
        fs::remove(authFile_, ec);
        int status;
        {
            stdinFeed feed(c.typed);
            status = obfSavePw(1, 0, 0, c.given);
        }
        EXPECT_EQ(status, c.expected);
        int readStatus = 0;
        std::string pw = readPw(&readStatus);
        if (c.expected == 0) {
            EXPECT_EQ(readStatus, 0);
            EXPECT_EQ(pw, c.stored);
        } else {
            EXPECT_FALSE(fs::exists(authFile_));
        }
    }
}

TEST_F(ObfFileTest, OverlongTypedLineIsConsumedWhole) {
    stdinFeed feed(std::string(150, 'x') + "\nnext\n");
    EXPECT_EQ(obfSavePw(1, 0, 0, nullptr), PASSWORD_EXCEEDS_MAX_SIZE);
    char line[kLineBufSize];
    // The refused save consumed the whole 150-character line, newline included, so the next read
    // starts at the second line and returns its 5 bytes.
    EXPECT_EQ(obfiReadLine(line, sizeof(line)), 5);
    EXPECT_STREQ(line, "next\n");
}

TEST_F(ObfFileTest, EchoOffWithoutTerminalStillReadsPassword) {
    stdinFeed feed("piped\n");
    // The first argument 0 is the no-echo case. Reading from a pipe, with no terminal to change,
    // still yields the password.
    EXPECT_EQ(obfSavePw(0, 0, 0, nullptr), 0);
    int status = 1;
    EXPECT_EQ(readPw(&status), "piped");
}

TEST_F(ObfFileTest, TemporaryPasswordIsMarkedAndRemoved) {
    ASSERT_EQ(obfSavePw(1, 0, 0, "lasting"), 0);
    // obfTempOps(2) on a file not saved as temporary leaves it in place, and isTemp stays 0.
    EXPECT_EQ(obfTempOps(2), 0);
    EXPECT_TRUE(fs::exists(authFile_));
    EXPECT_EQ(isTemp, 0);

    // obfTempOps(1) marks the next save as temporary. Reading that file sets isTemp to 1, and
    // obfTempOps(2) then deletes it. A second delete finds nothing to stat, and operation 7
    // returns 0.
    EXPECT_EQ(obfTempOps(1), 0);
    ASSERT_EQ(obfSavePw(1, 0, 0, "short-lived"), 0);
    int status = 1;
    EXPECT_EQ(readPw(&status), "short-lived");
    EXPECT_EQ(isTemp, 1);
    EXPECT_EQ(obfTempOps(2), 0);
    EXPECT_FALSE(fs::exists(authFile_));
    EXPECT_EQ(obfTempOps(2), UNABLE_TO_STAT_FILE);
    EXPECT_EQ(obfTempOps(7), 0);
}

TEST_F(ObfFileTest, TemporaryPasswordTooLongToReadBackIsRefused) {
    ASSERT_EQ(obfSavePw(1, 0, 0, "old"), 0);
    const std::string before = fileContent();
    obfTempOps(1);
    // While saving temporarily, 29 characters are refused and the old file is left unchanged,
    // while 28 are saved and read back. This limit is below the 42 allowed for an ordinary given
    // password.
    EXPECT_EQ(obfSavePw(1, 0, 0, std::string(29, 't').c_str()), PASSWORD_EXCEEDS_MAX_SIZE);
    EXPECT_EQ(fileContent(), before);

    ASSERT_EQ(obfSavePw(1, 0, 0, std::string(28, 't').c_str()), 0);
    int status = 1;
    EXPECT_EQ(readPw(&status), std::string(28, 't'));
}

TEST_F(ObfFileTest, BadFileContentIsReported) {
    struct Case {
        const char* name;
        std::string content;
        int expected;
    };
    // Content of 60 bytes is reported as too long, while 49 bytes, a NUL-ended plain word and an
    // empty file are each reported as not encrypted. With no file at all, the read reports
    // UNABLE_TO_STAT_FILE.
    const Case cases[] = {
        {"too long", std::string(60, 'a'), PASSWORD_EXCEEDS_MAX_SIZE},
        {"49 characters", std::string(49, 'a'), AUTH_FILE_NOT_ENCRYPTED},
        {"plain text", std::string("hunter2\0", 8), AUTH_FILE_NOT_ENCRYPTED},
        {"empty", "", AUTH_FILE_NOT_ENCRYPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setFileContent(c.content);
        int status = 0;
        EXPECT_EQ(readPw(&status), "");
        EXPECT_EQ(status, c.expected);
    }
    fs::remove(authFile_);
    int status = 0;
    EXPECT_EQ(readPw(&status), "");
    EXPECT_EQ(status, UNABLE_TO_STAT_FILE);
}

TEST_F(ObfFileTest, OverwriteAsksWhenRequested) {
    ASSERT_EQ(obfSavePw(1, 0, 0, "first"), 0);
    {
        // With asking on, the answers "n" and an empty line keep the first password and still
        // return 0; "yes" replaces it.
        stdinFeed feed("n\n");
        EXPECT_EQ(obfSavePw(1, 1, 0, "second"), 0);
    }
    int status = 1;
    EXPECT_EQ(readPw(&status), "first");
    {
        stdinFeed feed("\n");
        EXPECT_EQ(obfSavePw(1, 1, 0, "second"), 0);
    }
    EXPECT_EQ(readPw(&status), "first");
    {
        stdinFeed feed("yes\n");
        EXPECT_EQ(obfSavePw(1, 1, 0, "second"), 0);
    }
    EXPECT_EQ(readPw(&status), "second");
}

TEST_F(ObfFileTest, OverwriteRestoresOwnerOnlyMode) {
    // A file opened up to group and others reading is narrowed back to owner read and write when
    // it is overwritten.
    setFileContent("old");
    fs::permissions(authFile_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
    ASSERT_EQ(obfSavePw(1, 0, 0, "secret"), 0);
    EXPECT_EQ(fs::status(authFile_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ObfFileTest, LinkPlantedAtPathIsNotFollowed) {
    const fs::path target = home_ / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, authFile_);
    // With a symbolic link at the password path the save fails with FILE_AUTH_ERROR, and the
    // link's target keeps its content.
    EXPECT_EQ(obfSavePw(1, 0, 0, "secret"), FILE_AUTH_ERROR);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(ObfFileTest, RemoveAsksUnlessQuiet) {
    // With no file, both modes report AUTH_FILE_DOES_NOT_EXIST. With argument 0 the removal asks,
    // and "no" keeps the file while still returning 0; argument 1 removes without asking.
    EXPECT_EQ(obfRmPw(1), AUTH_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(obfRmPw(0), AUTH_FILE_DOES_NOT_EXIST);

    ASSERT_EQ(obfSavePw(1, 0, 0, "secret"), 0);
    {
        stdinFeed feed("no\n");
        EXPECT_EQ(obfRmPw(0), 0);
    }
    EXPECT_TRUE(fs::exists(authFile_));
    {
        stdinFeed feed("y\n");
        EXPECT_EQ(obfRmPw(0), 0);
    }
    EXPECT_FALSE(fs::exists(authFile_));

    ASSERT_EQ(obfSavePw(1, 0, 0, "secret"), 0);
    EXPECT_EQ(obfRmPw(1), 0);
    EXPECT_FALSE(fs::exists(authFile_));
}

TEST_F(ObfFileTest, EveryFileOperationNeedsHome) {
    // With HOME gone and no environment file named, each call below reports
    // ENVIRONMENT_VAR_HOME_NOT_DEFINED.
    unsetenv("HOME");
    unsetenv("TEVRA_ENVIRONMENT_FILE");
    int status = 0;
    EXPECT_EQ(readPw(&status), "");
    EXPECT_EQ(status, ENVIRONMENT_VAR_HOME_NOT_DEFINED);
    EXPECT_EQ(obfSavePw(1, 0, 0, "secret"), ENVIRONMENT_VAR_HOME_NOT_DEFINED);
    EXPECT_EQ(obfRmPw(1), ENVIRONMENT_VAR_HOME_NOT_DEFINED);
    EXPECT_EQ(obfTempOps(2), ENVIRONMENT_VAR_HOME_NOT_DEFINED);
}

TEST_F(ObfFileTest, MissingDirectoryFailsToOpen) {
    fs::remove_all(home_ / ".tevra");
    // The save does not create the .tevra directory, and without it fails with FILE_AUTH_ERROR.
    EXPECT_EQ(obfSavePw(1, 0, 0, "secret"), FILE_AUTH_ERROR);
}

// Two accounts on one machine: an environment file named apart from the
// default one keeps its password beside it, so that setting up the second
// account leaves the first one's password alone. A password file named
// outright wins over both.
TEST_F(ObfFileTest, NamedEnvironmentFileKeepsItsPasswordBesideIt) {
    const fs::path second = home_ / "second" / "env.json";
    fs::create_directories(second.parent_path());
    ASSERT_EQ(obfSavePw(1, 0, 0, "first secret"), 0);

    struct location_case {
        const char* what;
        std::string environment_file;
        std::string authentication_file;
        fs::path expected;
    };
    // The default environment file, even spelt with a ".." detour, keeps the password at .tevraA
    // under .tevra. Another environment file puts it beside itself, with .tevraA appended to the
    // file's name. A set TEVRA_AUTHENTICATION_FILE is used as given.
    const location_case cases[] = {
        {"the default file", (home_ / ".tevra" / "tevra_environment.json").string(), "", authFile_},
        {"the default file spelt otherwise", (home_ / ".tevra" / ".." / ".tevra" / "tevra_environment.json").string(),
         "", authFile_},
        {"another file", second.string(), "", second.string() + ".tevraA"},
        {"a password file named outright", second.string(), (home_ / "chosen").string(), home_ / "chosen"},
    };
    for (const location_case& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("TEVRA_ENVIRONMENT_FILE", c.environment_file.c_str(), 1);
        if (c.authentication_file.empty()) {
            unsetenv("TEVRA_AUTHENTICATION_FILE");
        } else {
            setenv("TEVRA_AUTHENTICATION_FILE", c.authentication_file.c_str(), 1);
        }
        char path[MAX_NAME_LEN] = "";
        ASSERT_EQ(obfiGetEnvFilePath(path), 0);
        EXPECT_EQ(fs::path(path), c.expected);
    }

    setenv("TEVRA_ENVIRONMENT_FILE", second.c_str(), 1);
    unsetenv("TEVRA_AUTHENTICATION_FILE");
    // Saving under the second environment file must not overwrite the first password, which reads
    // back once the default file is named again.
    ASSERT_EQ(obfSavePw(1, 0, 0, "second secret"), 0);
    int status = 1;
    EXPECT_EQ(readPw(&status), "second secret");
    setenv("TEVRA_ENVIRONMENT_FILE", (home_ / ".tevra" / "tevra_environment.json").c_str(), 1);
    EXPECT_EQ(readPw(&status), "first secret");
    EXPECT_EQ(status, 0);
}

} // namespace
