// What users do to data once it is in the grid: remove, unregister, trim,
// empty the trash, against tevrad.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tevra_test::command_fixture;
using tevra_test::run_result;
using tevra_test::write_tree;

// Fixture helpers that read the test's own disk and the programs' exit codes: the vault files
// under root()/vaults, a helper that uploads a local tree into a collection, a listing check
// through vls, and a regex match counter for output.
class grid_ops : public command_fixture {
  protected:
    // The stored files of every vault, by path.
    std::vector<std::string> vault_files() const
    {
        // Only regular files are collected; the vault directories are skipped. The order comes
        // from recursive_directory_iterator, which the standard leaves unspecified, so tests that
        // need positions sort the result, while the tests that compare two snapshots rely on an
        // unchanged tree being walked the same way.
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root() + "/vaults")) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path().string());
            }
        }
        return files;
    }

    // Uploads files (name -> bytes) into collection (made first) below home.
    void put_files(const std::string& collection, const std::map<std::string, std::string>& files,
                   const std::vector<std::string>& extra = {})
    {
        // The local copy is named after the collection, so "unreg/sub" is written to
        // work()/unreg/sub-local and does not land inside the tree written for "unreg".
        const std::string local = work() + "/" + collection + "-local";
        write_tree(local, files);
        // -p makes the parents too, so a nested collection can be the first one uploaded into.
        ASSERT_EQ(0, run("vmkdir", {"-p", collection}).exit_code);
        // Extra options such as {"-b"} or {"-k"} come first, then -r, then the operands.
        std::vector<std::string> args = extra;
        args.push_back("-r");
        // Each file is named by its own local path rather than by the local directory, so the
        // objects land directly in the collection. For {"a.txt","b.txt"} into "unreg" the
        // arguments are {"-r", local + "/a.txt", local + "/b.txt", "unreg"}.
        for (const auto& [name, bytes] : files) {
            (void) bytes;
            args.push_back(local + "/" + name);
        }
        args.push_back(collection);
        // A failed ASSERT in this void helper returns only from put_files, so the calling test
        // goes on past a failed upload.
        const run_result put = run("vput", args);
        ASSERT_EQ(0, put.exit_code) << put.err;
    }

    // The exit status of vls is the only signal: 0 means the path exists in the grid, and any
    // other code counts as absent.
    bool listed(const std::string& path)
    {
        return run("vls", {path}).exit_code == 0;
    }

    // Counts the non-overlapping matches of an ECMAScript pattern, so a literal dot must be
    // escaped, as in "soft\\.txt".
    int count_matching(const std::string& text, const std::string& pattern) const
    {
        const std::regex re(pattern);
        return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                              std::sregex_iterator()));
    }
};

// The help text must start at offset 0 of standard output. Options with no operand exit 2, and an
// unknown option exits 1; both give the hint on standard output.
TEST_F(grid_ops, vunreg_usage_and_missing_operand_follow_the_program_shape)
{
    const run_result help = run("vunreg", {"-h"});
    EXPECT_EQ(0, help.exit_code);
    EXPECT_EQ(0u, help.out.find("Usage: vunreg [-hMrvV] dataObj|collection ... \n \nUnregister all replicas"));
    EXPECT_NE(std::string::npos, help.out.find("\n -h  this help\n"));

    // "-r" alone leaves no operand.
    const run_result none = run("vunreg", {"-r"});
    EXPECT_EQ(2, none.exit_code);
    EXPECT_EQ("Use -h for help.\n", none.out);

    const run_result bad = run("vunreg", {"-Y", "x"});
    EXPECT_EQ(1, bad.exit_code);
    EXPECT_NE(std::string::npos, bad.out.find("Use -h for help.\n"));
}

