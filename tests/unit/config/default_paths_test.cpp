/*
 * Checks how installation directories are worked out from the directory that holds the loaded
 * library. The root is two levels above that directory, relative subpaths are joined onto the
 * root, and absolute subpaths come back unchanged. The getters must also agree with where the
 * running test executable lives. Failed config-file lookups must report SYS_INVALID_INPUT_PARAM
 * and leave the output string alone.
 */
#include <tevra/default_paths.hpp>

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <tevra/error_codes.h>

namespace fs = boost::filesystem;

namespace {

// Each row traces one library directory, e.g. "/opt/grid/usr/lib" loses its last two components to
// give root "/opt/grid", and "etc/tevra" joined onto that gives "/opt/grid/etc/tevra"; "/usr/lib"
// climbs to "/" the same way.
TEST(DefaultPaths, DirectoriesDeriveFromLibraryDirectory) {
    const struct {
        const char* lib_dir;
        const char* root;
        const char* config;
        const char* home;
        const char* plugins;
    } cases[] = {
        {"/usr/lib", "/", "/etc/tevra", "/var/lib/tevra", "/usr/lib/tevra/plugins"},
        {"/opt/grid/usr/lib", "/opt/grid", "/opt/grid/etc/tevra", "/opt/grid/var/lib/tevra",
         "/opt/grid/usr/lib/tevra/plugins"},
        // No check that the directory really ends in usr/lib.
        {"/home/u/build/lib", "/home/u", "/home/u/etc/tevra", "/home/u/var/lib/tevra",
         "/home/u/usr/lib/tevra/plugins"},
    };
    for (const auto& c : cases) {
        // Tags any failure with the library directory, so the failing row can be told apart inside
        // the loop.
        SCOPED_TRACE(c.lib_dir);
        EXPECT_EQ(tevra::root_directory_from_lib_directory(c.lib_dir), fs::path(c.root));
        // The config subpath is built with operator/ and the others as plain strings; both forms
        // must give the same joined path.
        EXPECT_EQ(tevra::directory_from_lib_directory(c.lib_dir, fs::path("etc") / "tevra"), fs::path(c.config));
        EXPECT_EQ(tevra::directory_from_lib_directory(c.lib_dir, "var/lib/tevra"), fs::path(c.home));
        EXPECT_EQ(tevra::directory_from_lib_directory(c.lib_dir, "usr/lib/tevra/plugins"), fs::path(c.plugins));
    }
}

TEST(DefaultPaths, AbsolutePathIsKept) {
    // The library directory plays no part once the subpath is absolute, and
    // get_tevra_directory_impl keeps it too.
    EXPECT_EQ(tevra::directory_from_lib_directory("/opt/grid/usr/lib", "/srv/conf"), fs::path("/srv/conf"));
    EXPECT_EQ(tevra::get_tevra_directory_impl("/srv/conf"), fs::path("/srv/conf"));
}

TEST(DefaultPaths, LoaderFindsThisExecutable) {
    // The tests link the library's objects, so the loaded object is the
    // test executable itself.
    const fs::path self = fs::canonical("/proc/self/exe");
    // canonical resolves the /proc/self/exe link, so the expected paths have no links in them; the
    // root is the executable's third ancestor, two above its directory.
    EXPECT_EQ(tevra::get_tevra_lib_directory(), self.parent_path());
    EXPECT_EQ(tevra::get_tevra_root_directory(), self.parent_path().parent_path().parent_path());
    EXPECT_EQ(tevra::get_tevra_config_directory(), tevra::get_tevra_root_directory() / "etc" / "tevra");
    EXPECT_EQ(tevra::get_tevra_home_directory(), tevra::get_tevra_root_directory() / "var" / "lib" / "tevra");
}

// Both lookups share one signature, so a table of function pointers runs the same checks on each.
TEST(DefaultPaths, MissingConfigFileNamesTheFileAsAsked) {
    const struct {
        tevra::error (*lookup)(const std::string&, std::string&);
        const char* what;
    } lookups[] = {
        {tevra::get_full_path_for_config_file, "config directory"},
        {tevra::get_full_path_for_unmoved_configs, "home config directory"},
    };
    for (const auto& l : lookups) {
        SCOPED_TRACE(l.what);
        // The sentinel shows that a failed lookup leaves the output string untouched.
        std::string path = "unchanged";
        const tevra::error result = l.lookup("no_such_file.json", path);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.code(), SYS_INVALID_INPUT_PARAM);
        // The message quotes the file name exactly as it was passed, not a resolved path.
        EXPECT_EQ(result.message(), "config file not found [no_such_file.json]");
        EXPECT_EQ(path, "unchanged");
    }
}

} // namespace
