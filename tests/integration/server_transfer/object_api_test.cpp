// The catalog side of data objects in tevrad: path checks, access rights,
// collections, checksums, stat and unlink, and vault safety.
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include "transfer_fixture.hpp"

namespace {

using namespace tevra_test;
namespace fs = std::filesystem;

// Each of the ten malformed paths (parent and current-directory segments, a doubled or trailing
// slash, a relative path, the empty string, another zone, a name that only starts like this zone,
// an embedded newline, and 1100 bare characters) must draw USER_INPUT_PATH_ERR from put, get, stat
// and call 681 alike.
TEST_F(transfer_test, bad_logical_paths_are_refused_by_every_call) {
    auto c = login();
    const std::string home = home_of();
    const std::string bad_paths[] = {
        home + "/../../x",  home + "/./x",         home + "//x",      home + "/x/", "relative/x", "",
        "/otherZone/home/admin/x", "/" + zone() + "x/y", home + "/a\nb", std::string(1100, 'a'),
    };
    for (const std::string& path : bad_paths) {
        // Only the first 60 characters go into the trace, so the 1100-character path does not
        // flood the failure output.
        SCOPED_TRACE(path.substr(0, 60));
        EXPECT_EQ(put_included(*c, path, "abc"), USER_INPUT_PATH_ERR);
        std::string got;
        EXPECT_EQ(get_included(*c, path, got), USER_INPUT_PATH_ERR);
        EXPECT_EQ(stat(*c, path), USER_INPUT_PATH_ERR);
        collInp_t coll{};
        // snprintf truncates anything longer than collName, so an over-long path reaches the
        // server shortened rather than running past the buffer.
        std::snprintf(coll.collName, sizeof(coll.collName), "%s", path.c_str());
        wire_reply reply;
        EXPECT_EQ(c->call(681, &coll, "CollInpNew_PI", nullptr, reply), USER_INPUT_PATH_ERR);
    }
    // Forty refusals (ten paths by four calls) leave the vault with no file, so each refusal comes
    // before any file is made.
    EXPECT_EQ(vault_files(root()), 0u);
}

TEST_F(transfer_test, collections_are_created_below_existing_ones) {
    auto c = login();
    // Issues call 681 for path, adding RECURSIVE_OPR_KW when asked, and returns the status;
    // clearKeyVal releases the keyword list before coll goes out of scope.
    auto make = [&](const std::string& path, bool recursive) {
        collInp_t coll{};
        std::snprintf(coll.collName, sizeof(coll.collName), "%s", path.c_str());
        if (recursive) {
            addKeyVal(&coll.condInput, RECURSIVE_OPR_KW, "");
        }
        wire_reply reply;
        const int status = c->call(681, &coll, "CollInpNew_PI", nullptr, reply);
        clearKeyVal(&coll.condInput);
        return status;
    };
    const std::string home = home_of();
    EXPECT_EQ(make(home + "/a", false), 0);
    // A second call for an existing name is refused, not taken as success.
    EXPECT_EQ(make(home + "/a", false), CAT_NAME_EXISTS_AS_COLLECTION);
    // Without the recursive keyword the missing parents b and c make the call fail; with it the
    // same path succeeds, and the stat below finds the intermediate b/c that it made.
    EXPECT_EQ(make(home + "/b/c/d", false), CAT_UNKNOWN_COLLECTION);
    EXPECT_EQ(make(home + "/b/c/d", true), 0);
    grixObjStat_t st{};
    ASSERT_EQ(stat(*c, home + "/b/c", &st), 0);
    EXPECT_EQ(st.objType, 2);
    EXPECT_STREQ(st.ownerName, "admin");
    EXPECT_EQ(stat(*c, home + "/b/missing"), OBJ_PATH_DOES_NOT_EXIST);

    // Objects and collections do not share names.
    ASSERT_EQ(put_included(*c, home + "/obj", "x"), 0);
    EXPECT_EQ(make(home + "/obj", false), CAT_NAME_EXISTS_AS_DATAOBJ);
    EXPECT_EQ(put_included(*c, home + "/a", "x"), CAT_NAME_EXISTS_AS_COLLECTION);
    // A put does not make a missing parent collection for its object.
    EXPECT_EQ(put_included(*c, home + "/nowhere/obj", "x"), CAT_UNKNOWN_COLLECTION);
}

// A plain put records no checksum; call 629 answers with the SHA-256 text of the bytes and stores
// it in the catalog, after which the same call with VERIFY_CHKSUM_KW succeeds; a forced call 615
// then removes the catalog entry and the vault file.
TEST_F(transfer_test, checksum_stat_and_unlink_of_a_data_object) {
    auto c = login();
    const std::string path = home_of() + "/sum";
    // pattern gives bytes that differ by offset, so a checksum over misplaced or partial bytes
    // would not match sha256_text(bytes).
    const std::string bytes = pattern(70000, 12);
    ASSERT_EQ(put_included(*c, path, bytes), 0);
    grixObjStat_t st{};
    ASSERT_EQ(stat(*c, path, &st), 0);
    EXPECT_STREQ(st.chksum, "");
    EXPECT_STREQ(st.rescHier, "demoResc");

    object_request r(path);
    wire_reply reply;
    ASSERT_EQ(c->call(629, &r.inp, "DataObjInp_PI", "STR_PI", reply), 0);
    ASSERT_NE(reply.out, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(reply.out.get())), sha256_text(bytes));
    ASSERT_EQ(stat(*c, path, &st), 0);
    EXPECT_EQ(std::string(st.chksum), sha256_text(bytes)) << "registered";
    object_request verify(path, 0, {{VERIFY_CHKSUM_KW, ""}});
    EXPECT_EQ(c->call(629, &verify.inp, "DataObjInp_PI", "STR_PI", reply), 0);