// Unregistering forgets objects and collections; their stored files stay.
// --dryrun selects no replicas, so it reaches the removal, which refuses it.
TEST_F(grid_ops, vunreg_forgets_objects_and_keeps_their_stored_files)
{
    // Two stored files come from unreg and one from unreg/sub, so 3 are expected. The snapshot is
    // compared again at the end.
    put_files("unreg", {{"a.txt", "alpha"}, {"b.txt", "beta"}});
    put_files("unreg/sub", {{"c.txt", "gamma"}});
    const std::vector<std::string> stored = vault_files();
    ASSERT_EQ(3u, stored.size());

    // The option is rejected with exit 1, and the object is still listed afterwards.
    const run_result dry = run("vunreg", {"--dryrun", "unreg/a.txt"});
    EXPECT_EQ(1, dry.exit_code) << "a bad option";
    EXPECT_NE(std::string::npos, dry.err.find("--dryrun")) << dry.err;
    EXPECT_TRUE(listed("unreg/a.txt"));

    const run_result one = run("vunreg", {"unreg/a.txt"});
    ASSERT_EQ(0, one.exit_code) << one.err;
    EXPECT_FALSE(listed("unreg/a.txt"));
    EXPECT_TRUE(listed("unreg/b.txt"));

    // The recursive call takes b.txt and the sub collection as well.
    const run_result tree = run("vunreg", {"-r", "unreg"});
    ASSERT_EQ(0, tree.exit_code) << tree.err;
    EXPECT_FALSE(listed("unreg"));
    EXPECT_FALSE(listed("/" + zone() + "/trash/home/admin/unreg")) << "unregistering is no trip to the trash";
    // Equality of the two vectors needs the same files in the same walk order, so not one stored
    // file was deleted.
    EXPECT_EQ(stored, vault_files()) << "every stored file is still on disk";
}

TEST_F(grid_ops, vrm_refuses_what_it_must_and_passes_over_missing_paths_with_f)
{
    put_files("rmc", {{"x.txt", "x"}});
    struct rm_case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        const char* err; // a part of standard error
    };
    // The err field is searched as a substring; the empty string is always found, so the cases
    // that exit 0 check only their exit code.
    const rm_case cases[] = {
        {"missing path", {"rmc/nothing"}, 3, "USER_INPUT_PATH_ERR (-317000)"},
        {"missing path with -f", {"-f", "rmc/nothing"}, 0, ""},
        // Options the run does not allow are bad options.
        {"collection without -r", {"rmc"}, 1, "USER_INPUT_OPTION_ERR (-318000)"},
        {"the home collection", {"-rf", home_collection()}, 3, "SYS_NOT_ALLOWED"},
        {"dry run", {"--dryrun", "rmc/x.txt"}, 1, "--dryrun"},
    };
    for (const rm_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result = run("vrm", c.args);
        EXPECT_EQ(c.exit_code, result.exit_code) << result.err;
        EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
    }
    // None of the cases touched the one real object.
    EXPECT_TRUE(listed("rmc/x.txt"));
}

// An object removed without -f waits in the trash with its stored file; -f,
// a removal inside the trash and the emptying of the trash take it for good.
TEST_F(grid_ops, vrm_of_an_object_goes_to_the_trash_unless_forced)
{
    // The trash mirrors the home path below /zone/trash/home/admin.
    put_files("rmo", {{"soft.txt", "s"}, {"hard.txt", "h"}, {"old.txt", "o"}});
    const std::string trash = "/" + zone() + "/trash/home/admin/rmo";
    struct removal {
        std::vector<std::string> args;
        std::string gone;
        std::string in_trash; // where it must be listed afterwards, if anywhere
        size_t stored;        // stored files left in the vaults
    };
    // The cases run in order and build on each other. Stored files go 3 (soft only moves to the
    // trash), then 2 (hard is forced), then 2 (old moves to the trash), then 1 (removing old
    // inside the trash deletes its file).
    const removal cases[] = {
        {{"rmo/soft.txt"}, "rmo/soft.txt", trash + "/soft.txt", 3},
        {{"-f", "rmo/hard.txt"}, "rmo/hard.txt", "", 2},
        {{"rmo/old.txt"}, "rmo/old.txt", trash + "/old.txt", 2},
        {{trash + "/old.txt"}, trash + "/old.txt", "", 1},
    };
    for (const removal& c : cases) {
        // Traces by the argument vector, since these cases carry no label.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const run_result result = run("vrm", c.args);
        ASSERT_EQ(0, result.exit_code) << result.err;
        EXPECT_FALSE(listed(c.gone));
        if (!c.in_trash.empty()) {
            EXPECT_TRUE(listed(c.in_trash));
        }
        EXPECT_EQ(c.stored, vault_files().size());
    }
    // A second object of the same name waits beside the first.
    put_files("rmo", {{"soft.txt", "s2"}});
    ASSERT_EQ(0, run("vrm", {"rmo/soft.txt"}).exit_code);
    EXPECT_EQ(2, count_matching(run("vls", {trash}).out, "soft\\.txt")) << run("vls", {trash}).out;
    EXPECT_EQ(2u, vault_files().size());

    // With no operand the user's whole trash is emptied, so no stored file is left.
    const run_result emptied = run("vrmtrash", {});
    ASSERT_EQ(0, emptied.exit_code) << emptied.err;
    EXPECT_FALSE(listed(trash + "/soft.txt"));
    EXPECT_EQ(0u, vault_files().size());
}

