/*
 * Tests how the environment file is found and how the process-wide environment_properties store is
 * filled. get_json_environment_file takes TEVRA_ENVIRONMENT_FILE if it is non-empty, otherwise
 * $HOME, otherwise the installation home, and derives a session file name from the result. The
 * fixture tests write both files into a temporary directory and call capture(). capture() loads
 * the environment file, lays the session file's keys over it, and records both paths under keyword
 * entries. The store is one shared instance, so the fixture clears it before and after every test,
 * and scoped_env restores the override variable.
 */
#include <tevra/environment_properties.hpp>

#include <unistd.h>

#include <gtest/gtest.h>

#include <tevra/configuration_keywords.hpp>
#include <tevra/default_paths.hpp>
#include <tevra/exception.hpp>

#include "scoped_env.hpp"

namespace {

// Appended to HOME as it stands, with no separator handling, which is why a trailing slash gives
// "//" and an empty HOME leaves only the suffix.
const std::string env_file_suffix = "/.tevra/tevra_environment.json";

TEST(JsonEnvironmentFile, PathsFromOverrideAndHome) {
    // Without an override, the session file name ends in the parent process id, so the expected
    // names are built at run time; with an override it ends in a fixed ".cwd" instead.
    const std::string ppid = std::to_string(getppid());
    const struct {
        const char* name;
        const char* override_value;  // null: unset
        const char* home;            // null: unset
        std::string env_file;
        std::string session_file;
    } cases[] = {
        {"home", nullptr, "/home/u", "/home/u" + env_file_suffix, "/home/u" + env_file_suffix + "." + ppid},
        {"empty override means unset", "", "/home/u", "/home/u" + env_file_suffix,
         "/home/u" + env_file_suffix + "." + ppid},
        {"override wins over home", "/tmp/x.json", "/home/u", "/tmp/x.json", "/tmp/x.json.cwd"},
        {"trailing slash kept", nullptr, "/home/u/", "/home/u//.tevra/tevra_environment.json",
         "/home/u//.tevra/tevra_environment.json." + ppid},
        {"empty home", nullptr, "", env_file_suffix, env_file_suffix + "." + ppid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scoped_env in each row restores both variables when the iteration ends, so no
        // row sees another row's setting.
        tevra_test::scoped_env env;
        if (c.override_value) {
            env.set("TEVRA_ENVIRONMENT_FILE", c.override_value);
        } else {
            env.unset("TEVRA_ENVIRONMENT_FILE");
        }
        if (c.home) {
            env.set("HOME", c.home);
        } else {
            env.unset("HOME");
        }
        std::string env_file;
        std::string session_file;
        // ASSERT leaves the whole test on failure, so the rows after a failing one are not run.
        ASSERT_TRUE(tevra::get_json_environment_file(env_file, session_file).ok());
        EXPECT_EQ(env_file, c.env_file);
        EXPECT_EQ(session_file, c.session_file);
    }
}

// With HOME unset, the file falls under get_tevra_home_directory(); only the environment file name
// is checked here.
TEST(JsonEnvironmentFile, UnsetHomeUsesInstallationHome) {
    tevra_test::scoped_env env;
    env.unset("TEVRA_ENVIRONMENT_FILE");
    env.unset("HOME");
    std::string env_file;
    std::string session_file;
    ASSERT_TRUE(tevra::get_json_environment_file(env_file, session_file).ok());
    EXPECT_EQ(env_file, tevra::get_tevra_home_directory().string() + env_file_suffix);
}

// Points the override variable at files in a temporary directory and starts
// every test from an empty store.
class EnvironmentPropertiesTest : public ::testing::Test {
  protected:
    // The session path follows the ".cwd" rule that applies to an override, so tests can write
    // both files by name. The store is cleared because the single instance keeps the values of
    // earlier tests.
    void SetUp() override {
        env_file_ = (dir_.path() / "env.json").string();
        session_file_ = env_file_ + ".cwd";
        env_.set("TEVRA_ENVIRONMENT_FILE", env_file_);
        props().map().clear();
    }
    // Clearing again keeps this test's captured values out of later tests that use the same
    // instance.
    void TearDown() override { props().map().clear(); }

    static tevra::environment_properties& props() { return tevra::environment_properties::instance(); }

    tevra_test::scoped_env env_;
    tevra_test::temp_dir dir_;
    std::string env_file_;
    std::string session_file_;
};

TEST_F(EnvironmentPropertiesTest, InstanceIsOneObject) {
    EXPECT_EQ(&tevra::environment_properties::instance(), &tevra::environment_properties::instance());
}

TEST_F(EnvironmentPropertiesTest, SessionFileOverridesEnvironmentFile) {
    // Both files set tevra_host and the session value wins, while a key found only in the
    // environment file (tevra_port) still comes through.
    dir_.write("env.json", R"({"tevra_host": "file-host", "tevra_port": 1247})");
    dir_.write("env.json.cwd", R"({"tevra_host": "session-host", "tevra_cwd": "/z/home/u/sub"})");
    props().capture();

    EXPECT_EQ(props().get<std::string>("tevra_host"), "session-host");
    EXPECT_EQ(props().get<int>("tevra_port"), 1247);
    EXPECT_EQ(props().get<std::string>("tevra_cwd"), "/z/home/u/sub");
    // capture also records the paths of both files, matching the ones the fixture set up.
    EXPECT_EQ(props().get<std::string>(tevra::CFG_TEVRA_ENVIRONMENT_FILE_KW), env_file_);
    EXPECT_EQ(props().get<std::string>(tevra::CFG_TEVRA_SESSION_ENVIRONMENT_FILE_KW), session_file_);
}

// dir_ lasts across rows, so each row clears the store and deletes the previous row's session file
// first.
TEST_F(EnvironmentPropertiesTest, MissingOrBadSessionFileStillRecordsItsPath) {
    const struct {
        const char* name;
        const char* session_content;  // null: no session file
    } cases[] = {{"absent", nullptr}, {"invalid", "{not json"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        props().map().clear();
        boost::filesystem::remove(session_file_);
        dir_.write("env.json", R"({"tevra_host": "file-host"})");
        if (c.session_content) {
            dir_.write("env.json.cwd", c.session_content);
        }
        props().capture();
        EXPECT_EQ(props().get<std::string>("tevra_host"), "file-host");
        // The session path is recorded even when that file is missing or does not parse, and the
        // environment file's values stay.
        EXPECT_EQ(props().get<std::string>(tevra::CFG_TEVRA_SESSION_ENVIRONMENT_FILE_KW), session_file_);
    }
}

// When the environment file is missing or unusable, capture adds nothing at all, yet entries set
// before the call, such as "kept", survive. The last row is valid JSON but an array, and is still
// refused.
TEST_F(EnvironmentPropertiesTest, MissingOrInvalidEnvironmentFileSetsNoFileKeywords) {
    const struct {
        const char* name;
        const char* content;  // null: no environment file
    } cases[] = {{"absent", nullptr}, {"invalid", "[1, 2"}, {"not an object", "[1, 2]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        props().map().clear();
        boost::filesystem::remove(env_file_);
        if (c.content) {
            dir_.write("env.json", c.content);
        }
        dir_.write("env.json.cwd", R"({"tevra_host": "session-host"})");
        props().set<std::string>("kept", "yes");
        props().capture();
        EXPECT_EQ(props().get<std::string>("kept"), "yes");
        EXPECT_FALSE(props().map().has_entry(tevra::CFG_TEVRA_ENVIRONMENT_FILE_KW));
        EXPECT_FALSE(props().map().has_entry(tevra::CFG_TEVRA_SESSION_ENVIRONMENT_FILE_KW));
        EXPECT_FALSE(props().map().has_entry("tevra_host")) << "nothing of the session file either";
        // A file that is there but unusable is told apart from a missing one.
        EXPECT_EQ(props().broken_file(), c.content ? env_file_ : "");
        // broken_code is negative exactly in the rows that wrote a file, and not negative when the
        // file is absent.
        EXPECT_EQ(props().broken_code() < 0, c.content != nullptr);
    }
}

// Unlike capture, which records the failure, capture_json reports it by throwing a
// tevra::exception with a negative code.
TEST_F(EnvironmentPropertiesTest, CaptureJsonThrowsOnFailure) {
    try {
        props().capture_json((dir_.path() / "absent.json").string());
        // Only reached if capture_json returns, which marks a missing throw as a failure.
        FAIL() << "no exception";
    } catch (const tevra::exception& e) {
        EXPECT_LT(e.code(), 0);
    }
}

// remove drops only the named key and leaves the other entries in place.
TEST_F(EnvironmentPropertiesTest, RemoveDeletesOneKey) {
    props().set<std::string>("a", "1");
    props().set<std::string>("b", "2");
    props().remove("a");
    EXPECT_FALSE(props().map().has_entry("a"));
    EXPECT_TRUE(props().map().has_entry("b"));
}

} // namespace
