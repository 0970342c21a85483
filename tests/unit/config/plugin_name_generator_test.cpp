/*
 * Tests plugin_name_generator, which maps between plugin names and shared-object file names of the
 * form "lib<name>.so". generate_plugin_name strips that form off a file name and yields an empty
 * name for any other name. operator() cleans a base name and joins it to a directory by plain
 * concatenation, and exists checks the path built that way. list_plugins appends the plugin names
 * found in a directory to a list. normalize_resource_type keeps only letters, digits, '_' and '-'.
 */
#include <tevra/plugin_name_generator.hpp>

#include <algorithm>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>

#include "scoped_env.hpp"

namespace {

// Only an exact "lib<non-empty>.so" name produces a plugin name: "libtcp.so.1", "tcp.so", "lib.so"
// and "liba.so.so" all give "". Every call still reports success.
TEST(PluginNameGenerator, PluginNameFromFileName) {
    const struct {
        const char* file;
        const char* plugin;
    } cases[] = {
        {"libtcp.so", "tcp"}, {"libnative.so", "native"}, {"libtcp.so.1", ""}, {"tcp.so", ""},
        {"lib.so", ""},       {"liba.so.so", ""},         {"notes.txt", ""},   {"", ""},
        {"libx.so", "x"},
    };
    tevra::plugin_name_generator gen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The "stale" preset shows that a non-matching file overwrites the output with an empty
        // name.
        std::string name = "stale";
        EXPECT_TRUE(gen.generate_plugin_name(c.file, name).ok());
        EXPECT_EQ(name, c.plugin);
    }
}

// Spaces, '!', '.' and '/' are removed, so "../../evil" becomes "evil" inside the given directory.
// A directory without a trailing slash is simply prefixed, giving "/plibtcp.so".
TEST(PluginNameGenerator, FileNameFromCleanedBaseName) {
    const struct {
        const char* base;
        const char* dir;
        const char* so_name;
    } cases[] = {
        {"tcp", "/usr/lib/tevra/plugins/network/", "/usr/lib/tevra/plugins/network/libtcp.so"},
        {"my plug!", "/p/", "/p/libmyplug.so"},
        {"unix_file-system", "", "libunix_file-system.so"},
        {"../../evil", "/p/", "/p/libevil.so"},
        {"tcp", "/p", "/plibtcp.so"},
    };
    tevra::plugin_name_generator gen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        std::string so_name;
        ASSERT_TRUE(gen(c.base, c.dir, so_name).ok());
        EXPECT_EQ(so_name, c.so_name);
    }

    std::string so_name = "unchanged";
    // Every character is removed, so the call fails with this message and leaves the output
    // untouched.
    const tevra::error result = gen("!! ./", "/p/", so_name);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.code(), SYS_INVALID_INPUT_PARAM);
    EXPECT_EQ(result.message(), "operator() - Clean plugin name is empty.");
    EXPECT_EQ(so_name, "unchanged");
}

TEST(PluginNameGenerator, ExistsAndListInADirectory) {
    tevra_test::temp_dir dir;
    boost::filesystem::create_directories(dir.path() / "net");
    dir.write("net/libssl.so", "");
    dir.write("net/libtcp.so", "");
    dir.write("net/readme.txt", "");
    boost::filesystem::create_directories(dir.path() / "net" / "libsub.so.d");
    const std::string net = (dir.path() / "net").string();

    tevra::plugin_name_generator gen;
    EXPECT_TRUE(gen.exists("tcp", net + "/"));
    EXPECT_FALSE(gen.exists("udp", net + "/"));
    EXPECT_FALSE(gen.exists("!!", net + "/"));
    // Without the trailing "/" the name is looked up beside the directory.
    EXPECT_FALSE(gen.exists("tcp", net));
    dir.write("netlibtcp.so", "");
    EXPECT_TRUE(gen.exists("tcp", net));

    // list_plugins appends to the list, so "earlier" stays first. Only libssl.so and libtcp.so
    // count, and since the order of found names is not fixed, the rest is sorted before checking.
    tevra::plugin_list_t list{"earlier"};
    ASSERT_TRUE(gen.list_plugins(net, list).ok());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "earlier");
    std::sort(list.begin() + 1, list.end());
    EXPECT_EQ(list[1], "ssl");
    EXPECT_EQ(list[2], "tcp");
}

TEST(PluginNameGenerator, ListingErrors) {
    tevra::plugin_name_generator gen;
    tevra::plugin_list_t list;
    // Both failures return code -1 with a message naming the problem, and the list stays empty.
    tevra::error result = gen.list_plugins("", list);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.code(), -1);
    EXPECT_EQ(result.message(), "list_plugins - Directory name is empty.");

    result = gen.list_plugins("/no/such/dir", list);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.code(), -1);
    EXPECT_EQ(result.message(), "list_plugins - Plugin directory \"/no/such/dir\" does not exist.");
    EXPECT_TRUE(list.empty());
}

TEST(PluginNameGenerator, NormalizeKeepsLettersDigitsUnderscoreDash) {
    // Spaces, '!', '/' and '.' are dropped, and an empty input stays empty.
    EXPECT_EQ(tevra::normalize_resource_type("unix file_system-2!"), "unixfile_system-2");
    EXPECT_EQ(tevra::normalize_resource_type("a/b.c"), "abc");
    EXPECT_EQ(tevra::normalize_resource_type(""), "");
}

} // namespace