// vrmtrash removes for good, so it takes only what is in the trash: a path
// elsewhere is refused and stays, while the other paths given are removed.
TEST_F(grid_ops, vrmtrash_refuses_what_is_not_in_the_trash)
{
    // a.txt stays in the home collection and b.txt is moved to the trash, so each case has
    // something real to refuse.
    put_files("keep", {{"a.txt", "a"}, {"b.txt", "b"}});
    const std::string trash = "/" + zone() + "/trash/home/admin/keep";
    ASSERT_EQ(0, run("vrm", {"keep/b.txt"}).exit_code);
    ASSERT_TRUE(listed(trash + "/b.txt"));
    struct refusal {
        const char* what;
        std::vector<std::string> args;
        std::string refused; // named on standard error
    };
    // Each refused path must still be listed afterwards. The last case shows that the trash test
    // works on whole path elements: "/zone/trashy" begins with the trash path's text but is not
    // inside it.
    const refusal cases[] = {
        {"an object", {"keep/a.txt"}, home_collection() + "/keep/a.txt"},
        {"a collection", {"keep"}, home_collection() + "/keep"},
        {"the home collection", {home_collection()}, home_collection()},
        {"a name that only begins like the trash", {"/" + zone() + "/trashy"}, "/" + zone() + "/trashy"},
    };
    // trashy is made before the loop so that its listing check can pass.
    ASSERT_EQ(0, run("vmkdir", {"/" + zone() + "/trashy"}).exit_code);
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result = run("vrmtrash", c.args);
        EXPECT_EQ(3, result.exit_code) << result.err;
        EXPECT_NE(std::string::npos, result.err.find(c.refused + ": SYS_NOT_ALLOWED (-180000): it is not in the trash"))
            << result.err;
        EXPECT_TRUE(listed(c.refused));
    }
    EXPECT_TRUE(listed("keep/a.txt"));
    EXPECT_EQ(2u, vault_files().size());

    // The path in the trash goes; the one beside it is refused and stays.
    const run_result mixed = run("vrmtrash", {"keep/a.txt", trash + "/b.txt"});
    EXPECT_EQ(3, mixed.exit_code);
    EXPECT_FALSE(listed(trash + "/b.txt"));
    EXPECT_TRUE(listed("keep/a.txt"));
    EXPECT_EQ(1u, vault_files().size());
}

