// Structured files against tevrad: bundling a collection into an archive
// data object and extracting it again, archives whose members would land
// outside their target, physical bundles, and other users' collections.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/key_value.h>

#include "command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tevra_test::command_fixture;
using tevra_test::connected_fixture;
using tevra_test::read_tree;
using tevra_test::run_result;
using tevra_test::tree_contents;
using tevra_test::write_tree;

// Runs the command-line tools against tevrad inside a per-test work directory; the helpers below
// stop or flag the test when a tool fails.
class bundles : public command_fixture {
  protected:
    // Uploads the local tree at local into the new collection collection.
    void put_tree(const std::string& local, const std::string& collection)
    {
        // ASSERT_EQ returns from this helper only, so callers continue after a failed upload
        // unless they check for it.
        const run_result put = run("vput", {"-r", local, collection});
        ASSERT_EQ(0, put.exit_code) << put.err;
    }

    // Downloads collection into a fresh local directory and reads it.
    tree_contents fetched(const std::string& collection, const std::string& local)
    {
        // The local name is taken relative to work(), and the same path is read back, so each call
        // needs a name that has not been used yet.
        const run_result get = run("vget", {"-r", collection, work() + "/" + local});
        EXPECT_EQ(0, get.exit_code) << get.err;
        return read_tree(work() + "/" + local);
    }

    // Makes an archive with the system's tar from the work directory:
    // options and members as tar takes them. Returns its local path.
    std::string local_tar(const std::string& name, const std::vector<std::string>& args)
    {
        // Running env -C makes tar work inside work(), so relative members resolve there; -P keeps
        // leading slashes and .. parts in member names instead of stripping them, which the
        // refusal test below depends on.
        std::vector<std::string> argv = {"/usr/bin/env", "-C", work(), "tar", "-P", "-cf", work() + "/" + name};
        argv.insert(argv.end(), args.begin(), args.end());
        const run_result made = tevra_test::run_program(argv);
        EXPECT_EQ(0, made.exit_code) << made.err;
        return work() + "/" + name;
    }
};

// The explicit length 11 keeps the embedded NUL bytes that a C-string constructor would stop at;
// the 70000 extra bytes make this member much larger than the others.
const std::map<std::string, std::string> sample = {
    {"a.txt", "first file\n"},
    {"empty", ""},
    {"sub/", ""},
    {"sub/b.bin", std::string("\0\1\2\377binary\n", 11) + std::string(70000, 'x')},
    {"sub/deeper/c.txt", "third"},
};

TEST_F(bundles, every_archive_type_round_trips_byte_exact)
{
    write_tree(work() + "/src", sample);
    put_tree(work() + "/src", "src");
    const tree_contents expected = read_tree(work() + "/src");
    // Each type creates src.TYPE and extracts it into out-TYPE, so every iteration uses fresh
    // names and the iterations cannot affect each other.
    for (const char* type : {"tar", "gzip", "bzip2", "zip"}) {
        SCOPED_TRACE(type);
        const std::string archive = std::string("src.") + type;
        const run_result made = run("vbun", {"-c", "-D", type, "-R", "demoResc", archive, "src"});
        ASSERT_EQ(0, made.exit_code) << made.err;
        const run_result extracted = run("vbun", {"-x", archive, std::string("out-") + type});
        ASSERT_EQ(0, extracted.exit_code) << extracted.err;
        EXPECT_EQ(expected, fetched(std::string("out-") + type, std::string("got-") + type));
    }
}

TEST_F(bundles, creation_needs_a_resource_force_to_overwrite_and_add_keeps_old_members)
{
    write_tree(work() + "/one", {{"a.txt", "old a"}, {"b.txt", "b"}});
    put_tree(work() + "/one", "one");
    // Without -R the command fails with exit status 3, and the numeric error -65000 appears in its
    // message.
    const run_result no_resource = run("vbun", {"-c", "one.tar", "one"});
    EXPECT_EQ(3, no_resource.exit_code);
    EXPECT_NE(std::string::npos, no_resource.err.find("(-65000)")) << no_resource.err;

    ASSERT_EQ(0, run("vbun", {"-c", "-R", "demoResc", "one.tar", "one"}).exit_code);
    const run_result again = run("vbun", {"-c", "-R", "demoResc", "one.tar", "one"});
    EXPECT_EQ(3, again.exit_code);
    EXPECT_NE(std::string::npos, again.err.find("OVERWRITE_WITHOUT_FORCE_FLAG")) << again.err;
    // The combined -cf form adds force, so the same archive that was just refused can be
    // overwritten.
    EXPECT_EQ(0, run("vbun", {"-cf", "one.tar", "one"}).exit_code);

    // --add: the collection's members replace those of the same name, the
    // others stay.
    write_tree(work() + "/two", {{"a.txt", "new a"}, {"c.txt", "c"}});
    put_tree(work() + "/two", "two");
    const run_result added = run("vbun", {"--add", "one.tar", "two"});
    ASSERT_EQ(0, added.exit_code) << added.err;
    ASSERT_EQ(0, run("vbun", {"-x", "one.tar", "both"}).exit_code);
    // tree_contents records files as "file:" plus their bytes: a.txt comes from two, b.txt stays
    // from one, and c.txt is added.
    EXPECT_EQ((tree_contents{{"a.txt", "file:new a"}, {"b.txt", "file:b"}, {"c.txt", "file:c"}}),
              fetched("both", "both-local"));

    // Extracting over existing objects needs -f.
    const run_result over = run("vbun", {"-x", "one.tar", "both"});
    EXPECT_EQ(3, over.exit_code);
    EXPECT_NE(std::string::npos, over.err.find("OVERWRITE_WITHOUT_FORCE_FLAG")) << over.err;
    EXPECT_EQ(0, run("vbun", {"-xf", "one.tar", "both"}).exit_code);
}

