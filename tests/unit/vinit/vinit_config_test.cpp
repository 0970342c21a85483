/*
 * Unit tests for the vinit configuration helpers. They cover how the environment file path is
 * chosen from environment variables, how writeEnvironmentFile creates owner-only directories and
 * files and merges into an existing JSON object, how it refuses unusable files, and which port
 * strings parsePort accepts. A shared fixture gives each test its own temporary directory and puts
 * HOME and TEVRA_ENVIRONMENT_FILE back afterwards, because the tests change them with setenv.
 */
#include "vinit_config.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using tevra::vinit::settings;

class VinitConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal; dir_ then holds the generated name.
        char pattern[] = "/tmp/vinit_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // If a variable is unset here, its optional stays empty, so TearDown unsets it instead of
        // setting it to an empty string.
        saveEnv("HOME", &savedHome_);
        saveEnv("TEVRA_ENVIRONMENT_FILE", &savedEnvFile_);
        values_ = settings{"grid.example.org", 1248, "alice", "tempZone"};
    }
    void TearDown() override {
        restoreEnv("HOME", savedHome_);
        restoreEnv("TEVRA_ENVIRONMENT_FILE", savedEnvFile_);
        std::error_code ec;
        // The error_code overload keeps a cleanup failure from throwing during teardown.
        fs::remove_all(dir_, ec);
    }

    static void saveEnv(const char* name, std::optional<std::string>* saved) {
        if (const char* v = std::getenv(name)) {
            *saved = v;
        }
    }
    static void restoreEnv(const char* name, const std::optional<std::string>& saved) {
        if (saved) {
            setenv(name, saved->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    static std::string content(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Masking with perms::all drops setuid, setgid and sticky bits, so the checks compare only the
    // rwx bits.
    static fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

    fs::path dir_;
    settings values_;
    std::optional<std::string> savedHome_;
    std::optional<std::string> savedEnvFile_;
};

TEST_F(VinitConfigTest, EnvironmentFilePathFollowsVariableThenHome) {
    std::string path, error;
    setenv("TEVRA_ENVIRONMENT_FILE", "/somewhere/env.json", 1);
    ASSERT_TRUE(tevra::vinit::environmentFilePath(&path, &error));
    EXPECT_EQ(path, "/somewhere/env.json");

    // An empty TEVRA_ENVIRONMENT_FILE counts as unset, so the path falls back to HOME plus
    // /.tevra/tevra_environment.json.
    setenv("TEVRA_ENVIRONMENT_FILE", "", 1);
    setenv("HOME", "/home/alice", 1);
    ASSERT_TRUE(tevra::vinit::environmentFilePath(&path, &error));
    EXPECT_EQ(path, "/home/alice/.tevra/tevra_environment.json");

    unsetenv("HOME");
    // With neither variable available, the call fails and must fill in an error message.
    EXPECT_FALSE(tevra::vinit::environmentFilePath(&path, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(VinitConfigTest, NewFileAndDirectoriesAreOwnerOnly) {
    const fs::path file = dir_ / "a" / ".tevra" / "tevra_environment.json";
    std::string error;
    ASSERT_TRUE(tevra::vinit::writeEnvironmentFile(file.string(), values_, &error)) << error;

    EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(file.parent_path()), fs::perms::owner_all);
    // Both missing parent directories are created as 0700 and the file as 0600.
    EXPECT_EQ(mode(dir_ / "a"), fs::perms::owner_all);

    auto doc = nlohmann::json::parse(content(file));
    EXPECT_EQ(doc, (nlohmann::json{{"tevra_host", "grid.example.org"},
                                   {"tevra_port", 1248},
                                   {"tevra_user_name", "alice"},
                                   {"tevra_zone_name", "tempZone"}}));
    // Nothing is left behind beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(VinitConfigTest, ExistingKeysAreKept) {
    const fs::path file = dir_ / "env.json";
    // The existing file's tevra_host must be overwritten, its other keys kept, and the missing
    // keys such as tevra_port added.
    std::ofstream(file) << R"({"tevra_host": "old", "tevra_default_resource": "demoResc", "tevra_log_level": 7})";
    std::string error;
    ASSERT_TRUE(tevra::vinit::writeEnvironmentFile(file.string(), values_, &error)) << error;

    auto doc = nlohmann::json::parse(content(file));
    EXPECT_EQ(doc["tevra_host"], "grid.example.org");
    EXPECT_EQ(doc["tevra_default_resource"], "demoResc");
    EXPECT_EQ(doc["tevra_log_level"], 7);
    EXPECT_EQ(doc["tevra_port"], 1248);
}

TEST_F(VinitConfigTest, UnusableExistingFileIsLeftAlone) {
    const fs::path file = dir_ / "env.json";
    // Malformed JSON and valid JSON whose top level is not an object are all rejected, and the
    // file must stay byte-for-byte unchanged.
    for (const std::string bad : {"{not json", "[1, 2]", "\"text\""}) {
        std::ofstream(file) << bad;
        std::string error;
        EXPECT_FALSE(tevra::vinit::writeEnvironmentFile(file.string(), values_, &error)) << bad;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(content(file), bad);
    }
}

TEST_F(VinitConfigTest, PortMustBeInRange) {
    struct Case {
        const char* text;
        bool ok;
        int port;
    };
    // Only plain decimal digits from 1 to 65535 pass; a leading space, a sign, trailing letters,
    // an empty string and a value past int range all fail.
    const Case cases[] = {
        {"1247", true, 1247}, {"1", true, 1},     {"65535", true, 65535}, {"0", false, 0},
        {"65536", false, 0},  {"-1", false, 0},   {"12a", false, 0},      {"", false, 0},
        {" 80", false, 0},    {"999999999999", false, 0},
    };
    for (const Case& c : cases) {
        int port = 0;
        EXPECT_EQ(tevra::vinit::parsePort(c.text, &port), c.ok) << c.text;
        // The port is compared only on success, since the test makes no claim about its value
        // after a failure.
        if (c.ok) {
            EXPECT_EQ(port, c.port);
        }
    }
}

} // namespace