// A recursive removal goes to the trash; vrmtrash empties it. A removal of
// more objects than one progress step shows its progress under -v.
TEST_F(grid_ops, recursive_removal_moves_to_the_trash_and_reports_progress)
{
    // 300 objects, f0 to f299, each holding its own index as bytes.
    std::map<std::string, std::string> many;
    for (int i = 0; i < 300; ++i) {
        many["f" + std::to_string(i)] = std::to_string(i);
    }
    put_files("big", many, {"-b"});
    put_files("big/inner", {{"deep.txt", "deep"}});
    // 300 from big plus deep.txt from big/inner.
    ASSERT_EQ(301u, vault_files().size());

    // Without -f the recursive removal only moves the objects, so the vaults still hold all 301
    // files.
    const run_result to_trash = run("vrm", {"-r", "big/inner"});
    ASSERT_EQ(0, to_trash.exit_code) << to_trash.err;
    EXPECT_FALSE(listed("big/inner"));
    const std::string trash = "/" + zone() + "/trash/home/admin";
    EXPECT_TRUE(listed(trash + "/big/inner/deep.txt"));
    EXPECT_EQ(301u, vault_files().size());

    // -rfv removes for good the 300 objects left in big. Only deep.txt, now in the trash, keeps a
    // stored file.
    const run_result removed = run("vrm", {"-rfv", "big"});
    ASSERT_EQ(0, removed.exit_code) << removed.err;
    // Exactly one progress line must appear, and its total of 300 counts the objects in big. The
    // last file named is some big/fN.
    EXPECT_EQ(1, count_matching(removed.out, "num files done = [0-9]+, totalFileCnt = 300, bytesWritten = [0-9]+, "
                                             "last file done: /[^\n]*/big/f[0-9]+\n"))
        << removed.out;
    EXPECT_FALSE(listed("big"));
    EXPECT_EQ(1u, vault_files().size());

    const run_result emptied = run("vrmtrash", {});
    ASSERT_EQ(0, emptied.exit_code) << emptied.err;
    EXPECT_FALSE(listed(trash + "/big"));
    // Emptying takes what is inside the trash; the collection itself remains.
    EXPECT_TRUE(listed(trash)) << "the trash collection itself stays";
    EXPECT_TRUE(vault_files().empty());
}

// An ordinary user cannot remove, unregister, trim or empty the trash of
// what another user keeps, and -M is for administrators only.
TEST_F(grid_ops, ordinary_users_are_refused_on_what_others_keep)
{
    // carol is given the admin's password, and each refused run uses the NAME=value entry below so
    // that the programs act as carol.
    ASSERT_EQ(0, add_user("carol", admin_password()).exit_code);
    put_files("kept", {{"mine.txt", "admin's"}});
    const std::string object = home_collection() + "/kept/mine.txt";
    const std::vector<std::string> as_carol = {"TEVRA_USER_NAME=carol"};
    struct refusal {
        const char* program;
        std::vector<std::string> args;
        const char* err;
    };
    // Paths that carol cannot reach fail with -317000, while the -M cases fail with
    // SYS_NO_API_PRIV. Every case must exit 3.
    const refusal cases[] = {
        {"vrm", {object}, "(-317000)"},
        {"vrm", {"-r", home_collection() + "/kept"}, "(-317000)"},
        {"vunreg", {object}, "(-317000)"},
        {"vtrim", {"-N", "1", object}, "(-317000)"},
        {"vrm", {"-rM", "/" + zone() + "/home/carol"}, "SYS_NO_API_PRIV"},
        {"vrmtrash", {"/" + zone() + "/trash/home/admin"}, "(-317000)"},
        {"vrmtrash", {"-M"}, "SYS_NO_API_PRIV"},
    };
    for (const refusal& c : cases) {
        // The trace holds the program and its first argument only, which is enough to tell the two
        // vrm cases apart.
        SCOPED_TRACE(std::string(c.program) + " " + c.args.front());
        const run_result result = run(c.program, c.args, as_carol);
        EXPECT_EQ(3, result.exit_code) << result.out << result.err;
        EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
    }
    EXPECT_TRUE(listed(object));
    EXPECT_EQ(1u, vault_files().size());
}