// Every archive here holds a harmless member first: a refused member
// refuses the whole archive, so nothing of it is registered.
TEST_F(bundles, archives_with_members_leading_out_are_refused_whole)
{
    write_tree(work() + "/d", {{"good.txt", "fine"}});
    // x lies in work(), one level above d, which is where the "../x" member of dotdot.tar points.
    write_tree(work(), {{"x", "outside"}});
    // The link is stored as a symlink member whose target leads out of any extraction directory.
    fs::create_symlink("../../../../etc/passwd", work() + "/d/link");
    const struct {
        const char* name;
        std::vector<std::string> tar_args;
    } cases[] = {
        {"dotdot.tar", {"-C", work() + "/d", "good.txt", "../x"}},
        {"absolute.tar", {"-C", work() + "/d", "good.txt", work() + "/x"}},
        {"symlink.tar", {"-C", work() + "/d", "good.txt", "link"}},
    };
    ASSERT_EQ(0, run("vmkdir", {"evil"}).exit_code);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string local = local_tar(c.name, c.tar_args);
        ASSERT_EQ(0, run("vput", {local, std::string("evil/") + c.name}).exit_code);
        const std::string target = std::string("unpacked-") + c.name;
        const run_result extracted = run("vbun", {"-x", std::string("evil/") + c.name, target});
        EXPECT_EQ(3, extracted.exit_code);
        // Every case, whichever way its member leads out, fails with the same numeric error,
        // -31000.
        EXPECT_NE(std::string::npos, extracted.err.find("(-31000)")) << extracted.err;
        EXPECT_NE(0, run("vls", {target}).exit_code) << "nothing of the archive may be registered";
    }
    // The local file that the members point at is still present.
    EXPECT_TRUE(fs::exists(work() + "/x"));
}

TEST_F(bundles, a_hard_link_member_is_refused)
{
    write_tree(work() + "/h", {{"first", "shared bytes"}});
    // Because second is a hard link to first, tar stores it as a link member rather than as a
    // second copy of the bytes.
    fs::create_hard_link(work() + "/h/first", work() + "/h/second");
    const std::string local = local_tar("hard.tar", {"-C", work() + "/h", "first", "second"});
    ASSERT_EQ(0, run("vput", {local, "hard.tar"}).exit_code);
    const run_result extracted = run("vbun", {"-x", "hard.tar", "hard"});
    EXPECT_EQ(3, extracted.exit_code);
    EXPECT_NE(std::string::npos, extracted.err.find("(-31000)")) << extracted.err;
    EXPECT_NE(0, run("vls", {"hard"}).exit_code);
}

TEST_F(bundles, physical_bundles_hold_the_collection_by_path_within_their_limits)
{
    write_tree(work() + "/phy", {{"1", "one"}, {"2", "two"}, {"3", "three"}, {"4", "four"}, {"5", "five"}});
    put_tree(work() + "/phy", "phy");
    const run_result none = run("vphybun", {"phy"});
    EXPECT_EQ(3, none.exit_code) << "-R is required";
    // With -N 2, the five objects fill three bundles (2 + 2 + 1), which is why phy.1 to phy.3 are
    // expected and phy.4 is not.
    const run_result packed = run("vphybun", {"-R", "secondResc", "-N", "2", "phy"});
    ASSERT_EQ(0, packed.exit_code) << packed.err;
    const std::string bundles = "/" + zone() + "/bundle/admin";
    const run_result listing = run("vls", {bundles});
    ASSERT_EQ(0, listing.exit_code) << listing.err;
    for (const char* name : {"phy.1.tar", "phy.2.tar", "phy.3.tar"}) {
        EXPECT_NE(std::string::npos, listing.out.find(name)) << listing.out;
    }
    EXPECT_EQ(std::string::npos, listing.out.find("phy.4.tar")) << listing.out;
    ASSERT_EQ(0, run("vbun", {"-x", bundles + "/phy.1.tar", "first-bundle"}).exit_code);
    // A bundle keeps each member under its full logical path, so extracting it places
    // zone/home/admin/phy/1 beneath the target collection.
    const std::string member = "first-bundle/" + zone() + "/home/admin/phy/1";
    const run_result got = run("vget", {member, work() + "/member"});
    EXPECT_EQ(0, got.exit_code) << got.err;
    std::ifstream in(work() + "/member");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("one", bytes);

    // phy/1 is a data object rather than a collection, and this is refused with -317000.
    const run_result not_collection = run("vphybun", {"-R", "secondResc", "phy/1"});
    EXPECT_EQ(3, not_collection.exit_code);
    EXPECT_NE(std::string::npos, not_collection.err.find("(-317000)")) << not_collection.err;
}

