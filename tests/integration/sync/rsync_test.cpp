// Synchronisation in each direction against tevrad: new targets, equal ones
// (no transfer, "a match" under -v), changed ones, size-only equality of
// different contents, the age skip, and listing without moving.
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tevra_test::command_fixture;
using tevra_test::read_tree;
using tevra_test::run_result;
using tevra_test::write_tree;

size_t count_of(const std::string& text, const std::string& pattern)
{
    const std::regex re(pattern);
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

void make_old(const std::string& path, int minutes)
{
    const time_t then = std::time(nullptr) - minutes * 60;
    const utimbuf times{then, then};
    ASSERT_EQ(0, utime(path.c_str(), &times));
}

class rsync : public command_fixture {
  protected:
    run_result vrsync(std::vector<std::string> args) { return run("vrsync", args); }

    // The grid's copy of a collection, downloaded fresh.
    tevra_test::tree_contents grid_tree(const std::string& collection)
    {
        const std::string copy = work() + "/grid-copy";
        fs::remove_all(copy);
        const run_result got = run("vget", {"-r", collection, copy});
        EXPECT_EQ(0, got.exit_code) << got.err;
        return read_tree(copy);
    }
};

TEST_F(rsync, local_directory_to_collection)
{
    const std::string src = work() + "/src";
    write_tree(src, {{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"sub/c.txt", "charlie"}});

    // A new target: everything goes up.
    run_result r = vrsync({"-r", src, "v:up"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(read_tree(src), grid_tree("up"));

    // An equal target: nothing moves, one "a match" line per file.
    r = vrsync({"-r", "-v", src, "v:up"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(3u, count_of(r.out, "a match no sync required")) << r.out;

    // A changed file goes up, the others stay.
    std::ofstream(src + "/a.txt") << "alpha, changed";
    r = vrsync({"-r", "-v", src, "v:up"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(2u, count_of(r.out, "a match")) << r.out;
    EXPECT_EQ(read_tree(src), grid_tree("up"));

    // Sizes only: equal sizes count as equal whatever the contents.
    std::ofstream(src + "/b.txt") << "BRAVO";
    r = vrsync({"-r", "-s", "-v", src, "v:up"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(3u, count_of(r.out, "a match")) << r.out;
    EXPECT_EQ("file:bravo", grid_tree("up")["b.txt"]);

    // Age: a source changed longer ago than --age is skipped.
    std::ofstream(src + "/sub/c.txt") << "charlie, old news";
    make_old(src + "/sub/c.txt", 11);
    r = vrsync({"-r", "-v", "--age", "10", src + "/sub", "v:up/sub"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(1u, count_of(r.out, "c.txt .* age no sync required")) << r.out;
    EXPECT_EQ("file:charlie", grid_tree("up")["sub/c.txt"]);

    // Listing: what would go up is printed, nothing moves.
    std::ofstream(src + "/d.txt") << "delta";
    r = vrsync({"-r", "-l", src, "v:up"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(src + "/d.txt   5   N\n")) << r.out;
    EXPECT_EQ(0u, grid_tree("up").count("d.txt"));
}

TEST_F(rsync, collection_to_local_directory)
{
    const std::string tree = work() + "/tree";
    write_tree(tree, {{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"sub/c.txt", "charlie"}});
    ASSERT_EQ(0, run("vput", {"-r", tree, "down"}).exit_code);
    const std::string dst = work() + "/dst";

    run_result r = vrsync({"-r", "v:down", dst});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(read_tree(tree), read_tree(dst));

    // Equal: the server compares (the objects carry no checksum) and nothing moves.
    r = vrsync({"-r", "-v", "v:down", dst});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(3u, count_of(r.out, "a match no sync required")) << r.out;

    // A changed local file is brought back.
    std::ofstream(dst + "/a.txt") << "local edit";
    r = vrsync({"-r", "-v", "v:down", dst});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(2u, count_of(r.out, "a match")) << r.out;
    EXPECT_EQ(read_tree(tree), read_tree(dst));

    // Sizes only: a same-size edit stays.
    std::ofstream(dst + "/b.txt") << "BRAVO";
    r = vrsync({"-r", "-s", "v:down", dst});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("file:BRAVO", read_tree(dst)["b.txt"]);

    // Listing prints the pair and downloads nothing (no server comparison,
    // which would carry the download out).
    std::ofstream(dst + "/a.txt") << "edited again";
    r = vrsync({"-r", "-l", "v:down", dst});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(home_collection() + "/down/a.txt   5   N\n")) << r.out;
    EXPECT_EQ("file:edited again", read_tree(dst)["a.txt"]);

    // Age: the objects were changed more than 0 minutes ago by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    r = vrsync({"-r", "-v", "--age", "0", "v:down", dst});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(3u, count_of(r.out, "age no sync required")) << r.out;
    EXPECT_EQ("file:edited again", read_tree(dst)["a.txt"]);
}

TEST_F(rsync, single_files_both_ways_with_stored_checksums)
{
    const std::string file = work() + "/one.txt";
    std::ofstream(file) << "first";
    const std::string object = home_collection() + "/one.txt";
    // New, then equal by the stored checksum (-k registers it).
    ASSERT_EQ(0, run("vput", {"-k", file, object}).exit_code);
    run_result r = vrsync({"-v", file, "v:" + object});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(1u, count_of(r.out, "a match")) << r.out;
    // Changed locally: the checksums differ and the file goes up.
    std::ofstream(file) << "second";
    r = vrsync({"-v", file, "v:" + object});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(0u, count_of(r.out, "a match")) << r.out;
    const std::string back = work() + "/back.txt";
    r = vrsync({"v:" + object, back});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("file:second", read_tree(work())["back.txt"]);
    // A missing source ends the run.
    r = vrsync({work() + "/absent.txt", "v:" + object});
    EXPECT_NE(0, r.exit_code);
}

TEST_F(rsync, collection_to_collection_equal_listed_and_changed)
{
    const std::string tree = work() + "/tree";
    write_tree(tree, {{"a.txt", "alpha"}, {"b.txt", "bravo"}});
    ASSERT_EQ(0, run("vput", {"-k", "-r", tree, "g1"}).exit_code);
    ASSERT_EQ(0, run("vput", {"-k", "-r", tree, "g2"}).exit_code);
    // Equal checksums on both sides: nothing to do.
    run_result r = vrsync({"-r", "-v", "v:g1", "v:g2"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(2u, count_of(r.out, "a match")) << r.out;
    // Listing a copy into a new collection moves nothing.
    r = vrsync({"-r", "-l", "v:g1", "v:g3"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(home_collection() + "/g1/a.txt   5   N\n")) << r.out;
    EXPECT_NE(0, run("vls", {home_collection() + "/g3/a.txt"}).exit_code);

    // Without stored checksums the server compares and copies what differs.
    const std::string changed = work() + "/changed";
    write_tree(changed, {{"a.txt", "ALPHA, changed"}, {"b.txt", "bravo"}});
    ASSERT_EQ(0, run("vput", {"-r", tree, "g4"}).exit_code);
    ASSERT_EQ(0, run("vput", {"-r", changed, "g5"}).exit_code);
    r = vrsync({"-r", "-v", "v:g4", "v:g5"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(1u, count_of(r.out, "a match")) << r.out;
    EXPECT_EQ(1u, count_of(r.out, "a.txt .* MiB \\|")) << r.out;
    EXPECT_EQ(read_tree(tree), grid_tree("g5"));
}

TEST_F(rsync, collection_to_a_new_collection_and_to_one_with_other_stored_checksums)
{
    const std::string tree = work() + "/tree";
    write_tree(tree, {{"a.txt", "alpha"}, {"sub/b.txt", "bravo"}});
    ASSERT_EQ(0, run("vput", {"-k", "-r", tree, "n1"}).exit_code);
    // A target that does not exist yet is copied whole.
    run_result r = vrsync({"-r", "v:n1", "v:n2"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(read_tree(tree), grid_tree("n2"));

    // Both sides hold checksums that differ: the target takes the source's bytes.
    const std::string changed = work() + "/changed";
    write_tree(changed, {{"a.txt", "ALPHA, changed"}, {"sub/b.txt", "bravo"}});
    ASSERT_EQ(0, run("vput", {"-k", "-r", changed, "n3"}).exit_code);
    r = vrsync({"-r", "-v", "v:n1", "v:n3"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(1u, count_of(r.out, "a match")) << r.out;
    EXPECT_EQ(read_tree(tree), grid_tree("n3"));
}

} // namespace