// Replicate, trim and unregister one object: the order of the demo's end.
// Replica selectors make vunreg a trim; without them it is a removal, and
// the stored file stays on disk.
TEST_F(grid_ops, replicas_are_made_trimmed_and_unregistered)
{
    // 3000 bytes: 3000 / 1048576 ≈ 0.00286, which is printed as 0.003 MiB in the trim totals.
    put_files("rep", {{"obj", std::string(3000, 'r')}});
    // With no -R the new replica lands on secondResc, as the listing shows, so two stored files
    // exist.
    const run_result repl = run("vrepl", {"rep/obj"});
    ASSERT_EQ(0, repl.exit_code) << repl.err;
    run_result listing = run("vls", {"-l", "rep/obj"});
    EXPECT_NE(std::string::npos, listing.out.find("demoResc")) << listing.out;
    EXPECT_NE(std::string::npos, listing.out.find("secondResc")) << listing.out;
    ASSERT_EQ(2u, vault_files().size());

    // A second replica on a resource that already holds one is refused.
    const run_result again = run("vrepl", {"-R", "secondResc", "rep/obj"});
    EXPECT_EQ(3, again.exit_code);
    EXPECT_NE(std::string::npos, again.err.find("SYS_COPY_ALREADY_IN_RESC (-46000)")) << again.err;

    // The dry run reports the one copy that -N 1 would trim, but both stored files stay.
    const run_result dry = run("vtrim", {"-N", "1", "--dryrun", "rep/obj"});
    ASSERT_EQ(0, dry.exit_code) << dry.err;
    EXPECT_EQ("====== This is a DRYRUN ======\n"
              "Total size trimmed = 0.003 MiB. Number of files trimmed = 1.\n",
              dry.out);
    EXPECT_EQ(2u, vault_files().size());

    // -n with -S is rejected as a bad option with exit 1, before anything is trimmed.
    const run_result incompatible = run("vtrim", {"-n", "0", "-S", "demoResc", "rep/obj"});
    EXPECT_EQ(1, incompatible.exit_code) << "options that do not fit together are bad options";
    const run_result kept = run("vtrim", {"-N", "2", "-n", "0", "rep/obj"});
    EXPECT_EQ(3, kept.exit_code) << "-n names one of the copies -N keeps";
    EXPECT_NE(std::string::npos, kept.err.find("SYS_NOT_ALLOWED")) << kept.err;

    // -S picks the secondResc copy, and -v adds the line for each object before the totals.
    const run_result trim = run("vtrim", {"-v", "-N", "1", "-S", "secondResc", "rep/obj"});
    ASSERT_EQ(0, trim.exit_code) << trim.err;
    EXPECT_EQ("obj - a copy trimmed\nTotal size trimmed = 0.003 MiB. Number of files trimmed = 1.\n", trim.out);
    listing = run("vls", {"-l", "rep/obj"});
    EXPECT_EQ(std::string::npos, listing.out.find("secondResc")) << listing.out;
    ASSERT_EQ(1u, vault_files().size());

    // -N goes to the trim (which keeps the last replica), no selector to
    // the removal.
    const run_result as_trim = run("vunreg", {"-N", "2", "rep/obj"});
    // With one replica left, -N 2 trims nothing, and the object stays listed.
    ASSERT_EQ(0, as_trim.exit_code) << as_trim.err;
    EXPECT_NE(std::string::npos, as_trim.out.find("Number of files trimmed = 0.")) << as_trim.out;
    EXPECT_TRUE(listed("rep/obj"));
    // Snapshot taken so the unregistering that follows can be shown to leave every stored file in
    // place.
    const std::vector<std::string> stored = vault_files();
    const run_result unreg = run("vunreg", {"rep/obj"});
    ASSERT_EQ(0, unreg.exit_code) << unreg.err;
    EXPECT_EQ("", unreg.out);
    EXPECT_FALSE(listed("rep/obj"));
    EXPECT_EQ(stored, vault_files());
}

