// Registration of files on the server's storage and mounted collections,
// against tevrad started with a register root.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tevra_test::command_fixture;
using tevra_test::run_result;
using tevra_test::write_tree;

class registration : public command_fixture {
  protected:
    void SetUp() override
    {
        command_fixture::SetUp();
        allowed_ = fs::weakly_canonical(root() + "/../allowed").string();
        outside_ = fs::weakly_canonical(root() + "/../outside").string();
        fs::create_directories(allowed_);
        fs::create_directories(outside_);
    }

    // Restarts tevrad with the allowed directory as its register root.
    void allow_registration()
    {
        tevra_test::server_options options;
        options.extra_args = {"--register-root", allowed_};
        ASSERT_TRUE(restart_server(options));
    }

    static std::string file_bytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // The bytes of a data object as vget writes them, or "<failed: ...>".
    std::string object_bytes(const std::string& object)
    {
        const std::string local = work() + "/got-" + tevra_test::random_text(8);
        const run_result got = run("vget", {object, local});
        if (got.exit_code != 0) {
            return "<failed: " + got.err + ">";
        }
        return file_bytes(local);
    }

    bool listed(const std::string& path) { return run("vls", {path}).exit_code == 0; }

    // Runs program and expects exit code 3 with part in standard error.
    void expect_refused(const std::string& program, const std::vector<std::string>& args, const std::string& part,
                        const std::vector<std::string>& settings = {})
    {
        const run_result result = run(program, args, settings);
        EXPECT_EQ(3, result.exit_code) << result.out << result.err;
        EXPECT_NE(std::string::npos, result.err.find(part)) << result.err;
    }

    std::string allowed_;
    std::string outside_;
};

TEST_F(registration, programs_follow_the_shared_shape)
{
    struct shape_case {
        const char* program;
        std::vector<std::string> args;
        int exit_code;
        const char* out_or_err; // a part of standard output or error
    };
    const shape_case cases[] = {
        {"vreg", {"-h"}, 0, "Usage: vreg [-hfCkKvV]"},
        {"vmcoll", {"-h"}, 0, "Usage: vmcoll -m f|l|t"},
        {"vreg", {}, 2, "nothing to register given"},
        {"vmcoll", {"-U"}, 2, "nothing to mount given"},
        {"vreg", {"-Y", "a", "b"}, 1, "unknown option -Y"},
        {"vmcoll", {"-m"}, 1, "needs a value"},
        {"vreg", {"/a/file"}, 1, "give the physical path and the path to register it as"},
        {"vmcoll", {"-m", "f", "relative/dir", "coll"}, 1, "must be an absolute path"},
        {"vmcoll", {"-U", "a", "b"}, 1, "-U and -s take one collection"},
        {"vmcoll", {"-s"}, 2, "nothing to mount given"},
    };
    for (const shape_case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args.front()));
        const run_result result = run(c.program, c.args);
        EXPECT_EQ(c.exit_code, result.exit_code) << result.out << result.err;
        EXPECT_NE(std::string::npos, (result.out + result.err).find(c.out_or_err)) << result.out << result.err;
    }
}

TEST_F(registration, is_refused_until_the_administrator_names_a_register_root)
{
    write_tree(allowed_, {{"a.txt", "alpha"}});
    ASSERT_EQ(0, run("vmkdir", {"reg"}).exit_code);
    expect_refused("vreg", {allowed_ + "/a.txt", "reg/a.txt"}, "SYS_NO_PATH_PERMISSION");
    EXPECT_FALSE(listed("reg/a.txt"));
}