TEST_F(bundles, physical_bundles_with_verification_refuse_a_replica_that_changed_on_disk)
{
    write_tree(work() + "/sums", {{"obj", "checksummed bytes"}});
    ASSERT_EQ(0, run("vput", {"-k", "-r", work() + "/sums", "sums"}).exit_code);
    int changed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root() + "/vaults")) {
        // 17 is the length of "checksummed bytes"; the rewrite below has the same length and only
        // changes letter case, so the size still matches and only a checksum can tell the
        // difference.
        if (entry.is_regular_file() && fs::file_size(entry.path()) == 17) {
            std::ofstream(entry.path(), std::ios::binary) << "CHECKSUMMED BYTES";
            ++changed;
        }
    }
    ASSERT_EQ(1, changed);
    const run_result verified = run("vphybun", {"-K", "-R", "secondResc", "sums"});
    EXPECT_EQ(3, verified.exit_code);
    EXPECT_NE(std::string::npos, verified.err.find("USER_CHKSUM_MISMATCH")) << verified.err;
    // Without -K nothing is verified, so the same changed replica is bundled without error.
    EXPECT_EQ(0, run("vphybun", {"-R", "secondResc", "sums"}).exit_code);
}

TEST_F(bundles, ordinary_users_cannot_bundle_or_extract_what_others_keep)
{
    ASSERT_EQ(0, add_user("carol", admin_password()).exit_code);
    write_tree(work() + "/kept", {{"mine.txt", "admin's"}});
    put_tree(work() + "/kept", "kept");
    ASSERT_EQ(0, run("vbun", {"-c", "-R", "demoResc", "kept.tar", "kept"}).exit_code);
    const std::string admin_home = home_collection();
    const std::string carol_home = "/" + zone() + "/home/carol";
    // This environment setting makes each command below run as carol instead of admin.
    const std::vector<std::string> as_carol = {"TEVRA_USER_NAME=carol"};
    // Each case pairs a vbun command with the error name that must appear in its output.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-c", "-R", "demoResc", carol_home + "/stolen.tar", admin_home + "/kept"}, "CAT_UNKNOWN_COLLECTION"},
        {{"-x", admin_home + "/kept.tar", carol_home + "/stolen"}, "OBJ_PATH_DOES_NOT_EXIST"},
        {{"-c", "-R", "demoResc", admin_home + "/planted.tar", carol_home}, "CAT_NO_ACCESS_PERMISSION"},
        {{"--add", admin_home + "/kept.tar", carol_home}, "OBJ_PATH_DOES_NOT_EXIST"},
    };
    for (const auto& c : cases) {
        // The trace shows the action and the source path, which is the second-to-last argument in
        // every case.
        SCOPED_TRACE(c.args.front() + " " + c.args[c.args.size() - 2]);
        const run_result result = run("vbun", c.args, as_carol);
        EXPECT_EQ(3, result.exit_code) << result.out << result.err;
        EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
    }
    ASSERT_EQ(0, run("vput", {work() + "/kept/mine.txt", carol_home + "/own.txt"}, as_carol).exit_code);
    const run_result own = run("vbun", {"-c", "-R", "demoResc", carol_home + "/own.tar", carol_home}, as_carol);
    ASSERT_EQ(0, own.exit_code) << own.err;
    // Even with carol's own archive, extracting into admin's collection is refused.
    const run_result into_admin = run("vbun", {"-x", carol_home + "/own.tar", admin_home + "/kept"}, as_carol);
    EXPECT_EQ(3, into_admin.exit_code);
    EXPECT_NE(std::string::npos, into_admin.err.find("CAT_UNKNOWN_COLLECTION")) << into_admin.err;
}