// A replica moved to another resource leaves the first one; "/" names no
// zone and is refused while the other sources are still moved.
TEST_F(grid_ops, physical_moves_change_the_resource_of_replicas)
{
    put_files("pm", {{"a", "aaa"}, {"b", "bbb"}});
    // "/" is refused but pm/a is still moved, and the run as a whole exits 3.
    const run_result moved = run("vphymv", {"-R", "secondResc", "/", "pm/a"});
    EXPECT_EQ(3, moved.exit_code);
    EXPECT_NE(std::string::npos, moved.err.find("cannot move /: USER_INPUT_PATH_ERR (-317000)")) << moved.err;
    run_result listing = run("vls", {"-l", "pm/a"});
    EXPECT_NE(std::string::npos, listing.out.find("secondResc")) << listing.out;
    // No demoResc replica is left, so the object was moved, not copied.
    EXPECT_EQ(std::string::npos, listing.out.find("demoResc")) << listing.out;

    const run_result tree = run("vphymv", {"-r", "-R", "secondResc", "pm"});
    ASSERT_EQ(0, tree.exit_code) << tree.err;
    listing = run("vls", {"-l", "pm"});
    EXPECT_EQ(std::string::npos, listing.out.find("demoResc")) << listing.out;
    // Counts the stored files under a secondResc directory; both objects should now be there.
    int in_second = 0;
    for (const auto& file : vault_files()) {
        in_second += file.find("/secondResc/") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(2, in_second);

    // A round trip shows that the moved bytes arrive intact.
    const run_result back = run("vget", {"pm/b", work() + "/b-back"});
    ASSERT_EQ(0, back.exit_code) << back.err;
    std::ifstream in(work() + "/b-back");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("bbb", bytes);
}

TEST_F(grid_ops, copies_and_moves_stay_inside_the_grid_and_never_into_themselves)
{
    put_files("a", {{"x", "ex"}});
    put_files("a/sub", {{"y", "why"}});
    struct copy_case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        const char* err;
    };
    // The cases run in order. The "ab" copy is made while a/sub/y still holds "why". The forced
    // copy then writes "ex" over a/sub/y. The "ab" case also shows that a shared name prefix is
    // not taken as nesting.
    const copy_case cases[] = {
        {"into itself", {"-r", "a", "a/sub/deeper"}, 3, "SAME_SRC_DEST_PATHS_ERR (-339000)"},
        {"the root into a sub-collection", {"-r", "/", "a/rootcopy"}, 3, "(-339000)"},
        {"into a sibling sharing the prefix", {"-r", "a", "ab"}, 0, ""},
        {"over an object without -f", {"a/x", "a/sub/y"}, 3, "OVERWRITE_WITHOUT_FORCE_FLAG"},
        {"over an object with -f", {"-f", "a/x", "a/sub/y"}, 0, ""},
        {"a collection without -r", {"a", "c"}, 1, "(-318000)"},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result = run("vcp", c.args);
        EXPECT_EQ(c.exit_code, result.exit_code) << result.err;
        EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
    }
    EXPECT_TRUE(listed("ab/x"));
    EXPECT_TRUE(listed("ab/sub/y"));
    EXPECT_FALSE(listed("a/rootcopy"));
    // a/sub/y now holds the bytes of a/x from the forced copy.
    const run_result back = run("vget", {"a/sub/y", work() + "/y-back"});
    ASSERT_EQ(0, back.exit_code) << back.err;
    std::ifstream in(work() + "/y-back");
    EXPECT_EQ("ex", std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));

    // A rename and a move of a whole collection must leave the stored files exactly as they were.
    const std::vector<std::string> stored = vault_files();
    ASSERT_EQ(0, run("vmv", {"ab/x", "ab/renamed"}).exit_code);
    ASSERT_EQ(0, run("vmv", {"ab", "moved"}).exit_code);
    EXPECT_TRUE(listed("moved/renamed"));
    EXPECT_TRUE(listed("moved/sub/y"));
    EXPECT_FALSE(listed("ab"));
    EXPECT_EQ(stored, vault_files()) << "a move changes names, not files";
    const run_result into_itself = run("vmv", {"moved", "moved/sub/inner"});
    EXPECT_EQ(3, into_itself.exit_code);
    EXPECT_NE(std::string::npos, into_itself.err.find("(-339000)")) << into_itself.err;
    // Three operands given to vmv are refused with -310000.
    const run_result several = run("vmv", {"moved/renamed", "moved/sub", "nowhere"});
    EXPECT_EQ(3, several.exit_code);
    EXPECT_NE(std::string::npos, several.err.find("(-310000)")) << several.err;
}

