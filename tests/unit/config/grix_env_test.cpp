/*
 * Tests getGrixEnv, which fills a grixEnv record from three sources. Built-in defaults are
 * overridden by values captured from the environment file into the environment_properties store,
 * and those in turn by non-empty environment variables named after configuration keywords. The
 * fixture unsets every keyword variable and points TEVRA_ENVIRONMENT_FILE into an empty temporary
 * directory, so the defaults show. load() writes a file and recaptures it into the cleared shared
 * store. getGrixEnv can change the process log level, so the fixture saves the level and puts it
 * back.
 */
#include <tevra/grix_env.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <tevra/configuration_keywords.hpp>
#include <tevra/configuration_parser.hpp>
#include <tevra/environment_properties.hpp>
#include <tevra/error_codes.h>
#include <tevra/log.h>

#include "scoped_env.hpp"

namespace {

// Every variable named after a keyword is unset, the override variable names
// a file of the test, and the store starts empty.
class GrixEnvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::size_t count = 0;
        const tevra::configuration_keyword* keywords = tevra::configuration_keywords(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Unsets the to_env name of each keyword from configuration_keywords, so variables
            // from the shell running the tests cannot change the results.
            env_.unset(tevra::to_env(*keywords[i].keyword));
        }
        env_file_ = (dir_.path() / "env.json").string();
        env_.set("TEVRA_ENVIRONMENT_FILE", env_file_);
        // Saved because getGrixEnv can set the process-wide log level, as
        // LogLevelFromFileUnlessVariableGivesOne shows.
        saved_log_level_ = getGrixLogLevel();
        props().map().clear();
    }
    void TearDown() override {
        props().map().clear();
        setGrixLogLevel(saved_log_level_);
    }

    static tevra::environment_properties& props() { return tevra::environment_properties::instance(); }

    // The store is cleared before capturing, so keys from an earlier load do not survive into this
    // one.
    void load(const std::string& json) {
        dir_.write("env.json", json);
        props().map().clear();
        props().capture();
    }

    tevra_test::scoped_env env_;
    tevra_test::temp_dir dir_;
    std::string env_file_;
    int saved_log_level_ = 0;
};

// No file exists and no keyword variable is set, so each field holds its built-in default. String
// fields without a default come back empty, and the plugin home ends in "usr/lib/tevra/plugins/".
TEST_F(GrixEnvTest, DefaultsWithoutFileOrVariables) {
    grixEnv env;
    ASSERT_EQ(getGrixEnv(&env), 0);
    EXPECT_EQ(env.grixPort, 1247);
    EXPECT_STREQ(env.grixAuthScheme, "native");
    EXPECT_EQ(env.grixMaxSizeForSingleBuffer, 32);
    EXPECT_EQ(env.grixDefaultNumberTransferThreads, 4);
    EXPECT_EQ(env.grixMaximumNumberTransferThreads, 64);
    EXPECT_EQ(env.grixTransBufferSizeForParaTrans, 4);
    EXPECT_EQ(env.grixEncryptionKeySize, 32);
    EXPECT_EQ(env.grixEncryptionSaltSize, 8);
    EXPECT_EQ(env.grixEncryptionNumHashRounds, 16);
    EXPECT_STREQ(env.grixEncryptionAlgorithm, "AES-256-CBC");
    EXPECT_STREQ(env.grixDefaultHashScheme, "sha256");
    EXPECT_STREQ(env.grixMatchHashPolicy, "compatible");
    EXPECT_STREQ(env.grixClientServerPolicy, "CS_NEG_REFUSE");
    EXPECT_STREQ(env.grixClientServerNegotiation, "request_server_negotiation");
    EXPECT_STREQ(env.grixSSLVerifyServer, "hostname");
    EXPECT_STREQ(env.grixHost, "");
    EXPECT_STREQ(env.grixHome, "");
    EXPECT_STREQ(env.grixEnvFile, "");
    EXPECT_NE(std::string(env.grixPluginsHome).find("usr/lib/tevra/plugins/"), std::string::npos);
    // With neither a file nor a variable, the authentication file name is null rather than an
    // empty string.
    EXPECT_EQ(getGrixEnvAuthFileName(), nullptr);
}

// When home and cwd are not given, both are built as "/zone/home/user": "tempZone" and "alice"
// give "/tempZone/home/alice".
TEST_F(GrixEnvTest, VariablesAloneAreEnough) {
    env_.set("TEVRA_HOST", "var-host");
    env_.set("TEVRA_PORT", "2247");
    env_.set("TEVRA_USER_NAME", "alice");
    env_.set("TEVRA_ZONE_NAME", "tempZone");
    grixEnv env;
    ASSERT_EQ(getGrixEnv(&env), 0);
    EXPECT_STREQ(env.grixHost, "var-host");
    EXPECT_EQ(env.grixPort, 2247);
    EXPECT_STREQ(env.grixHome, "/tempZone/home/alice");
    EXPECT_STREQ(env.grixCwd, "/tempZone/home/alice");
}

