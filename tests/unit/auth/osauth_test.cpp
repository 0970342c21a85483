// OS authentication routines: authenticator, response, key file and the
// helper program's answer (stand-in helpers are small shell scripts).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <tevra/default_paths.hpp>
#include <tevra/error_codes.h>
#include <tevra/osauth.h>

#include "core/src/auth/osauth_internal.hpp"

namespace {

// Each test gets a fresh temporary directory, the current user's name and a fixed challenge.
// TearDown clears the environment variables the tests set and deletes the directory with
// everything in it.
class osauth : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array,
        // not a string literal.
        char pattern[] = "/tmp/tevra-osauth-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_GE(osauthGetUsername(user_, sizeof user_), 0);
        for (int i = 0; i < OSAUTH_CHALLENGE_LEN; ++i) {
            // Bytes follow i*3+1 (1, 4, 7, ...), so digests are the same on every run. Past 127
            // the cast to char wraps.
            challenge_[i] = static_cast<char>(i * 3 + 1);
        }
    }
    void TearDown() override
    {
        ::unsetenv("tevraOsAuthKeyfile");
        ::unsetenv("OSAUTH_USERNAME");
        std::filesystem::remove_all(dir_);
    }
    std::string write_file(const std::string& name, const std::string& content, mode_t mode = 0600)
    {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, before chmod
        // runs. The mode is applied only after writing, so read-only modes such as 0400 can still
        // be given content.
        std::ofstream(path, std::ios::binary) << content;
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string dir_;
    char user_[256] = {};
    char challenge_[OSAUTH_CHALLENGE_LEN] = {};
};

std::string md5_of(const std::string& data)
{
    unsigned char out[16];
    unsigned int len = 0;
    // One-shot MD5 through OpenSSL EVP. The 16 raw bytes are returned whole, zero bytes included,
    // so comparisons are byte-exact.
    EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(out), 16);
}

TEST_F(osauth, authenticator_binds_name_uid_challenge_and_key)
{
    struct case_t {
        const char* name;
        std::string key;
    };
    const case_t cases[] = {{"alice", "secret key"}, {"", "k"}, {"bob", ""}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        char out[16];
        ASSERT_EQ(osauthGenerateAuthenticator(const_cast<char*>(c.name), 42, challenge_, const_cast<char*>(c.key.data()),
                                              static_cast<int>(c.key.size()), out, sizeof out),
                  0);
        const int uid = 42;
        // The expected authenticator is MD5 over the name, the four bytes of the uid in host
        // order, the whole challenge and the key, joined with no separators. An empty name or key
        // adds nothing. For "alice", that is 5 name bytes, then 4 uid bytes, then the challenge,
        // then 10 key bytes.
        const std::string block = std::string(c.name) + std::string(reinterpret_cast<const char*>(&uid), 4) +
                                  std::string(challenge_, sizeof challenge_) + c.key;
        EXPECT_EQ(std::string(out, 16), md5_of(block));
    }
    char small[15];
    // An output buffer smaller than 16 bytes, or a null one, is refused with
    // USER_INPUT_OPTION_ERR.
    EXPECT_EQ(osauthGenerateAuthenticator(user_, 1, challenge_, nullptr, 0, small, sizeof small), USER_INPUT_OPTION_ERR);
    EXPECT_EQ(osauthGenerateAuthenticator(user_, 1, challenge_, nullptr, 0, nullptr, 16), USER_INPUT_OPTION_ERR);
}

