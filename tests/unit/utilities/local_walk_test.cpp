// Local walks: which paths are walked, loops, directories made and removed,
// name patterns, command lines refused before anything moves.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>
#include <tevra/local_dir.h>
#include <tevra/local_walk.hpp>
#include <tevra/progress_report.h>

#include "temp_dir.hpp"

namespace {

TEST(local_walk, paths_a_user_would_not_want_walked_are_refused)
{
    tevra_test::temp_dir dir;
    const std::string top = dir.mkdir("top");
    dir.write("top/file", "x");
    dir.mkdir("top/sub");
    ASSERT_EQ(0, mkfifo((top + "/fifo").c_str(), 0600));
    // From sub, ".." names top, so this link points at an ancestor.
    ASSERT_EQ(0, symlink("..", (top + "/sub/up").c_str()));
    ASSERT_EQ(0, symlink(".", (top + "/self").c_str()));
    ASSERT_EQ(0, symlink("sub", (top + "/to-sub").c_str()));
    ASSERT_EQ(0, symlink("file", (top + "/to-file").c_str()));
    ASSERT_EQ(0, symlink("nowhere", (top + "/dangling").c_str()));
    // Binding the socket creates a socket file inside top, a kind that is neither file nor
    // directory.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socket_path = top + "/socket";
    // Copies at most one byte less than the buffer; the zeroed last byte keeps the path
    // terminated.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr));

    // All zero, so links are followed; setting link in no_links stops links from being followed.
    grixArguments_t follow{};
    grixArguments_t no_links{};
    no_links.link = 1;
    struct path_case {
        std::string path;
        bool followed;
        bool with_link_option;
    };
    const path_case cases[] = {
        {top + "/file", true, true},
        {top + "/sub", true, true},
        {top + "/to-sub", true, false},  // a link to a sibling is fine, unless links are not followed
        {top + "/to-file", true, false},
        {top + "/sub/up", false, false}, // a link to an ancestor: a loop
        {top + "/self", false, false},   // a link to its own directory: a loop
        {top + "/dangling", false, false},
        {top + "/fifo", false, false},
        {socket_path, false, false},
        {"/dev/null", false, false},
        {top + "/gone", true, true}, // the caller reports what vanished
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each path is checked twice, with links followed and with the link option set.
        EXPECT_EQ(c.followed, tevra::is_path_valid_for_recursion(&follow, c.path));
        EXPECT_EQ(c.with_link_option, tevra::is_path_valid_for_recursion(&no_links, c.path));
    }
    close(sock);
}

TEST(local_walk, a_directory_on_the_current_chain_is_not_entered_twice)
{
    tevra_test::temp_dir dir;
    const std::string top = dir.mkdir("top");
    // alias names top by another path, which tests whether the chain compares the real directory
    // or the text.
    ASSERT_EQ(0, symlink(top.c_str(), (dir.path() + "/alias").c_str()));
    const tevra::local_dir_visit outer(top);
    EXPECT_TRUE(outer.entered());
    {
        // alias resolves to top, which outer still holds, so it is not entered.
        const tevra::local_dir_visit again(dir.path() + "/alias");
        EXPECT_FALSE(again.entered());
        // The parent of top is not on the chain, so it is entered.
        const tevra::local_dir_visit other(dir.path());
        EXPECT_TRUE(other.entered());
    }
    // Once left, a directory may be walked again.
    const tevra::local_dir_visit sibling(dir.path());
    // The scope that held other has ended, so dir.path() is off the chain again while outer still
    // holds top.
    EXPECT_TRUE(sibling.entered());
}

TEST(local_walk, totals_count_regular_files_and_survive_a_link_loop)
{
    tevra_test::temp_dir dir;
    // Three regular files of 2, 3 and 0 bytes, giving 3 files and 5 bytes; the empty one still
    // counts.
    dir.write("t/a", "12");
    dir.write("t/sub/b", "345");
    dir.write("t/sub/deeper/c", "");
    // From t/sub/deeper, "../.." is t itself. Entering it again would loop, and the totals show t
    // was counted only once.
    ASSERT_EQ(0, symlink("../..", (dir.path() + "/t/sub/deeper/loop").c_str()));
    operProgress_t progress{};
    EXPECT_EQ(0, getDirSizeForProgStat(nullptr, (dir.path() + "/t").c_str(), &progress));
    EXPECT_EQ(3, progress.totalNumFiles);
    EXPECT_EQ(5, progress.totalFileSize);
    // A missing top directory is an error, not a total of zero.
    EXPECT_EQ(USER_INPUT_PATH_ERR, getDirSizeForProgStat(nullptr, (dir.path() + "/none").c_str(), &progress));
}

TEST(local_walk, directories_made_and_removed_along_a_path)
{
    tevra_test::temp_dir dir;
    const std::string deep = dir.path() + "/a/b/c";
    // Every missing directory from a down to c is made below the given start.
    EXPECT_EQ(0, mkdirR(dir.path().c_str(), deep.c_str(), 0750));
    struct stat st {};
    ASSERT_EQ(0, stat(deep.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the parent directories of the file path are made, not the file.
    EXPECT_EQ(0, mkdirForFilePath((dir.path() + "/x/y/file").c_str()));
    EXPECT_EQ(0, stat((dir.path() + "/x/y").c_str(), &st));
    dir.write("a/f1", "1");
    dir.write("a/f2", "2");
    // Counts f1 and f2 but not the subdirectory b.
    EXPECT_EQ(2, getNumFilesInDir((dir.path() + "/a").c_str()));
    // Only the files go, so b is still there for rmSubDir to remove.
    EXPECT_EQ(0, rmFilesInDir((dir.path() + "/a").c_str()));
    EXPECT_EQ(0, getNumFilesInDir((dir.path() + "/a").c_str()));
    EXPECT_EQ(0, rmSubDir((dir.path() + "/a").c_str()));
    EXPECT_NE(0, stat((dir.path() + "/a/b").c_str(), &st));
    // Removes y, then x, climbing up to but not including the start directory.
    EXPECT_EQ(0, rmdirR(dir.path().c_str(), (dir.path() + "/x/y").c_str()));
    EXPECT_NE(0, stat((dir.path() + "/x").c_str(), &st));
    // A missing directory gives an error code at or below USER_INPUT_PATH_ERR.
    EXPECT_LT(rmSubDir((dir.path() + "/missing").c_str()), USER_INPUT_PATH_ERR + 1);
    // A failed mkdir carries its errno; a file on the way is not a directory.
    dir.write("plain", "");
    // Making "plain" fails with EEXIST because a file has that name, so the result is
    // UNIX_FILE_MKDIR_ERR minus EEXIST.
    EXPECT_EQ(UNIX_FILE_MKDIR_ERR - EEXIST, mkdirR(dir.path().c_str(), (dir.path() + "/plain/sub").c_str(), 0750));
}

TEST(local_walk, modes_follow_the_umask_and_ignore_modes_without_owner_bits)
{
    tevra_test::temp_dir dir;
    const std::string file = dir.write("f", "");
    // umask can only be read by setting it, so the old value is put straight back.
    const mode_t old = umask(022);
    umask(old);
    // The mode is masked by the umask: with umask 022, 0777 gives 0755.
    EXPECT_EQ(0, myChmod(file.c_str(), 0777));
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0777u & ~old, st.st_mode & 0777u);
    // 044 has no owner bits, so it is ignored and the mode stays as the previous call left it.
    EXPECT_EQ(0, myChmod(file.c_str(), 044));
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0777u & ~old, st.st_mode & 0777u);
}

TEST(local_walk, name_patterns)
{
    // The comment and the blank line are skipped, leaving 2 patterns.
    const std::string text = "# a comment\n\n*.tmp\n/data/*/cache\n";
    pathnamePatterns_t* patterns = readPathnamePatterns(text.data(), static_cast<int>(text.size()));
    ASSERT_NE(nullptr, patterns);
    EXPECT_EQ(2, patterns->num_patterns);
    // matchPathname takes the name and its directory and returns 1 on a match. "*.tmp" matches in
    // any directory.
    EXPECT_EQ(1, matchPathname(patterns, "x.tmp", "/anywhere"));
    EXPECT_EQ(1, matchPathname(patterns, "cache", "/data/run1"));
    EXPECT_EQ(0, matchPathname(patterns, "cache", "/data/run1/deeper")); // wildcards do not cross "/"
    EXPECT_EQ(0, matchPathname(patterns, "x.txt", "/anywhere"));
    freePathnamePatterns(patterns);
    // Null text gives no pattern set at all, not an empty one.
    EXPECT_EQ(nullptr, readPathnamePatterns(nullptr, 3));
    // Text holding only a comment gives a set with zero patterns.
    pathnamePatterns_t* none = readPathnamePatterns("#only\n", 6);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0, none->num_patterns);
    freePathnamePatterns(none);
}

