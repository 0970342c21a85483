// Bulk uploads into tevrad: many objects from one byte stream, stored all
// together or not at all.
#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>

#include "namespace_fixture.hpp"

namespace {

using namespace tevra_test;
// Uploads four rows in one bulk call. It then checks each object's bytes, mode, size and
// registered checksum, the listing of the top collection and the count of vault files.
TEST_F(namespace_test, a_bulk_upload_stores_every_object_with_its_mode_and_checksum) {
    auto c = login();
    const std::string coll = home_of() + "/bulk";
    // coll/sub must exist before the upload, since a missing sub-collection refuses the whole
    // batch.
    ASSERT_EQ(make_collection(*c, coll + "/sub", true), 0);
    // Each row holds a path, bytes, a mode and a declared checksum; an empty checksum sends none.
    // The rows cover an empty object, one in a sub-collection, and a name with spaces, quotes and
    // a percent sign.
    const std::vector<bulk_file> files = {
        {coll + "/a", pattern(1000, 1), 0640, sha256_text(pattern(1000, 1))},
        {coll + "/empty", "", 0600, ""},
        {coll + "/sub/b", pattern(4096, 2), 0755, ""},
        {coll + "/name with spaces and 'quotes' 100%", "z", 0644, ""},
    };
    // With REG_CHKSUM_KW, every stored object gets a checksum equal to sha256_text of its bytes,
    // including the rows that declared none.
    ASSERT_EQ(bulk_put(*c, coll, files, {{REG_CHKSUM_KW, ""}}), 0);
    for (const bulk_file& f : files) {
        SCOPED_TRACE(f.path);
        std::string got;
        ASSERT_EQ(get_included(*c, f.path, got), 0);
        EXPECT_EQ(got, f.bytes);
        grixObjStat_t st{};
        ASSERT_EQ(stat(*c, f.path, &st), 0);
        EXPECT_EQ(st.dataMode, f.mode);
        EXPECT_EQ(st.objSize, static_cast<int64_t>(f.bytes.size()));
        EXPECT_EQ(std::string(st.chksum), sha256_text(f.bytes)) << "registered with regChksum";
    }
    // Lists the data names of coll only, so sub/b is absent, and the three names come back in this
    // order.
    EXPECT_EQ(first_column(*c, {{COL_DATA_NAME, COL_DATA_MODE}, {{COL_COLL_NAME, "= " + quoted(coll)}}}),
              (std::vector<std::string>{"a", "empty", "name with spaces and 'quotes' 100%"}));
    // One vault file per object, the empty one included.
    EXPECT_EQ(vault_files(root()), files.size());
}

TEST_F(namespace_test, a_refused_bulk_upload_stores_nothing) {
    // alice's session serves the cases run by a user other than the admin.
    ASSERT_EQ(add_user("alice", "alice-pass").exit_code, 0);
    auto c = login();
    auto alice = login("alice", "alice-pass");
    const std::string coll = home_of() + "/bulk";
    ASSERT_EQ(make_collection(*c, coll), 0);
    ASSERT_EQ(put_included(*c, coll + "/exists", "old"), 0);
    // The admin's object in alice's collection: hers to see in a listing of
    // it, not hers to replace, whatever the force flag says.
    const std::string placed = home_of("alice") + "/placed";
    ASSERT_EQ(put_included(*c, placed, "admin's"), 0);
    const std::vector<bulk_file> good = {{coll + "/one", "11"}, {coll + "/two", "222"}};
    // The good rows hold 2 and 3 bytes, so their stream is 5 bytes and the true ends are 2 and 5.
    // An end of 4 stops short, 6 passes the end, 3 then 2 goes back, and 5x is no number.
    const std::vector<std::string> short_ends = {"2", "4"};
    const std::vector<std::string> long_ends = {"2", "6"};
    const std::vector<std::string> backwards = {"3", "2"};
    const std::vector<std::string> not_numbers = {"2", "5x"};
    // One refusal: who uploads, into which collection, which rows, the ends to send (null where
    // offsets are not in question) and the expected status; force adds FORCE_FLAG_KW.
    struct {
        const char* what;
        wire_client* client;
        std::string collection;
        std::vector<bulk_file> files;
        const std::vector<std::string>* ends;
        int status;
        bool force = false;
    } cases[] = {
        {"offsets short of the stream", c.get(), coll, good, &short_ends, SYS_COPY_LEN_ERR},
        {"offsets beyond the stream", c.get(), coll, good, &long_ends, SYS_INVALID_INPUT_PARAM},
        {"offsets going back", c.get(), coll, good, &backwards, SYS_INVALID_INPUT_PARAM},
        {"an offset that is no number", c.get(), coll, good, &not_numbers, SYS_INVALID_INPUT_PARAM},
        {"a path outside the collection", c.get(), coll, {{coll + "/one", "1"}, {home_of() + "/elsewhere", "2"}},
         nullptr, USER_INPUT_PATH_ERR},
        {"a path going up", c.get(), coll, {{coll + "/../escape", "1"}}, nullptr, USER_INPUT_PATH_ERR},
        {"the same path twice", c.get(), coll, {{coll + "/one", "1"}, {coll + "/one", "2"}}, nullptr,
         SYS_INVALID_INPUT_PARAM},
        {"a checksum that does not match", c.get(), coll,
         {{coll + "/one", "1"}, {coll + "/two", "2", 0644, sha256_text("other")}}, nullptr, USER_CHKSUM_MISMATCH},
        {"an existing object without force", c.get(), coll, {{coll + "/one", "1"}, {coll + "/exists", "new"}},
         nullptr, OVERWRITE_WITHOUT_FORCE_FLAG},
        {"a missing sub-collection", c.get(), coll, {{coll + "/one", "1"}, {coll + "/no/two", "2"}}, nullptr,
         CAT_UNKNOWN_COLLECTION},
        {"someone else's collection", alice.get(), coll, good, nullptr, CAT_UNKNOWN_COLLECTION},
        {"someone else's object", alice.get(), home_of("alice"), {{placed, "hers"}}, nullptr,
         CAT_NO_ACCESS_PERMISSION},
        {"someone else's object, forced", alice.get(), home_of("alice"), {{placed, "hers"}}, nullptr,
         CAT_NO_ACCESS_PERMISSION, true},
        {"no rows", c.get(), coll, {}, nullptr, SYS_INVALID_INPUT_PARAM},
    };
    // Vault files are counted once, and no refusal may change the count.
    const size_t files_before = vault_files(root());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        wire_reply reply;
        const int status = k.force ? bulk_put(*k.client, k.collection, k.files, {{FORCE_FLAG_KW, ""}}, &reply, k.ends)
                                   : bulk_put(*k.client, k.collection, k.files, {}, &reply, k.ends);
        EXPECT_EQ(status, k.status);
        // Each refusal must also carry an error in the reply.
        EXPECT_FALSE(reply.errors.empty());
        // coll/one comes first in several rows and is valid on its own, yet it must be missing
        // after every case: no part of a refused batch is stored.
        EXPECT_EQ(stat(*c, coll + "/one"), OBJ_PATH_DOES_NOT_EXIST);
        EXPECT_EQ(vault_files(root()), files_before);
    }
    std::string got;
    // The objects the refusals would have replaced keep their old bytes.
    ASSERT_EQ(get_included(*c, coll + "/exists", got), 0);
    EXPECT_EQ(got, "old");
    ASSERT_EQ(get_included(*c, placed, got), 0);
    EXPECT_EQ(got, "admin's");
}