    // One vault file backs the object before removal, so the zero count at the end shows that
    // removal deleted it.
    ASSERT_EQ(vault_files(root()), 1u);
    object_request forced(path, 0, {{FORCE_FLAG_KW, ""}});
    // With FORCE_FLAG_KW the path is gone at once; the next test shows that without force call 615
    // moves the object under /zone/trash instead.
    ASSERT_EQ(c->call(615, &forced.inp, "DataObjInp_PI", nullptr, reply), 0);
    EXPECT_EQ(stat(*c, path), OBJ_PATH_DOES_NOT_EXIST);
    // Removing the same path a second time reports it absent rather than succeeding.
    EXPECT_EQ(c->call(615, &forced.inp, "DataObjInp_PI", nullptr, reply), OBJ_PATH_DOES_NOT_EXIST);
    EXPECT_EQ(vault_files(root()), 0u);
}

// Emptying the trash removes for good, so it takes an object only from the
// trash, whatever a client sends; an object elsewhere stays as it is.
TEST_F(transfer_test, emptying_the_trash_takes_only_objects_in_the_trash) {
    auto c = login();
    const std::string path = home_of() + "/kept";
    // The trash copy keeps the home path, prefixed with /trash after the zone.
    const std::string trashed = "/" + zone() + "/trash/home/admin/kept";
    ASSERT_EQ(put_included(*c, path, "keep me"), 0);
    // FORCE_FLAG_KW and RECURSIVE_OPR_KW go with each trash-emptying keyword, so the refusal comes
    // from the object's place alone.
    for (const char* emptying : {RM_TRASH_KW, ADMIN_RM_TRASH_KW}) {
        SCOPED_TRACE(emptying);
        object_request r(path, 0, {{emptying, ""}, {FORCE_FLAG_KW, ""}, {RECURSIVE_OPR_KW, ""}});
        wire_reply reply;
        EXPECT_EQ(c->call(615, &r.inp, "DataObjInp_PI", nullptr, reply), SYS_NOT_ALLOWED);
        EXPECT_EQ(stat(*c, path), 0);
        EXPECT_EQ(stat(*c, trashed), OBJ_PATH_DOES_NOT_EXIST) << "not moved to the trash either";
    }
    EXPECT_EQ(vault_files(root()), 1u);

    // Once in the trash, the same request removes it.
    object_request to_trash(path);
    wire_reply reply;
    ASSERT_EQ(c->call(615, &to_trash.inp, "DataObjInp_PI", nullptr, reply), 0);
    ASSERT_EQ(stat(*c, trashed), 0);
    object_request empty(trashed, 0, {{RM_TRASH_KW, ""}, {FORCE_FLAG_KW, ""}, {RECURSIVE_OPR_KW, ""}});
    EXPECT_EQ(c->call(615, &empty.inp, "DataObjInp_PI", nullptr, reply), 0);
    EXPECT_EQ(stat(*c, trashed), OBJ_PATH_DOES_NOT_EXIST);
    EXPECT_EQ(vault_files(root()), 0u);
}

TEST_F(transfer_test, users_write_only_below_their_collections_and_read_only_their_objects) {
    ASSERT_EQ(add_user("alice", "alice-pass").exit_code, 0);
    auto admin = login();
    auto alice = login("alice", "alice-pass");
    ASSERT_EQ(put_included(*admin, home_of() + "/private", "secret bytes"), 0);

    std::string got;
    // Reading another user's object answers OBJ_PATH_DOES_NOT_EXIST, not a permission error, and
    // leaves got empty.
    EXPECT_EQ(get_included(*alice, home_of() + "/private", got), OBJ_PATH_DOES_NOT_EXIST);
    EXPECT_TRUE(got.empty());
    // A forced write over the admin's object is refused, and the read that follows shows the bytes
    // unchanged.
    EXPECT_EQ(put_included(*alice, home_of() + "/private", "x", {{FORCE_FLAG_KW, ""}}), CAT_NO_ACCESS_PERMISSION);
    ASSERT_EQ(get_included(*admin, home_of() + "/private", got), 0);
    EXPECT_EQ(got, "secret bytes");

    ASSERT_EQ(put_included(*alice, home_of("alice") + "/mine", "hers"), 0);
    ASSERT_EQ(get_included(*admin, home_of("alice") + "/mine", got), 0) << "the admin reads anything";
    EXPECT_EQ(got, "hers");
}

