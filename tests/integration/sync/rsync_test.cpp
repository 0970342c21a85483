// Synchronisation in each direction against tevrad: new targets, equal ones
// (no transfer, "a match" under -v), changed ones, size-only equality of
// different contents, the age skip, listing without moving or making, a
// directory that cannot be read, a collection into itself, and the
// permission bits of a single file.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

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

// The first group of every match of pattern in out.
std::set<std::string> names_matching(const std::string& out, const std::string& pattern)
{
    std::set<std::string> names;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

// The last elements of the paths a listing names ("path   size   N").
std::set<std::string> listed_names(const std::string& out)
{
    return names_matching(out, "([^/\n]+)   [0-9]+   N\n");
}

// The names a run under -v moved: those of its timing lines.
std::set<std::string> moved_names(const std::string& out)
{
    return names_matching(out, "\n? +([^ \n]+) +[0-9.]+ MiB \\|");
}

class rsync : public command_fixture {
  protected:
    run_result vrsync(std::vector<std::string> args) { return run("vrsync", args); }

    // vrsync held to file permissions: root passes over them by two
    // capabilities, which it runs without here.
    run_result vrsync_within_permissions(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"/usr/bin/env", "-C", work()};
        if (::geteuid() == 0) {
            argv.insert(argv.end(), {"setpriv", "--bounding-set=-dac_override,-dac_read_search"});
        }
        argv.push_back(tevra_test::build_dir() + "/bin/vrsync");
        argv.insert(argv.end(), args.begin(), args.end());
        return tevra_test::run_program(argv);
    }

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

// A directory the user may not read is reported, one line naming it, and the
// walk goes on: the rest is synchronised and the run fails (exit 3), never
// aborts.
TEST_F(rsync, an_unreadable_directory_is_reported_and_the_rest_synchronised)
{
    struct closed_case {
        const char* what;
        fs::perms mode;
    };
    const closed_case cases[] = {
        {"nobody may list it", fs::perms::none},
        {"it can be listed but not entered", fs::perms::owner_read},
    };
    int n = 0;
    for (const closed_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = work() + "/closed" + std::to_string(++n);
        write_tree(src, {{"a.txt", "alpha"}, {"open/b.txt", "bravo"}, {"shut/c.txt", "charlie"}});
        fs::permissions(src + "/shut", c.mode);
        const std::string coll = "closed" + std::to_string(n);
        const run_result r = vrsync_within_permissions({"-r", src, "v:" + coll});
        fs::permissions(src + "/shut", fs::perms::owner_all);
        EXPECT_EQ(3, r.exit_code) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("vrsync: cannot ")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(src + "/shut")) << r.err;
        const tevra_test::tree_contents grid = grid_tree(coll);
        EXPECT_EQ("file:alpha", grid.count("a.txt") ? grid.at("a.txt") : "");
        EXPECT_EQ("file:bravo", grid.count("open/b.txt") ? grid.at("open/b.txt") : "");
        EXPECT_EQ(0u, grid.count("shut/c.txt"));
    }
}