// The host comes from the variable over the file, while the resource keeps the file's value.
TEST_F(GrixEnvTest, NonEmptyVariableWinsOverFile) {
    load(R"({"tevra_host": "file-host", "tevra_default_resource": "file-resc",
             "tevra_home": "/z/home/u", "tevra_cwd": "/z/home/u/work"})");
    env_.set("TEVRA_HOST", "var-host");
    env_.set("TEVRA_DEFAULT_RESOURCE", "");  // empty: the file's value stays
    grixEnv env;
    ASSERT_EQ(getGrixEnv(&env), 0);
    EXPECT_STREQ(env.grixHost, "var-host");
    EXPECT_STREQ(env.grixDefResource, "file-resc");
    EXPECT_STREQ(env.grixHome, "/z/home/u");
    EXPECT_STREQ(env.grixCwd, "/z/home/u/work");
    // The file paths recorded by capture reach the record's file fields.
    EXPECT_STREQ(env.grixEnvFile, env_file_.c_str());
    EXPECT_STREQ(env.grixSessionEnvFile, (env_file_ + ".cwd").c_str());
}

// The port is accepted both as a JSON number and as decimal text.
TEST_F(GrixEnvTest, IntegersAsNumberOrText) {
    const struct {
        const char* json;
        int port;
    } cases[] = {
        {R"({"tevra_port": 1250})", 1250},
        {R"({"tevra_port": "1251"})", 1251},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        load(c.json);
        grixEnv env;
        ASSERT_EQ(getGrixEnv(&env), 0);
        EXPECT_EQ(env.grixPort, c.port);
    }
}

// Each row holds a value getGrixEnv cannot use, and the call returns that row's error code. The
// rows are letters, empty text, a number beyond int, a fraction and an array. A host of exactly
// NAME_LEN characters is refused as too long.
TEST_F(GrixEnvTest, UnusableValuesGiveNegativeStatus) {
    const std::string long_host(NAME_LEN, 'h');
    const struct {
        std::string json;
        int status;
    } cases[] = {
        {R"({"tevra_port": "12ab"})", SYS_INVALID_INPUT_PARAM},
        {R"({"tevra_port": ""})", SYS_INVALID_INPUT_PARAM},
        {R"({"tevra_port": "99999999999"})", SYS_INVALID_INPUT_PARAM},
        {R"({"tevra_port": 12.5})", SYS_INVALID_INPUT_PARAM},
        {R"({"tevra_host": ["a", "b"]})", SYS_INVALID_INPUT_PARAM},
        {R"({"tevra_host": ")" + long_host + R"("})", USER_STRLEN_TOOLONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        load(c.json);
        grixEnv env;
        EXPECT_EQ(getGrixEnv(&env), c.status);
    }
    // A bad variable fails the call in the same way, even over an empty file.
    env_.set("TEVRA_PORT", "not-a-port");
    load("{}");
    grixEnv env;
    EXPECT_EQ(getGrixEnv(&env), SYS_INVALID_INPUT_PARAM);
}

// Both the public entry point and _getGrixEnv refuse a null record.
TEST_F(GrixEnvTest, NullRecordIsRefused) {
    EXPECT_EQ(getGrixEnv(nullptr), USER__NULL_INPUT_ERR);
    EXPECT_EQ(_getGrixEnv(nullptr), USER__NULL_INPUT_ERR);
}

// A level from the file is stored in the record and also applied to the process log level. A level
// from the variable goes only into the record, so the process level stays at LOG_NOTICE.
TEST_F(GrixEnvTest, LogLevelFromFileUnlessVariableGivesOne) {
    load(R"({"tevra_log_level": 7})");
    grixEnv env;
    setGrixLogLevel(LOG_NOTICE);
    ASSERT_EQ(getGrixEnv(&env), 0);
    EXPECT_EQ(env.grixLogLevel, 7);
    EXPECT_EQ(getGrixLogLevel(), 7);

    setGrixLogLevel(LOG_NOTICE);
    env_.set("TEVRA_LOG_LEVEL", "3");
    ASSERT_EQ(getGrixEnv(&env), 0);
    EXPECT_EQ(env.grixLogLevel, 3);
    EXPECT_EQ(getGrixLogLevel(), LOG_NOTICE);
}

// The second lookup sees the new variable without another load, and the variable wins over the
// file's value.
TEST_F(GrixEnvTest, AuthFileNameFromFileOrVariable) {
    load(R"({"tevra_authentication_file": "/home/u/.tevra/.tevraA"})");
    const char* name = getGrixEnvAuthFileName();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "/home/u/.tevra/.tevraA");

    env_.set("TEVRA_AUTHENTICATION_FILE", "/tmp/auth");
    name = getGrixEnvAuthFileName();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "/tmp/auth");
}

} // namespace