TEST_F(osauth, verification_takes_the_right_response_only)
{
    const std::string key = "the shared key";
    const int uid = static_cast<int>(::getuid());
    bool saw_zero = false;
    // The first two challenge bytes change each round until some raw digest contains a zero byte.
    // saw_zero confirms that this edge case was reached, since otherwise the inner check would
    // never run.
    for (int round = 0; round < 400; ++round) {
        challenge_[0] = static_cast<char>(round);
        challenge_[1] = static_cast<char>(round >> 8);
        char authenticator[16];
        ASSERT_EQ(osauthGenerateAuthenticator(user_, uid, challenge_, const_cast<char*>(key.data()),
                                              static_cast<int>(key.size()), authenticator, 16),
                  0);
        char response[16];
        osauthResponse(challenge_, authenticator, response);
        ASSERT_EQ(osauthVerifyWithKey(challenge_, user_, response, key.data(), static_cast<int>(key.size())), 0);
        // The digest without its zero bytes made 1 is not the response.
        const std::string raw = md5_of(std::string(challenge_, 64) + std::string(authenticator, 16) + std::string(34, '\0'));
        if (raw.find('\0') != std::string::npos) {
            saw_zero = true;
            EXPECT_EQ(osauthVerifyWithKey(challenge_, user_, raw.data(), key.data(), static_cast<int>(key.size())),
                      CAT_INVALID_AUTHENTICATION);
        }
    }
    EXPECT_TRUE(saw_zero);
    // Only the first byte is 1; the remaining 15 are zero.
    char wrong[16] = {1};
    EXPECT_EQ(osauthVerifyWithKey(challenge_, user_, wrong, key.data(), static_cast<int>(key.size())),
              CAT_INVALID_AUTHENTICATION);
    // For a user the system does not know, the lookup error is what comes back, not an
    // authentication failure.
    EXPECT_EQ(osauthVerifyWithKey(challenge_, "no-such-user-tevra", wrong, key.data(), 1), SYS_USER_RETRIEVE_ERR);
}

TEST_F(osauth, key_file_location_and_reading)
{
    char path[4096];
    ::setenv("tevraOsAuthKeyfile", "", 1);
    ASSERT_EQ(osauthKeyFilePath(path, sizeof path), 0);
    EXPECT_EQ(std::string(path), (tevra::get_tevra_root_directory() / "etc/tevra/tevra.key").string());

    const std::string empty = write_file("empty.key", "");
    ::setenv("tevraOsAuthKeyfile", empty.c_str(), 1);
    char* key = nullptr;
    int len = -1;
    // An empty key file still succeeds, with length 0. Keys are released with std::free, as
    // everywhere in this file.
    ASSERT_EQ(osauthGetKey(&key, &len), 0);
    EXPECT_EQ(len, 0);
    std::free(key);

    // The key holds a zero byte, so the result must be read by its length, not as a C string.
    const std::string full = write_file("full.key", std::string("ab\0cd", 5));
    ::setenv("tevraOsAuthKeyfile", full.c_str(), 1);
    ASSERT_EQ(osauthGetKey(&key, &len), 0);
    EXPECT_EQ(std::string(key, static_cast<size_t>(len)), std::string("ab\0cd", 5));
    std::free(key);

    ::setenv("tevraOsAuthKeyfile", (dir_ + "/missing.key").c_str(), 1);
    EXPECT_EQ(osauthGetKey(&key, &len), FILE_AUTH_ERROR);
    // A null output pointer is rejected with USER__NULL_INPUT_ERR, a separate error from the
    // missing file's FILE_AUTH_ERROR.
    EXPECT_EQ(osauthGetKey(nullptr, &len), USER__NULL_INPUT_ERR);
}