TEST_F(bundles, vbun_usage_and_contradictory_actions)
{
    const run_result help = run("vbun", {"-h"});
    EXPECT_EQ(0, help.exit_code);
    // The usage text must start at the very beginning of the output.
    EXPECT_EQ(0u, help.out.find("Usage: vbun -x")) << help.out;
    // The exit codes differ by error: 2 for a missing operand, 1 for an unknown option, and 3 when
    // both or neither of -x and -c are given.
    EXPECT_EQ(2, run("vbun", {"-x"}).exit_code);
    EXPECT_EQ(1, run("vbun", {"-Y", "a", "b"}).exit_code);
    const run_result both = run("vbun", {"-x", "-c", "a.tar", "coll"});
    EXPECT_EQ(3, both.exit_code);
    const run_result neither = run("vbun", {"a.tar", "coll"});
    EXPECT_EQ(3, neither.exit_code);
    EXPECT_EQ(0, run("vphybun", {"-h"}).exit_code);
}

// Sends registration requests straight over the fixture's connection, conn_, so the tests can
// check the returned status codes directly.
class tar_mounts : public connected_fixture {
  protected:
    // Registration request 630 of kind (collectionType) for collection,
    // with filePath when it is not empty.
    int register_path(const std::string& kind, const std::string& collection, const std::string& file_path)
    {
        dataObjInp_t input{};
        // snprintf truncates a collection path that is too long instead of writing past objPath.
        std::snprintf(input.objPath, sizeof input.objPath, "%s", collection.c_str());
        addKeyVal(&input.condInput, COLLECTION_TYPE_KW, kind.c_str());
        if (!file_path.empty()) {
            addKeyVal(&input.condInput, FILE_PATH_KW, file_path.c_str());
        }
        const int status = rcPhyPathReg(conn_, &input);
        // The key-value pairs are cleared whatever the status is, because they belong to this
        // local input.
        clearKeyVal(&input.condInput);
        return status;
    }
};

TEST_F(tar_mounts, a_mounted_archive_is_listed_and_read_until_unmounted)
{
    write_tree(work() + "/m", {{"top.txt", "top bytes"}, {"inner/deep.txt", "deep bytes"}});
    ASSERT_EQ(0, run("vput", {"-r", work() + "/m", "m"}).exit_code);
    ASSERT_EQ(0, run("vbun", {"-c", "-D", "gzip", "-R", "demoResc", "m.tgz", "m"}).exit_code);
    const std::string archive = home_collection() + "/m.tgz";
    const std::string mount = home_collection() + "/mounted";

    // Mounting the archive as a tar structured file makes its members visible under mount without
    // anything being extracted.
    ASSERT_EQ(0, register_path(TAR_STRUCT_FILE_STR, mount, archive));
    const run_result listing = run("vls", {"-r", mount});
    ASSERT_EQ(0, listing.exit_code) << listing.err;
    EXPECT_NE(std::string::npos, listing.out.find("top.txt")) << listing.out;
    EXPECT_NE(std::string::npos, listing.out.find("deep.txt")) << listing.out;
    const run_result got = run("vget", {"-r", mount, work() + "/mounted-local"});
    ASSERT_EQ(0, got.exit_code) << got.err;
    EXPECT_EQ((tree_contents{{"top.txt", "file:top bytes"}, {"inner", "dir"}, {"inner/deep.txt", "file:deep bytes"}}),
              read_tree(work() + "/mounted-local"));

    // Once mounted, the collection is not empty, so a second mount onto it is refused.
    EXPECT_EQ(CAT_COLLECTION_NOT_EMPTY, register_path(TAR_STRUCT_FILE_STR, mount, archive));
    EXPECT_EQ(CAT_NOT_A_SPECIAL_COLLECTION, register_path(UNMOUNT_STR, home_collection() + "/m", ""))
        << "only a mount is unmounted";
    // A plain directory cannot be mounted at all without a register root.
    EXPECT_EQ(SYS_NO_PATH_PERMISSION, register_path(MOUNT_POINT_STR, mount, "/tmp"))
        << "no directory is mounted without a register root";
    EXPECT_EQ(OBJ_PATH_DOES_NOT_EXIST, register_path(TAR_STRUCT_FILE_STR, mount + "2", archive + ".missing"));

    // Unmounting removes the listed members, but the collection and the archive object both
    // remain.
    ASSERT_EQ(0, register_path(UNMOUNT_STR, mount, ""));
    const run_result after = run("vls", {"-r", mount});
    EXPECT_EQ(0, after.exit_code) << after.err;
    EXPECT_EQ(std::string::npos, after.out.find("top.txt")) << after.out;
    EXPECT_TRUE(run("vls", {archive}).exit_code == 0) << "the archive itself stays";
    // Mounted once more, the same collection serves again.
    EXPECT_EQ(0, register_path(TAR_STRUCT_FILE_STR, mount, archive));
}

} // namespace