// Forced bulk uploads replace an existing object's contents and leave no file of the old contents
// in the vault.
TEST_F(namespace_test, a_forced_bulk_upload_replaces_contents_and_their_files) {
    auto c = login();
    const std::string coll = home_of() + "/bulk";
    ASSERT_EQ(make_collection(*c, coll), 0);
    ASSERT_EQ(put_included(*c, coll + "/a", "old contents"), 0);
    ASSERT_EQ(bulk_put(*c, coll, {{coll + "/a", "new"}, {coll + "/b", "bee"}}, {{FORCE_FLAG_KW, ""}}), 0);
    std::string got;
    ASSERT_EQ(get_included(*c, coll + "/a", got), 0);
    EXPECT_EQ(got, "new");
    EXPECT_EQ(vault_files(root()), 2u) << "the replaced file is gone";
    // A second forced upload, this time with VERIFY_CHKSUM_KW, must record the checksum of the new
    // bytes and still leave two vault files.
    ASSERT_EQ(bulk_put(*c, coll, {{coll + "/a", "newer"}}, {{FORCE_FLAG_KW, ""}, {VERIFY_CHKSUM_KW, ""}}), 0);
    grixObjStat_t st{};
    ASSERT_EQ(stat(*c, coll + "/a", &st), 0);
    EXPECT_EQ(std::string(st.chksum), sha256_text("newer"));
    EXPECT_EQ(vault_files(root()), 2u);
}