// A registered file is listed and read byte-exact; registering over it needs
// -f; removing the object forgets it and leaves the file.
TEST_F(registration, a_registered_file_is_read_in_place_and_kept_when_removed)
{
    allow_registration();
    write_tree(allowed_, {{"a.txt", "alpha bytes"}, {"b.txt", "other bytes"}});
    ASSERT_EQ(0, run("vmkdir", {"reg"}).exit_code);
    const run_result reg = run("vreg", {"-k", allowed_ + "/a.txt", "reg/a.txt"});
    ASSERT_EQ(0, reg.exit_code) << reg.err;
    EXPECT_EQ("alpha bytes", object_bytes("reg/a.txt"));
    const run_result listing = run("vls", {"-L", "reg/a.txt"});
    EXPECT_NE(std::string::npos, listing.out.find(" " + allowed_ + "/a.txt\n")) << listing.out;

    expect_refused("vreg", {allowed_ + "/b.txt", "reg/a.txt"}, "CAT_NAME_EXISTS_AS_DATAOBJ (-834000)");
    EXPECT_EQ("alpha bytes", object_bytes("reg/a.txt"));
    const run_result forced = run("vreg", {"-f", allowed_ + "/b.txt", "reg/a.txt"});
    ASSERT_EQ(0, forced.exit_code) << forced.err;
    EXPECT_EQ("other bytes", object_bytes("reg/a.txt"));

    expect_refused("vreg", {"--repl", allowed_ + "/a.txt", "reg/none.txt"}, "(-814000)");
    const run_result replica = run("vreg", {"--repl", allowed_ + "/a.txt", "reg/a.txt"});
    EXPECT_EQ(0, replica.exit_code) << replica.err;

    expect_refused("vput", {allowed_ + "/a.txt", "-f", "reg/a.txt"}, "SYS_NOT_ALLOWED");
    const run_result removed = run("vrm", {"-f", "reg/a.txt"});
    ASSERT_EQ(0, removed.exit_code) << removed.err;
    EXPECT_FALSE(listed("reg/a.txt"));
    EXPECT_EQ("alpha bytes", file_bytes(allowed_ + "/a.txt"));
    EXPECT_EQ("other bytes", file_bytes(allowed_ + "/b.txt"));
}