// A listing makes no collection or directory and moves nothing, and names
// exactly the pairs the run then moves: also those whose object holds no
// checksum, where the run leaves the comparison to the server.
TEST_F(rsync, a_listing_changes_nothing_and_names_exactly_what_the_run_moves)
{
    const std::string before = work() + "/before";
    const std::string after = work() + "/after";
    write_tree(before, {{"same.txt", "equal"}, {"grown.txt", "hello"}, {"edited.txt", "abcde"}});
    write_tree(after, {{"same.txt", "equal"},
                       {"grown.txt", "twenty-four bytes long!!"},
                       {"edited.txt", "ABCDE"},
                       {"new.txt", "new"}});
    // Uploads without -k: no object holds a checksum.
    for (const auto& [local, coll] : {std::pair{before, "up"}, std::pair{after, "down"}, std::pair{before, "g2"},
                                      std::pair{after, "g1"}}) {
        ASSERT_EQ(0, run("vput", {"-r", local, coll}).exit_code);
    }
    const std::string local_copy = work() + "/local-copy";
    fs::copy(before, local_copy, fs::copy_options::recursive);
    const std::set<std::string> changed = {"grown.txt", "edited.txt", "new.txt"};
    const std::set<std::string> all = {"same.txt", "grown.txt", "edited.txt", "new.txt"};
    struct listing_case {
        const char* what;
        std::vector<std::string> args;
        std::string fresh; // a target the listing must not make ("v:" for the grid)
        std::set<std::string> moved;
    };
    const listing_case cases[] = {
        {"local to grid", {"-r", after, "v:up"}, "", changed},
        {"grid to local", {"-r", "v:down", local_copy}, "", changed},
        {"grid to grid", {"-r", "v:g1", "v:g2"}, "", changed},
        {"local to a new collection", {"-r", after, "v:fresh1"}, "v:fresh1", all},
        {"grid to a new directory", {"-r", "v:down", work() + "/fresh2"}, work() + "/fresh2", all},
        {"grid to a new collection", {"-r", "v:g1", "v:fresh3"}, "v:fresh3", all},
        {"one file to a new object", {after + "/new.txt", "v:fresh4"}, "v:fresh4", {"new.txt"}},
    };
    for (const listing_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-l"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result listing = vrsync(args);
        ASSERT_EQ(0, listing.exit_code) << listing.err;
        EXPECT_EQ(c.moved, listed_names(listing.out)) << listing.out;
        if (c.fresh.rfind("v:", 0) == 0) {
            EXPECT_NE(0, run("vls", {c.fresh.substr(2)}).exit_code) << "the listing made " << c.fresh;
        }
        else if (!c.fresh.empty()) {
            EXPECT_FALSE(fs::exists(c.fresh)) << "the listing made " << c.fresh;
        }
        args.front() = "-v";
        const run_result moved = vrsync(args);
        ASSERT_EQ(0, moved.exit_code) << moved.err;
        EXPECT_EQ(c.moved, moved_names(moved.out)) << moved.out;
    }
    EXPECT_EQ(read_tree(after), grid_tree("up"));
    EXPECT_EQ(read_tree(after), read_tree(local_copy));
    EXPECT_EQ(read_tree(after), grid_tree("g2"));
}

// A collection synchronised into itself would copy what it makes again,
// down to the path limit: refused as a copy is, before anything is made.
TEST_F(rsync, a_collection_into_itself_is_refused)
{
    write_tree(work() + "/self", {{"a.txt", "alpha"}, {"sub/b.txt", "bravo"}});
    ASSERT_EQ(0, run("vput", {"-r", work() + "/self", "self"}).exit_code);
    for (const char* target : {"v:self/sub", "v:self/inner", "v:self"}) {
        SCOPED_TRACE(target);
        const run_result r = vrsync({"-r", "v:self", target});
        EXPECT_EQ(3, r.exit_code);
        const std::string line = "vrsync: cannot synchronise " + home_collection() + "/self: SAME_SRC_DEST_PATHS_ERR";
        EXPECT_NE(std::string::npos, r.err.find(line + " (-339000)")) << r.err;
    }
    EXPECT_NE(0, run("vls", {"self/inner"}).exit_code);
    EXPECT_NE(0, run("vls", {"self/sub/sub"}).exit_code);
    EXPECT_EQ(0, vrsync({"-r", "v:self", "v:selfish"}).exit_code) << "a sibling that shares the prefix is no inside";
}

// A single file keeps its permission bits in the grid, as an upload's do,
// and a download gives them back.
TEST_F(rsync, a_single_file_keeps_its_permission_bits)
{
    for (const fs::perms mode : {fs::perms(0751), fs::perms(0600)}) {
        const std::string name = "mode" + std::to_string(static_cast<int>(mode));
        SCOPED_TRACE(name);
        const std::string file = work() + "/" + name;
        std::ofstream(file) << "x";
        fs::permissions(file, mode);
        ASSERT_EQ(0, vrsync({file, "v:" + name}).exit_code);
        const std::string back = work() + "/" + name + ".back";
        ASSERT_EQ(0, run("vget", {name, back}).exit_code);
        EXPECT_EQ(mode, fs::status(back).permissions() & fs::perms::all);
    }
}

} // namespace