// A write begun before a forced bulk upload replaced its object finishes
// into nothing: the object keeps the bulk upload's bytes, and the catalog's
// size and checksum describe them. (The write's close used to rename its
// file to the replaced one's name and put its figures on the bulk file.)
TEST_F(namespace_test, a_write_overtaken_by_a_bulk_upload_finishes_into_nothing) {
    // Two sessions of the same user: c holds the open write while other runs the bulk upload.
    auto c = login();
    auto other = login();
    const std::string coll = home_of() + "/bulk";
    ASSERT_EQ(make_collection(*c, coll), 0);
    struct {
        const char* what;
        // open returns the descriptor of the write to be overtaken, or a negative status.
        std::function<int(const std::string& path)> open;
    } cases[] = {
        {"an overwrite beside the old contents",
         [&](const std::string& path) {
             // The first case opens through call 601 with the force flag; the second opens the
             // object for writing in place.
             object_request create(path, 0, {{FORCE_FLAG_KW, ""}});
             wire_reply reply;
             return c->call(601, &create.inp, "DataObjInp_PI", nullptr, reply);
         }},
        {"a write in place", [&](const std::string& path) { return open_object(*c, path, O_WRONLY); }},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case gets its own object, raced0 then raced1, so the second case does not find the
        // first one's state.
        const std::string path = coll + "/raced" + std::to_string(n++);
        ASSERT_EQ(put_included(*c, path, "first contents"), 0);
        const int writing = k.open(path);
        ASSERT_GE(writing, 3);
        // Longer than "bulk bytes", so a size or checksum taken from this write would not match.
        const std::string late = "the overtaken write's longer bytes";
        ASSERT_EQ(write_object(*c, writing, late, 0, static_cast<int64_t>(late.size())), 0);
        ASSERT_EQ(bulk_put(*other, coll, {{path, "bulk bytes"}}, {{FORCE_FLAG_KW, ""}, {REG_CHKSUM_KW, ""}}), 0);
        // Closing the overtaken write reports CAT_UNKNOWN_FILE. The checks after it show that the
        // bulk upload's 10 bytes, its size and its checksum survive.
        EXPECT_EQ(close_object(*c, writing), CAT_UNKNOWN_FILE);
        grixObjStat_t st{};
        ASSERT_EQ(stat(*c, path, &st), 0);
        std::string got;
        ASSERT_EQ(get_included(*c, path, got), 0);
        EXPECT_EQ(got, "bulk bytes");
        EXPECT_EQ(st.objSize, static_cast<int64_t>(got.size()));
        EXPECT_EQ(std::string(st.chksum), sha256_text("bulk bytes"));
    }
}

// Files of a bulk upload that the server wrote but never recorded (it
// stopped before the catalog's transaction) are reclaimed at the next start,
// as the temporary files of single puts are; recorded ones, and files of
// names the server never gives, stay.
TEST_F(namespace_test, unrecorded_bulk_files_are_reclaimed_at_start) {
    auto c = login();
    const std::string coll = home_of() + "/bulk";
    ASSERT_EQ(make_collection(*c, coll), 0);
    ASSERT_EQ(bulk_put(*c, coll, {{coll + "/kept", "kept bytes"}}), 0);
    std::filesystem::path kept;
    // Finds the vault file the upload wrote by its bulk- prefix; rfind at position 0 is a prefix
    // test.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root() + "/vaults")) {
        if (e.path().filename().string().rfind("bulk-", 0) == 0) {
            kept = e.path();
        }
    }
    ASSERT_FALSE(kept.empty());
    const std::filesystem::path dir = kept.parent_path();
    // Two leftovers are placed in the kept file's directory: a bulk- name, and the kept name with
    // a .part- suffix. Both are expected to go, while bulk-notours must stay.
    const std::string orphans[] = {"bulk-0123456789abcdef", kept.filename().string() + ".part-0123456789abcdef"};
    const std::string foreign = "bulk-notours";
    for (const std::string& name : {orphans[0], orphans[1], foreign}) {
        std::ofstream(dir / name) << "left behind";
    }
    // The session is dropped before the server restarts.
    c.reset();
    ASSERT_TRUE(restart_server());
    for (const std::string& name : orphans) {
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(dir / foreign));
    // After a fresh login following the restart, the recorded object still reads back.
    c = login();
    std::string got;
    ASSERT_EQ(get_included(*c, coll + "/kept", got), 0);
    EXPECT_EQ(got, "kept bytes");
}

// Objects of a bulk upload take ids never used before, as single puts do:
// the id of a removed object (the highest) is not handed out again.
TEST_F(namespace_test, a_bulk_upload_never_reuses_an_id) {
    auto c = login();
    const std::string coll = home_of() + "/bulk";
    ASSERT_EQ(make_collection(*c, coll), 0);
    ASSERT_EQ(put_included(*c, coll + "/removed", "gone soon"), 0);
    grixObjStat_t st{};
    ASSERT_EQ(stat(*c, coll + "/removed", &st), 0);
    // dataId is text, and atoll turns it into a number that can be compared.
    const long long removed_id = std::atoll(st.dataId);
    object_request r(coll + "/removed");
    wire_reply reply;
    // Call 615 on removed comes before the new uploads, so every id handed out after it must
    // exceed removed_id.
    ASSERT_EQ(c->call(615, &r.inp, "DataObjInp_PI", nullptr, reply), 0);
    ASSERT_EQ(bulk_put(*c, coll, {{coll + "/first", "1"}, {coll + "/second", "2"}}), 0);
    ASSERT_EQ(put_included(*c, coll + "/single", "3"), 0);
    std::vector<long long> ids;
    for (const char* name : {"/first", "/second", "/single"}) {
        ASSERT_EQ(stat(*c, coll + name, &st), 0);
        ids.push_back(std::atoll(st.dataId));
    }
    // Ids rise strictly in upload order: first and second from the bulk call, then single.
    EXPECT_GT(ids[0], removed_id);
    EXPECT_GT(ids[1], ids[0]);
    EXPECT_GT(ids[2], ids[1]);
}

} // namespace