// Whatever a user asks about a path below someone else's collection, the
// answer does not tell whether an object is there.
TEST_F(transfer_test, others_objects_answer_like_absent_ones) {
    ASSERT_EQ(add_user("alice", "alice-pass").exit_code, 0);
    auto admin = login();
    auto alice = login("alice", "alice-pass");
    ASSERT_EQ(put_included(*admin, home_of() + "/private", "secret bytes"), 0);

    // Each probe pairs a label with one request alice can send about a path, capturing the
    // server's error stack in the reply.
    struct probe {
        const char* what;
        std::function<int(const std::string& path, wire_reply& reply)> ask;
    };
    const probe probes[] = {
        {"put", [&](const std::string& p, wire_reply& r) { return put_included(*alice, p, "x", {}, &r); }},
        {"forced put",
         [&](const std::string& p, wire_reply& r) { return put_included(*alice, p, "x", {{FORCE_FLAG_KW, ""}}, &r); }},
        {"get",
         [&](const std::string& p, wire_reply& r) {
             object_request q(p);
             return alice->call(608, &q.inp, "DataObjInp_PI", "PortalOprOut_PI", r);
         }},
        {"stat",
         [&](const std::string& p, wire_reply& r) {
             object_request q(p);
             return alice->call(633, &q.inp, "DataObjInp_PI", "GrixObjStat_PI", r);
         }},
        {"unlink",
         [&](const std::string& p, wire_reply& r) {
             object_request q(p);
             return alice->call(615, &q.inp, "DataObjInp_PI", nullptr, r);
         }},
        {"checksum",
         [&](const std::string& p, wire_reply& r) {
             object_request q(p);
             return alice->call(629, &q.inp, "DataObjInp_PI", "STR_PI", r);
         }},
        {"open for writing",
         [&](const std::string& p, wire_reply& r) {
             object_request q(p, 0, {{FORCE_FLAG_KW, ""}});
             // With O_WRONLY and force, call 602 asks to open the object for writing.
             q.inp.openFlags = O_WRONLY;
             return alice->call(602, &q.inp, "DataObjInp_PI", nullptr, r);
         }},
    };
    // Renders a reply's error stack as "status message" lines with the first occurrence of the
    // probed path replaced by PATH, so replies about two different paths can be compared text for
    // text; with path home/private, a message naming home/private reads PATH instead.
    const auto messages = [](const wire_reply& r, const std::string& path) {
        std::string text;
        for (const auto& [status, message] : r.errors) {
            std::string m = message;
            if (const auto at = m.find(path); at != std::string::npos) {
                m.replace(at, path.size(), "PATH");
            }
            text += std::to_string(status) + " " + m + "\n";
        }
        return text;
    };
    for (const probe& p : probes) {
        SCOPED_TRACE(p.what);
        wire_reply there;
        wire_reply absent;
        const int status_there = p.ask(home_of() + "/private", there);
        const int status_absent = p.ask(home_of() + "/nothing", absent);
        // Each probe must fail, and the status and masked error text for the existing object must
        // equal those for a path that was never there.
        EXPECT_LT(status_there, 0);
        EXPECT_EQ(status_there, status_absent);
        EXPECT_EQ(messages(there, home_of() + "/private"), messages(absent, home_of() + "/nothing"));
    }
    std::string got;
    // No probe, forced put and unlink included, changed the admin's object.
    ASSERT_EQ(get_included(*admin, home_of() + "/private", got), 0);
    EXPECT_EQ(got, "secret bytes");
}

TEST_F(transfer_test, symlinks_planted_in_a_vault_are_not_followed) {
    auto c = login();
    // outside lies beside root, out of the vault tree; it must stay empty.
    const std::string outside = root() + "/../outside";
    fs::create_directories(outside);
    // Every sub-directory a new replica could land in points outside.
    for (int i = 0; i < 256; ++i) {
        char name[3];
        // name holds two hex digits and a terminator, so the loop makes links "00" to "ff".
        std::snprintf(name, sizeof(name), "%02x", i);
        fs::create_directory_symlink(outside, root() + "/vaults/demoResc/" + name);
    }
    // The put must fail rather than write through any of the links.
    EXPECT_LT(put_included(*c, home_of() + "/planted", "abc"), 0);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(stat(*c, home_of() + "/planted"), OBJ_PATH_DOES_NOT_EXIST);
    // remove_all deletes outside itself; the links under the vault stay.
    fs::remove_all(outside);
}

} // namespace
