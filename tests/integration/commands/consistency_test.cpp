// vfsck and vscan against tevrad: paths relative to the working directory,
// the line each finding gives, local scans, and names that hold quotes and
// the wildcards of a "like" condition.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tevra_test::command_fixture;
using tevra_test::run_result;
using tevra_test::write_tree;

class consistency : public command_fixture {
  protected:
    // path as seen from the programs' working directory.
    std::string relative(const std::string& path) const
    {
        return fs::relative(fs::canonical(path), fs::canonical(work())).string();
    }
};

// A path relative to the working directory is checked as the absolute one
// the catalog records; every difference found is a CORRUPTION line and one
// failure line naming the object and the file, and fails the check.
TEST_F(consistency, vfsck_resolves_relative_paths_and_reports_each_corruption)
{
    write_tree(work() + "/tree", {{"same", "unchanged bytes"}, {"grown", "short"}, {"flipped", "abcdef"}});
    ASSERT_EQ(0, run("vput", {"-k", "-r", work() + "/tree", "checked"}).exit_code);
    const std::string grown = stored_file("checked/grown");
    const std::string flipped = stored_file("checked/flipped");
    const std::string same = stored_file("checked/same");
    std::ofstream(grown, std::ios::app) << "er";
    std::ofstream(flipped, std::ios::in | std::ios::out) << "X";
    const std::string vault = relative(fs::path(same).parent_path().parent_path().string());
    const std::string object = home_collection() + "/checked/";
    const std::string size_line = "CORRUPTION: local file [" + grown + "] size [7] not consistent with Tevra object [" +
                                  object + "grown] size [5].\n";
    const std::string size_failure = "vfsck: corrupt replica of " + object +
                                     "grown: SYS_HEADER_READ_LEN_ERR (-154000): " + grown +
                                     " holds 7 bytes, the object 5\n";
    struct check_case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::string out_line; // a line of standard output
        std::string err;      // all of standard error
    };
    const check_case cases[] = {
        {"a relative directory", {"-r", vault}, 3, size_line, size_failure},
        {"a relative directory with a trailing /", {"-r", vault + "/"}, 3, size_line, size_failure},
        {"a relative file", {relative(grown)}, 3, size_line, size_failure},
        {"a relative file that is intact", {"-K", relative(same)}, 0, "", ""},
        {"a relative file whose checksum differs",
         {"-K", relative(flipped)},
         3,
         "CORRUPTION: local file [" + flipped + "] checksum not consistent with Tevra object [" + object +
             "flipped] checksum.\n",
         "vfsck: corrupt replica of " + object + "flipped: USER_CHKSUM_MISMATCH (-314000): " + flipped +
             " does not match the object's checksum\n"},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result = run("vfsck", c.args);
        EXPECT_EQ(c.exit_code, result.exit_code) << result.out << result.err;
        EXPECT_NE(std::string::npos, result.out.find(c.out_line)) << result.out;
        EXPECT_EQ(std::string::npos, result.out.find("ERROR")) << "every file is registered:\n" << result.out;
        EXPECT_EQ(c.err, result.err);
    }
}

// An operand that exists on this machine is scanned as local files: those
// that no replica is registered for are found, also by a relative path.
TEST_F(consistency, vscan_scans_local_files)
{
    write_tree(work() + "/tree", {{"kept", "k"}});
    ASSERT_EQ(0, run("vput", {"-r", work() + "/tree", "scanned"}).exit_code);
    const std::string kept = stored_file("scanned/kept");
    const std::string vault = fs::path(kept).parent_path().parent_path().string();
    const std::string stray = vault + "/stray";
    std::ofstream(stray) << "nobody's";
    struct scan_case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::string out;
    };
    const scan_case cases[] = {
        {"a registered file", {kept}, 0, ""},
        {"a registered file, relative", {relative(kept)}, 0, ""},
        {"the vault", {"-r", vault}, 3, stray + " is not registered in Tevra\n"},
        {"the vault, relative", {"-r", relative(vault)}, 3, stray + " is not registered in Tevra\n"},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result = run("vscan", c.args);
        EXPECT_EQ(c.exit_code, result.exit_code) << result.out << result.err;
        EXPECT_EQ(c.out, result.out);
        if (c.exit_code != 0) {
            EXPECT_EQ("vscan: not registered: " + stray +
                          ": CAT_NO_ROWS_FOUND (-808000): no replica on this host is stored in it\n",
                      result.err);
        }
    }
}

// A collection name is data in vscan's queries: a quote does not break
// them, and "_" or "%" matches only itself.
TEST_F(consistency, vscan_takes_names_with_quotes_and_wildcards_as_they_are)
{
    write_tree(work() + "/tree", {{"it's/x", "x"}, {"a_c/y", "y"}, {"abc/z", "z"}, {"50%/w", "w"}, {"50ab/v", "v"}});
    ASSERT_EQ(0, run("vput", {"-r", work() + "/tree", "names"}).exit_code);
    for (const char* lost : {"names/abc/z", "names/50ab/v"}) {
        ASSERT_TRUE(fs::remove(stored_file(lost))) << lost;
    }
    const std::string names = home_collection() + "/names/";
    struct scan_case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::string lost; // the object reported missing, if any
    };
    const scan_case cases[] = {
        {"a quote", {"names/it's"}, 0, ""},
        {"a quote, recursively", {"-r", "names/it's"}, 0, ""},
        {"an object below a quote", {"names/it's/x"}, 0, ""},
        {"an underscore", {"-r", "names/a_c"}, 0, ""},
        {"a percent sign", {"-r", "names/50%"}, 0, ""},
        {"what is lost is found", {"-r", "names/abc"}, 3, names + "abc/z"},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result = run("vscan", c.args);
        EXPECT_EQ(c.exit_code, result.exit_code) << result.out << result.err;
        if (c.lost.empty()) {
            EXPECT_EQ("", result.out);
        }
        else {
            EXPECT_NE(std::string::npos, result.out.find("is missing, corresponding to Tevra object " + c.lost + "\n"))
                << result.out;
        }
    }
}

} // namespace