// What another user keeps cannot be replicated, moved or copied over.
TEST_F(grid_ops, ordinary_users_cannot_replicate_move_or_rename_what_others_keep)
{
    ASSERT_EQ(0, add_user("carol", admin_password()).exit_code);
    put_files("kept", {{"mine.txt", "admin's"}});
    const std::string object = home_collection() + "/kept/mine.txt";
    const std::string carols = "/" + zone() + "/home/carol";
    const std::vector<std::string> as_carol = {"TEVRA_USER_NAME=carol"};
    struct refusal {
        const char* program;
        std::vector<std::string> args;
    };
    // Only exit 3 is checked for each case; afterwards nothing may be listed in carol's home and
    // the one stored file must remain.
    const refusal cases[] = {
        {"vrepl", {object}},
        {"vphymv", {"-R", "secondResc", object}},
        {"vmv", {object, carols + "/taken"}},
        {"vcp", {object, carols + "/taken"}},
        {"vrepl", {"-M", object}},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args.front());
        const run_result result = run(c.program, c.args, as_carol);
        EXPECT_EQ(3, result.exit_code) << result.out << result.err;
    }
    EXPECT_TRUE(listed(object));
    EXPECT_FALSE(listed(carols + "/taken"));
    EXPECT_EQ(1u, vault_files().size());
}

// vrmdir removes empty collections only and fails for what it cannot
// remove; with -p it climbs the typed path up to the first collection
// that has to stay, counting name elements only.
TEST_F(grid_ops, vrmdir_removes_empty_collections_and_reports_what_stays)
{
    // Creates d, d/e, d/e/f and d/keep. d/keep stops the walk up later.
    ASSERT_EQ(0, run("vmkdir", {"-p", "d/e/f", "d/keep"}).exit_code);
    put_files("full", {{"x", "x"}});
    struct rmdir_case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::string err; // the one failure line, or nothing
    };
    const std::string refused = "vrmdir: cannot remove collection " + home_collection();
    // The first three cases fail and change nothing. In the last, -p removes f, then e, and then
    // finds d not empty, because of keep, so the walk stops without an error; "." is not counted
    // as a name element.
    const rmdir_case cases[] = {
        {"missing", {"nothing"}, 3, refused + "/nothing: USER_INPUT_PATH_ERR (-317000): no such collection\n"},
        {"a data object", {"full/x"}, 3, refused + "/full/x: USER_INPUT_PATH_ERR (-317000): not a collection\n"},
        {"not empty", {"full"}, 3,
         refused + "/full: CAT_COLLECTION_NOT_EMPTY (-821000): the collection is not empty\n"},
        // A parent that has to stay ends the walk up; it is no failure.
        {"parents up to the first that stays", {"-p", "d/./e/f"}, 0, ""},
    };
    for (const rmdir_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result = run("vrmdir", c.args);
        EXPECT_EQ(c.exit_code, result.exit_code) << result.out << result.err;
        EXPECT_EQ(c.err, result.err);
        EXPECT_EQ("", result.out);
    }
    EXPECT_FALSE(listed("d/e"));
    EXPECT_TRUE(listed("d/keep"));
    EXPECT_TRUE(listed("full/x"));
    EXPECT_TRUE(listed(home_collection())) << "the walk up stopped at d, whose parent was not typed";
}