TEST_F(osauth, a_key_that_protects_logins_is_private_and_long_enough)
{
    struct key_case {
        const char* name;
        std::string content;
        mode_t mode;
        int expected;
        const char* reason; // part of the text that says why; null: none
    };
    const std::string good(OSAUTH_MIN_KEY_LEN, 'k');
    // The key must be at least OSAUTH_MIN_KEY_LEN bytes long and have no group or other permission
    // bits. Owner write is allowed, and extra bytes, zero bytes included, come back whole.
    const key_case cases[] = {
        {"owner only", good, 0400, 0, nullptr},
        {"owner may write", good + std::string("\0z", 2), 0600, 0, nullptr},
        {"empty", "", 0400, FILE_AUTH_ERROR, "fewer than"},
        {"one byte short", good.substr(1), 0400, FILE_AUTH_ERROR, "fewer than"},
        {"group may read", good, 0640, FILE_AUTH_ERROR, "group or others"},
        {"others may read", good, 0604, FILE_AUTH_ERROR, "group or others"},
        {"group may write", good, 0620, FILE_AUTH_ERROR, "group or others"},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file("key", c.content, c.mode);
        char* key = nullptr;
        int len = -1;
        // Starting from a non-null marker shows that a successful read resets why to null. On
        // failure why names the reason and key stays null.
        const char* why = "unset";
        EXPECT_EQ(osauthReadPrivateKey(path.c_str(), &key, &len, &why), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(why, nullptr);
            EXPECT_EQ(std::string(key, static_cast<size_t>(len)), c.content);
        }
        else {
            ASSERT_NE(why, nullptr);
            EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
            EXPECT_EQ(key, nullptr);
        }
        std::free(key);
        // Removing the file is needed because the next case's write_file could not reopen a 0400
        // file for writing.
        std::filesystem::remove(path);
    }
    const char* why = nullptr;
    char* key = nullptr;
    int len = 0;
    // A directory is refused as not a regular file. A null why pointer is also accepted, on the
    // missing-file call below.
    EXPECT_EQ(osauthReadPrivateKey(dir_.c_str(), &key, &len, &why), FILE_AUTH_ERROR);
    EXPECT_NE(std::string(why ? why : "").find("not a regular file"), std::string::npos);
    EXPECT_EQ(osauthReadPrivateKey((dir_ + "/missing.key").c_str(), &key, &len, nullptr), FILE_AUTH_ERROR);
    EXPECT_EQ(osauthReadPrivateKey(nullptr, &key, &len, &why), USER__NULL_INPUT_ERR);
}

TEST_F(osauth, helper_answers_are_checked)
{
    struct helper_case {
        const char* name;
        std::string script;
        int buffer;
        int expected;
        const char* answer; // null: not looked at
    };
    // Every helper drains its input with cat first. Only exactly 16 bytes of output from a clean
    // exit succeed. A non-zero exit, empty or short output, or being killed each fail with one
    // code, and output longer than the buffer fails with another. Output written in two pieces
    // with a pause between them is still gathered whole.
    const helper_case cases[] = {
        {"good", "printf '%-16.16s' \"$OSAUTH_USERNAME\"", 16, 0, "alice           "},
        // Never in the caller's directory, where it might find what to load.
        {"runs in /", "printf '%-16.16s' \"$(pwd)\"", 16, 0, "/               "},
        {"exits 1", "echo no such key; exit 1", 16, EXEC_CMD_OUTPUT_TOO_LARGE, nullptr},
        {"too long for the buffer", "printf '%020d' 7", 16, BAD_EXEC_CMD_PATH, nullptr},
        {"nothing at all", "exit 0", 16, EXEC_CMD_OUTPUT_TOO_LARGE, nullptr},
        {"too short", "printf 'short'", 16, EXEC_CMD_OUTPUT_TOO_LARGE, nullptr},
        {"killed", "kill -9 $$", 16, EXEC_CMD_OUTPUT_TOO_LARGE, nullptr},
        {"in pieces", "printf '12345678'; sleep 0.1; printf 'abcdefgh'", 16, 0, nullptr},
    };
    ::setenv("OSAUTH_USERNAME", "someone-else", 1); // the caller's own is replaced
    const std::filesystem::path caller_directory = std::filesystem::current_path();
    // Moving into the temporary directory lets the "runs in /" row show that the helper's working
    // directory differs from the caller's. The original directory is restored after the loop.
    std::filesystem::current_path(dir_);
    for (const helper_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string helper = write_file("helper", "#!/bin/sh\ncat >/dev/null\n" + c.script + "\n", 0700);
        char out[64] = {};
        // The "good" row gets "alice", the name passed in, as OSAUTH_USERNAME, not the
        // "someone-else" set in the environment.
        EXPECT_EQ(tevra::osauth::get_auth_from(helper.c_str(), challenge_, "alice", out, c.buffer), c.expected);
        if (c.answer) {
            EXPECT_EQ(std::string(out, 16), c.answer);
        }
    }
    std::filesystem::current_path(caller_directory);
    char out[16];
    // A helper path that does not exist gives SYS_FORK_ERROR.
    EXPECT_EQ(tevra::osauth::get_auth_from((dir_ + "/absent").c_str(), challenge_, "alice", out, 16), SYS_FORK_ERROR);
}

} // namespace
