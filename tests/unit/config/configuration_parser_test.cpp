/*
 * Exercises the configuration store. load merges the top-level keys of JSON objects, with later
 * files overriding earlier ones, and a failed load leaves the contents as they were. Typed reads
 * either return an error or throw a tevra::exception carrying the same kind of code. set replaces
 * an entry whatever the old type, remove deletes it, and to_env maps a key to upper case.
 */
#include <tevra/configuration_parser.hpp>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>
#include <tevra/exception.hpp>

#include "scoped_env.hpp"

namespace {

TEST(ConfigurationParser, LoadMergesTopLevelKeys) {
    tevra_test::temp_dir dir;
    tevra::configuration_parser store;
    ASSERT_TRUE(store.load(dir.write("a.json", R"({"host": "h1", "port": 1247, "list": [1, 2]})")).ok());
    // The second file overrides host and adds zone, while port and list remain. That gives 4
    // entries: host, port, list and zone.
    ASSERT_TRUE(store.load(dir.write("b.json", R"({"host": "h2", "zone": "z"})")).ok());

    EXPECT_EQ(store.get<std::string>("host"), "h2");
    EXPECT_EQ(store.get<int>("port"), 1247);
    EXPECT_EQ(store.get<std::string>("zone"), "z");
    EXPECT_EQ(store.get<std::vector<int>>("list"), (std::vector<int>{1, 2}));
    EXPECT_EQ(store.size(), 4u);
}

TEST(ConfigurationParser, BadFilesFailAndLeaveStoreUnchanged) {
    tevra_test::temp_dir dir;
    const struct {
        const char* name;
        const char* content;  // null: the file is not created
        int64_t code;
    } cases[] = {
        {"missing.json", nullptr, UNIX_FILE_OPEN_ERR},
        {"truncated.json", R"({"host": "h)", SYS_INVALID_INPUT_PARAM},
        {"empty.json", "", SYS_INVALID_INPUT_PARAM},
        {"array.json", R"(["host", "h"])", SYS_INVALID_INPUT_PARAM},
        {"number.json", "42", SYS_INVALID_INPUT_PARAM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tevra::configuration_parser store;
        store.set<std::string>("host", "kept");
        // A null content row yields a path inside the directory without creating the file, which
        // gives UNIX_FILE_OPEN_ERR. Parse errors and top levels that are not objects give
        // SYS_INVALID_INPUT_PARAM.
        const std::string file = c.content ? dir.write(c.name, c.content) : (dir.path() / c.name).string();
        const tevra::error result = store.load(file);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.code(), c.code);
        // Only the pre-set entry remains, so nothing from a failed file is merged in part.
        EXPECT_EQ(store.size(), 1u);
        EXPECT_EQ(store.get<std::string>("host"), "kept");
    }
}

TEST(ConfigurationParser, TypedReadsReportMissingKeysAndWrongTypes) {
    tevra::configuration_parser store;
    ASSERT_TRUE(store.load_text(R"({"port": "1247", "size": 32})", "inline").ok());

    int port = -1;
    // "1247" is a JSON string, so reading it as an int fails with SYS_INVALID_DATA_TYPE and is not
    // converted. The output variable is left untouched.
    tevra::error result = store.get("port", port);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.code(), SYS_INVALID_DATA_TYPE);
    EXPECT_EQ(port, -1);

    result = store.get("absent", port);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.code(), UNMATCHED_KEY_OR_INDEX);

    EXPECT_THROW(store.get<std::string>("size"), tevra::exception);
    try {
        store.get<int>("absent");
        FAIL() << "no exception";
    } catch (const tevra::exception& e) {
        EXPECT_EQ(e.code(), UNMATCHED_KEY_OR_INDEX);
    }
}

TEST(ConfigurationParser, SetReplacesAndRemoveDeletes) {
    tevra::configuration_parser store;
    // set returns a reference to the stored value. A later set under the same key with another
    // type replaces the entry.
    auto& stored = store.set<int>("threads", 4);
    EXPECT_EQ(stored, 4);
    store.set<std::string>("threads", "eight");
    EXPECT_EQ(store.get<std::string>("threads"), "eight");
    EXPECT_TRUE(store.has_entry("threads"));
    store.remove("threads");
    EXPECT_FALSE(store.has_entry("threads"));
    store.remove("threads");  // removing an absent key is harmless
}

TEST(ConfigurationParser, ToEnvIsUpperCase) {
    EXPECT_EQ(tevra::to_env("tevra_environment_file"), "TEVRA_ENVIRONMENT_FILE");
    EXPECT_EQ(tevra::to_env("xmsg_port"), "XMSG_PORT");
    // An empty key maps to an empty name.
    EXPECT_EQ(tevra::to_env(""), "");
}

} // namespace