TEST(local_walk, command_lines_refused_before_anything_moves)
{
    tevra_test::temp_dir dir;
    const std::string file = dir.write("f", "1");
    const std::string link = dir.path() + "/same";
    ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));
    grixPathInp_t paths{};
    // A file and a directory as sources, each examined on disk so that its kind is known.
    for (const std::string& p : {file, dir.path()}) {
        ASSERT_EQ(0, addSrcInPath(&paths, p.c_str()));
        ASSERT_GE(parseLocalPath(&paths.srcPath[paths.srcCount - 1]), 0);
    }
    grixArguments_t plain{};
    grixArguments_t recursive{};
    recursive.recursive = 1;
    // Without the recursive option, mixing a file and a directory on one command line is refused.
    EXPECT_EQ(USER_INPUT_OPTION_ERR, tevra::disallow_file_dir_mix_on_command_line(&plain, &paths));
    EXPECT_EQ(0, tevra::disallow_file_dir_mix_on_command_line(&recursive, &paths));
    std::map<std::string, std::string> seen;
    // seen collects the paths met so far and is filled across all the sources.
    EXPECT_EQ(0, tevra::file_system_sanity_check(seen, &recursive, &paths));
    ASSERT_EQ(0, addSrcInPath(&paths, link.c_str()));
    ASSERT_GE(parseLocalPath(&paths.srcPath[paths.srcCount - 1]), 0);
    seen.clear();
    // The link names the same file as the first source, so the sanity check refuses the command
    // line.
    EXPECT_EQ(USER_INPUT_PATH_ERR, tevra::file_system_sanity_check(seen, &recursive, &paths));
    clearGrixPathInp(&paths);
}

} // namespace