// Only files below a register root are taken, compared by real path and
// whole path elements; a symlink does not lead out, neither when registering
// nor later when the object is read.
TEST_F(registration, paths_outside_the_register_roots_are_refused)
{
    allow_registration();
    write_tree(outside_, {{"secret.txt", "secret"}});
    write_tree(allowed_ + "2", {{"near.txt", "near"}});
    write_tree(allowed_, {{"dir/f.txt", "inside"}, {"sub/", ""}});
    fs::create_symlink(outside_ + "/secret.txt", allowed_ + "/link.txt");
    fs::create_symlink(outside_, allowed_ + "/linkdir");
    ASSERT_EQ(0, run("vmkdir", {"reg"}).exit_code);
    struct refusal {
        const char* what;
        std::vector<std::string> args;
        const char* err;
    };
    const refusal cases[] = {
        {"a file outside", {outside_ + "/secret.txt", "reg/s1"}, "SYS_NO_PATH_PERMISSION"},
        {"a sibling sharing the root's name as prefix", {allowed_ + "2/near.txt", "reg/s2"}, "SYS_NO_PATH_PERMISSION"},
        {"a symlink leading out", {allowed_ + "/link.txt", "reg/s3"}, "SYS_NO_PATH_PERMISSION"},
        {"a directory symlink leading out", {allowed_ + "/linkdir/secret.txt", "reg/s4"}, "SYS_NO_PATH_PERMISSION"},
        {"a dot-dot path leading out", {allowed_ + "/../outside/secret.txt", "reg/s5"}, "SYS_NO_PATH_PERMISSION"},
        {"a missing file", {allowed_ + "/none.txt", "reg/s6"}, "SYS_NO_PATH_PERMISSION"},
        {"a directory without -C", {allowed_ + "/sub", "reg/s7"}, "SYS_INVALID_FILE_PATH"},
        {"two sources", {allowed_ + "/dir/f.txt", allowed_ + "/dir/f.txt", "reg/s8"}, "USER_INPUT_PATH_ERR (-317000)"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused("vreg", c.args, c.err);
        EXPECT_FALSE(listed(c.args.back()));
    }

    // The directory of a registered file replaced by a symlink leading out:
    // the read is refused, not followed.
    ASSERT_EQ(0, run("vreg", {allowed_ + "/dir/f.txt", "reg/f.txt"}).exit_code);
    EXPECT_EQ("inside", object_bytes("reg/f.txt"));
    write_tree(outside_, {{"f.txt", "outside bytes"}});
    fs::rename(allowed_ + "/dir", allowed_ + "/dir.moved");
    fs::create_symlink(outside_, allowed_ + "/dir");
    EXPECT_EQ(0u, object_bytes("reg/f.txt").find("<failed")) << "the symlink was followed";
}

TEST_F(registration, a_directory_tree_becomes_a_collection)
{
    allow_registration();
    write_tree(allowed_ + "/tree", {{"x.txt", "ex"}, {"sub/y.txt", "why"}, {"skip.tmp", "left out"}});
    const run_result reg = run("vreg", {"-C", "--exclude-from", "*.tmp", allowed_ + "/tree", "treecoll"});
    ASSERT_EQ(0, reg.exit_code) << reg.err;
    EXPECT_EQ("ex", object_bytes("treecoll/x.txt"));
    EXPECT_EQ("why", object_bytes("treecoll/sub/y.txt"));
    EXPECT_FALSE(listed("treecoll/skip.tmp"));

    // Without the register root the files are no longer read.
    ASSERT_TRUE(restart_server());
    EXPECT_TRUE(listed("treecoll/x.txt"));
    EXPECT_EQ(0u, object_bytes("treecoll/x.txt").find("<failed")) << "read below a root that was taken away";
}

// A mounted directory lists and reads its files, takes no uploads, follows
// the directory on synchronisation, and unmounting leaves the files.
TEST_F(registration, a_mounted_directory_is_listed_read_synchronised_and_unmounted)
{
    allow_registration();
    const std::string dir = allowed_ + "/mnt";
    write_tree(dir, {{"m1.txt", "first"}, {"deep/m2.txt", "second"}});
    const run_result mount = run("vmcoll", {"-m", "f", dir, "mnt"});
    ASSERT_EQ(0, mount.exit_code) << mount.err;
    EXPECT_EQ("first", object_bytes("mnt/m1.txt"));
    EXPECT_EQ("second", object_bytes("mnt/deep/m2.txt"));
    write_tree(work(), {{"up.txt", "upload"}});
    expect_refused("vput", {work() + "/up.txt", "mnt/up.txt"}, "SYS_NOT_ALLOWED");

    // An object the grid keeps in a vault, moved in, is no picture of the
    // directory: a synchronisation leaves it, even beside a file of its name.
    write_tree(work(), {{"kept.txt", "kept in the vault"}});
    ASSERT_EQ(0, run("vput", {work() + "/kept.txt", "kept.txt"}).exit_code);
    ASSERT_EQ(0, run("vmv", {"kept.txt", "mnt/kept.txt"}).exit_code);
    write_tree(dir, {{"kept.txt", "a file of the same name"}});

    write_tree(dir, {{"m3.txt", "third"}, {"m1.txt", "first, longer now"}});
    fs::remove_all(dir + "/deep");
    EXPECT_FALSE(listed("mnt/m3.txt"));
    const run_result sync = run("vmcoll", {"-s", "mnt"});
    ASSERT_EQ(0, sync.exit_code) << sync.err;
    EXPECT_EQ("third", object_bytes("mnt/m3.txt"));
    EXPECT_EQ("first, longer now", object_bytes("mnt/m1.txt"));
    EXPECT_FALSE(listed("mnt/deep/m2.txt"));
    EXPECT_FALSE(listed("mnt/deep"));
    EXPECT_EQ("kept in the vault", object_bytes("mnt/kept.txt"));

    const run_result unmount = run("vmcoll", {"-U", "-m", "f", "mnt"});
    ASSERT_EQ(0, unmount.exit_code) << unmount.err;
    EXPECT_FALSE(listed("mnt"));
    EXPECT_EQ("third", file_bytes(dir + "/m3.txt"));
    EXPECT_EQ("first, longer now", file_bytes(dir + "/m1.txt"));
    expect_refused("vmcoll", {"-U", "mnt"}, "(-838000)");

    // Removing a mounted collection for good forgets it the same way.
    ASSERT_EQ(0, run("vmcoll", {"-m", "f", dir, "mnt2"}).exit_code);
    const run_result removed = run("vrm", {"-rf", "mnt2"});
    ASSERT_EQ(0, removed.exit_code) << removed.err;
    EXPECT_FALSE(listed("mnt2"));
    EXPECT_EQ("third", file_bytes(dir + "/m3.txt"));
}

// A link shows another collection's objects under a second name; unmounting
// it leaves the collection and its objects.
TEST_F(registration, a_linked_collection_shows_the_objects_of_its_target)
{
    write_tree(work() + "/orig", {{"a.txt", "linked bytes"}, {"s/b.txt", "below"}});
    ASSERT_EQ(0, run("vput", {"-r", work() + "/orig", "orig"}).exit_code);
    const run_result link = run("vmcoll", {"-m", "l", "orig", "lnk"});
    ASSERT_EQ(0, link.exit_code) << link.err;
    EXPECT_EQ("linked bytes", object_bytes("lnk/a.txt"));
    EXPECT_EQ("below", object_bytes("lnk/s/b.txt"));
    expect_refused("vmcoll", {"-m", "l", "orig", "orig/inner"}, "SAME_SRC_DEST_PATHS_ERR");
    const run_result removed = run("vrm", {"-f", "lnk/a.txt"});
    ASSERT_EQ(0, removed.exit_code) << removed.err;
    ASSERT_EQ(0, run("vmcoll", {"-U", "lnk"}).exit_code);
    EXPECT_FALSE(listed("lnk"));
    EXPECT_EQ("linked bytes", object_bytes("orig/a.txt")) << "removing the link's entry kept the target's file";
    EXPECT_EQ("below", object_bytes("orig/s/b.txt"));
}

// An ordinary user cannot register into, mount onto or unmount what another
// user keeps, nor link to what he cannot read.
TEST_F(registration, ordinary_users_are_refused_on_what_others_keep)
{
    allow_registration();
    ASSERT_EQ(0, add_user("carol", admin_password()).exit_code);
    write_tree(allowed_, {{"c.txt", "carol's try"}, {"m/x.txt", "x"}});
    ASSERT_EQ(0, run("vmcoll", {"-m", "f", allowed_ + "/m", "adminmnt"}).exit_code);
    ASSERT_EQ(0, run("vmkdir", {"private"}).exit_code);
    const std::vector<std::string> as_carol = {"TEVRA_USER_NAME=carol"};
    const std::string home = home_collection();
    expect_refused("vreg", {allowed_ + "/c.txt", home + "/c.txt"}, "CAT_NO_ACCESS_PERMISSION", as_carol);
    expect_refused("vreg", {allowed_ + "/c.txt", home + "/nothing/c.txt"}, "CAT_NO_ACCESS_PERMISSION", as_carol);
    expect_refused("vmcoll", {"-m", "f", allowed_ + "/m", home + "/m2"}, "CAT_NO_ACCESS_PERMISSION", as_carol);
    expect_refused("vmcoll", {"-U", home + "/adminmnt"}, "(-838000)", as_carol);
    expect_refused("vmcoll", {"-s", home + "/adminmnt"}, "(-838000)", as_carol);
    expect_refused("vmcoll", {"-m", "l", home + "/private", "/" + zone() + "/home/carol/l"}, "(-814000)",
                   as_carol);
    EXPECT_TRUE(listed("adminmnt/x.txt"));
    const run_result own = run("vreg", {allowed_ + "/c.txt", "/" + zone() + "/home/carol/c.txt"}, as_carol);
    EXPECT_EQ(0, own.exit_code) << own.err;
}

} // namespace