// vfsck compares a vault's files with the catalog: a size that differs, and
// with -K a checksum that differs, is reported and fails the check.
TEST_F(grid_ops, vfsck_reports_files_that_differ_from_their_objects)
{
    // -k is given to vput for these uploads.
    put_files("checked", {{"same", "unchanged bytes"}, {"grown", "short"}, {"flipped", "abcdef"}}, {"-k"});
    // The vault is given to vfsck as its canonical absolute path.
    const std::string vault = fs::canonical(root() + "/vaults/demoResc").string();
    // Before any change, even the checksum comparison finds no difference.
    const run_result clean = run("vfsck", {"-rK", vault});
    EXPECT_EQ(0, clean.exit_code) << clean.out << clean.err;
    EXPECT_EQ(std::string::npos, clean.out.find("CORRUPTION")) << clean.out;

    // The files in upload order (the names sort by id), which is the order
    // of the names: flipped, grown, same.
    std::vector<std::string> files = vault_files();
    std::sort(files.begin(), files.end());
    ASSERT_EQ(3u, files.size());
    // Appending "er" grows "short" from 5 to 7 bytes, which gives the size [7] and size [5] in the
    // expected line.
    std::ofstream(files[1], std::ios::app) << "er";
    // Opening with in|out does not truncate, so "X" replaces only the first byte; the size is
    // unchanged and only the checksum differs.
    std::ofstream(files[0], std::ios::in | std::ios::out) << "X";

    const run_result sizes = run("vfsck", {"-r", vault});
    EXPECT_EQ(3, sizes.exit_code);
    EXPECT_NE(std::string::npos, sizes.out.find("CORRUPTION: local file [" + files[1] + "] size [7] not consistent with "
                                                "Tevra object [" + home_collection() + "/checked/grown] size [5].\n"))
        << sizes.out;
    EXPECT_EQ(std::string::npos, sizes.out.find("checksum not consistent")) << "only -K compares checksums";

    // -K on the single changed file is needed to report the checksum difference.
    const run_result sums = run("vfsck", {"-K", files[0]});
    EXPECT_EQ(3, sums.exit_code);
    EXPECT_NE(std::string::npos, sums.out.find("CORRUPTION: local file [" + files[0] + "] checksum not consistent with "
                                               "Tevra object [" + home_collection() + "/checked/flipped] checksum.\n"))
        << sums.out;
}

// vscan finds a replica whose file left the vault, and is for
// administrators only.
TEST_F(grid_ops, vscan_finds_files_missing_from_a_vault)
{
    put_files("scanned", {{"kept", "k"}, {"lost", "l"}});
    const run_result clean = run("vscan", {"-r", "scanned"});
    EXPECT_EQ(0, clean.exit_code) << clean.out << clean.err;
    EXPECT_EQ("", clean.out);

    std::vector<std::string> files = vault_files();
    std::sort(files.begin(), files.end());
    ASSERT_EQ(2u, files.size());
    // Deleting the stored file leaves the replica still registered in the catalog.
    fs::remove(files[1]); // "lost", uploaded second
    const run_result found = run("vscan", {"-r", "scanned"});
    EXPECT_EQ(3, found.exit_code);
    EXPECT_NE(std::string::npos, found.out.find("Physical file " + files[1] + " on server ")) << found.out;
    EXPECT_NE(std::string::npos, found.out.find("is missing, corresponding to Tevra object " + home_collection() +
                                                "/scanned/lost\n"))
        << found.out;
    // The intact object must not be reported.
    EXPECT_EQ(std::string::npos, found.out.find("/scanned/kept")) << found.out;

    // carol scans a collection she owns herself, and is refused because she is not an
    // administrator; the message appears on standard output, with exit 3.
    ASSERT_EQ(0, add_user("carol", admin_password()).exit_code);
    ASSERT_EQ(0, run("vmkdir", {"/" + zone() + "/home/carol/c"}, {"TEVRA_USER_NAME=carol"}).exit_code);
    const std::string local = work() + "/carol-file";
    std::ofstream(local) << "c";
    ASSERT_EQ(0, run("vput", {local, "/" + zone() + "/home/carol/c"}, {"TEVRA_USER_NAME=carol"}).exit_code);
    const run_result refused = run("vscan", {"/" + zone() + "/home/carol/c"}, {"TEVRA_USER_NAME=carol"});
    EXPECT_EQ(3, refused.exit_code);
    EXPECT_NE(std::string::npos, refused.out.find("User must be a grixadmin to scan Tevra data objects.\n"))
        << refused.out << refused.err;
}

} // namespace
