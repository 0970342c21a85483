// The namespace through tevrad's wire: listings page by page in both packing
// protocols, what a user may see, collections made and removed, special
// collections and hosts.
#include <functional>

#include "namespace_fixture.hpp"

namespace {

using namespace tevra_test;

// The 300 names run f000 to f299 and each file holds i % 7 bytes of 'x'. So f003 holds 3 bytes,
// and the size column of row 3 on the first page must read "3".
TEST_F(namespace_test, a_listing_comes_page_by_page_in_both_protocols) {
    auto admin = login();
    const std::string coll = home_of() + "/many";
    ASSERT_EQ(make_collection(*admin, coll), 0);
    std::vector<bulk_file> files;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "f%03d", i);
        files.push_back({coll + "/" + name, std::string(static_cast<size_t>(i % 7), 'x')});
    }
    // The files go up in two bulk uploads of 150 each. Both halves land in the one collection that
    // the listing then pages through.
    const std::vector<bulk_file> half(files.begin(), files.begin() + 150);
    ASSERT_EQ(bulk_put(*admin, coll, half), 0);
    ASSERT_EQ(bulk_put(*admin, coll, std::vector<bulk_file>(files.begin() + 150, files.end())), 0);

    // Each protocol gets its own fresh client that starts up and logs in, so the same two-page
    // listing is checked once per packing.
    for (const TevraProtocol protocol : {XML_PROT, NATIVE_PROT}) {
        SCOPED_TRACE(protocol == XML_PROT ? "xml" : "native");
        wire_client c(connect_to_server());
        ASSERT_EQ(c.start_up(protocol, "admin", zone()), 0);
        ASSERT_EQ(c.login("admin", admin_password()), 0);
        const query_request q{{COL_COLL_NAME, COL_DATA_NAME, COL_DATA_SIZE, COL_D_MODIFY_TIME},
                              {{COL_COLL_NAME, " = " + quoted(coll)}}};
        wire_reply first;
        ASSERT_EQ(query_page(c, q, 0, first), 0);
        const auto* out = first.as<genQueryOut_t>();
        ASSERT_NE(out, nullptr);
        // With 300 rows and pages of the default maximum, the first page holds 256 and the second
        // holds 300 − 256 = 44. totalRowCount still reports all 300 on the first page.
        EXPECT_EQ(out->rowCnt, 256);
        EXPECT_EQ(out->attriCnt, 4);
        EXPECT_GT(out->continueInx, 0);
        EXPECT_EQ(out->totalRowCount, 300);
        EXPECT_STREQ(out->sqlResult[1].value, "f000");
        // sqlResult holds each column as one flat buffer of fixed-width cells. Row i of column k
        // therefore starts at value + i * len.
        EXPECT_STREQ(out->sqlResult[2].value + 3 * out->sqlResult[2].len, "3");
        // Only the length of the modify time is checked, 11 characters, not its value.
        EXPECT_EQ(std::strlen(out->sqlResult[3].value), 11u);
        wire_reply second;
        ASSERT_EQ(query_page(c, q, out->continueInx, second), 0);
        ASSERT_NE(second.as<genQueryOut_t>(), nullptr);
        EXPECT_EQ(second.as<genQueryOut_t>()->rowCnt, 44);
        EXPECT_EQ(second.as<genQueryOut_t>()->continueInx, 0);
        EXPECT_STREQ(second.as<genQueryOut_t>()->sqlResult[1].value, "f256");
    }

    // A query closed by the client, or read to its end, cannot be continued.
    const query_request q{{COL_DATA_NAME}, {{COL_COLL_NAME, " = " + quoted(coll)}}, 100};
    wire_reply page;
    ASSERT_EQ(query_page(*admin, q, 0, page), 0);
    const int continuation = page.as<genQueryOut_t>()->continueInx;
    // Sending the open continuation with max_rows 0 closes the query. A later request with the
    // same continuation is then refused with SYS_INVALID_INPUT_PARAM and a "not open" message.
    query_request close = q;
    close.max_rows = 0;
    wire_reply closed;
    EXPECT_EQ(query_page(*admin, close, continuation, closed), 0);
    wire_reply refused;
    EXPECT_EQ(query_page(*admin, q, continuation, refused), SYS_INVALID_INPUT_PARAM);
    EXPECT_TRUE(refused.error_mentions("not open"));
    query_rows rows;
    // An empty result makes query_page return a negative status. query_all passes that status on
    // as its failure, so no rows give CAT_NO_ROWS_FOUND rather than 0.
    EXPECT_EQ(query_all(*admin, {{COL_DATA_NAME}, {{COL_COLL_NAME, " = " + quoted(coll + "/nothing")}}}, rows),
              CAT_NO_ROWS_FOUND);
}

TEST_F(namespace_test, names_holding_quotes_wildcards_or_sql_are_data) {
    auto c = login();
    const std::string home = home_of();
    // "a_b" and "axb" sit side by side. An unescaped _ in a like pattern would let a query for one
    // also match the other. The rest carry quotes, a %, or SQL-looking text that must stay plain
    // names.
    const std::vector<std::string> names = {"it's", "50%", "a_b", "axb", "x' || like '%", "'); DELETE FROM users; --"};
    for (const std::string& name : names) {
        ASSERT_EQ(make_collection(*c, home + "/" + name), 0) << name;
        ASSERT_EQ(put_included(*c, home + "/" + name + "/inside", name), 0) << name;
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = home + "/" + name;
        // The equality query must return exactly the one path. Quoting alone has to keep each name
        // from matching or breaking the condition.
        EXPECT_EQ(first_column(*c, {{COL_COLL_NAME}, {{COL_COLL_NAME, "<>'/'"}, {COL_COLL_PARENT_NAME, "=" + quoted(home)},
                                                      {COL_COLL_NAME, "=" + quoted(path)}}}),
                  std::vector<std::string>{path});
        // The condition joins an equality and a like with ||. like_literal escapes _ and % so
        // "a_b/%" matches only under a_b. Each collection therefore yields its single object
        // "inside".
        EXPECT_EQ(first_column(*c, {{COL_DATA_NAME}, {{COL_COLL_NAME, " = " + quoted(path) + " || like " +
                                                                           quoted(like_literal(path) + "/%")}}}),
                  std::vector<std::string>{"inside"});
    }
    // Refused texts say why and change nothing.
    wire_reply reply;
    // A condition with trailing SQL after the operand is refused outright with
    // CAT_INVALID_ARGUMENT. It is never run.
    EXPECT_EQ(query_page(*c, {{COL_COLL_NAME}, {{COL_COLL_NAME, "= 'x' OR 1=1"}}}, 0, reply), CAT_INVALID_ARGUMENT);
    EXPECT_TRUE(reply.error_mentions("condition on column 501"));
    EXPECT_EQ(query_page(*c, {{COL_COLL_NAME}, {{COL_COLL_NAME, "= 'x'; DROP TABLE users"}}}, 0, reply),
              CAT_INVALID_ARGUMENT);
    // A brand-new session still gets an answer to call 700, so the refused conditions left the
    // server running.
    EXPECT_EQ(login()->call(700, nullptr, nullptr, "MiscSvrInfo_PI", reply), 0);
    // Adding a user still works after the DELETE-looking name was stored and queried.
    ASSERT_EQ(add_user("bob", "bob-pass").exit_code, 0) << "the users table is intact";
}

TEST_F(namespace_test, users_see_alike_what_is_absent_and_what_is_not_theirs) {
    ASSERT_EQ(add_user("alice", "alice-pass").exit_code, 0);
    auto admin = login();
    auto alice = login("alice", "alice-pass");
    ASSERT_EQ(make_collection(*admin, home_of() + "/private"), 0);
    ASSERT_EQ(put_included(*admin, home_of() + "/private/secret", "s"), 0);
    ASSERT_EQ(put_included(*alice, home_of("alice") + "/mine", "m"), 0);

    grixObjStat_t st{};
    // Alice gets the same reply for every path here: objects she cannot see, the admin's home and
    // paths that do not exist. Neither call 633 nor call 645 tells hidden apart from absent.
    for (const std::string& hidden : {home_of() + "/private/secret", home_of() + "/private", home_of(),
                                      home_of() + "/private/absent", home_of() + "/absent"}) {
        SCOPED_TRACE(hidden);
        wire_reply reply;
        object_request r(hidden);
        EXPECT_EQ(alice->call(633, &r.inp, "DataObjInp_PI", "GrixObjStat_PI", reply), OBJ_PATH_DOES_NOT_EXIST);
        EXPECT_TRUE(reply.error_mentions("does not exist"));
        EXPECT_EQ(alice->call(645, &r.inp, "DataObjInp_PI", "GenQueryOut_PI", reply), OBJ_PATH_DOES_NOT_EXIST);
    }
    // objType is 1 for Alice's data object and 2 for the collections checked below.
    ASSERT_EQ(stat(*alice, home_of("alice") + "/mine", &st), 0);
    EXPECT_EQ(st.objType, 1);
    EXPECT_EQ(st.objSize, 1);
    ASSERT_EQ(stat(*alice, "/" + zone() + "/home", &st), 0) << "the way home resolves";
    EXPECT_EQ(st.objType, 2);
    ASSERT_EQ(stat(*alice, "/", &st), 0);
    EXPECT_EQ(st.objType, 2);
    ASSERT_EQ(stat(*admin, home_of("alice") + "/mine", &st), 0) << "the admin sees everything";

    // Listing the children of /zone/home shows Alice only her own home. The admin sees both homes,
    // his own listed first.
    EXPECT_EQ(first_column(*alice, {{COL_COLL_NAME}, {{COL_COLL_PARENT_NAME, "=" + quoted("/" + zone() + "/home")}}}),
              std::vector<std::string>{home_of("alice")});
    // like '/%' matches every collection name, yet Alice's data-object listing holds only "mine".
    EXPECT_EQ(first_column(*alice, {{COL_DATA_NAME}, {{COL_COLL_NAME, "like '/%'"}}}), std::vector<std::string>{"mine"});
    EXPECT_EQ(first_column(*admin, {{COL_COLL_NAME}, {{COL_COLL_PARENT_NAME, "=" + quoted("/" + zone() + "/home")}}}),
              (std::vector<std::string>{home_of(), home_of("alice")}));

    // Creating below what one cannot see answers as creating below what one
    // may not write.
    EXPECT_EQ(make_collection(*alice, home_of() + "/private/new"), CAT_NO_ACCESS_PERMISSION);
    // With parents set, creating under a missing path in another user's home still answers
    // CAT_NO_ACCESS_PERMISSION, not an unknown collection.
    EXPECT_EQ(make_collection(*alice, home_of() + "/nothing/new", true), CAT_NO_ACCESS_PERMISSION);
    // With parents set, the intermediate collections a and b are made along the way.
    EXPECT_EQ(make_collection(*alice, home_of("alice") + "/a/b/c", true), 0);
    EXPECT_EQ(make_collection(*alice, home_of("alice")), CAT_NAME_EXISTS_AS_COLLECTION) << "seen, so it exists";
    EXPECT_EQ(make_collection(*alice, home_of("alice") + "/mine"), CAT_NAME_EXISTS_AS_DATAOBJ);
}

TEST_F(namespace_test, only_empty_collections_of_ones_own_are_removed) {
    ASSERT_EQ(add_user("alice", "alice-pass").exit_code, 0);
    auto admin = login();
    auto alice = login("alice", "alice-pass");
    const std::string top = home_of("alice") + "/top";
    ASSERT_EQ(make_collection(*alice, top + "/sub", true), 0);
    ASSERT_EQ(put_included(*alice, top + "/file", "x"), 0);

    wire_reply reply;
    // top holds both the sub collection and a data object, so it is refused.
    EXPECT_EQ(remove_collection(*alice, top, &reply), CAT_COLLECTION_NOT_EMPTY);
    EXPECT_TRUE(reply.error_mentions("not empty"));
    EXPECT_EQ(remove_collection(*alice, top + "/sub", &reply), 0);
    EXPECT_EQ(stat(*alice, top + "/sub"), OBJ_PATH_DOES_NOT_EXIST);
    EXPECT_EQ(remove_collection(*alice, top), CAT_COLLECTION_NOT_EMPTY) << "a data object keeps it";
    object_request r(top + "/file");
    // Once call 615 on the data object succeeds, top is empty and can be removed.
    ASSERT_EQ(alice->call(615, &r.inp, "DataObjInp_PI", nullptr, reply), 0);
    EXPECT_EQ(remove_collection(*alice, top), 0);

    // "absent" relies on top being removed at the line above. Each case names the client, so some
    // are asked as the admin.
    struct {
        const char* who;
        wire_client* client;
        std::string path;
        int status;
    } refusals[] = {
        {"absent", alice.get(), top, CAT_UNKNOWN_COLLECTION},
        {"not hers, unseen", alice.get(), home_of() , CAT_UNKNOWN_COLLECTION},
        {"a data object", alice.get(), home_of("alice") + "/obj", CAT_UNKNOWN_COLLECTION},
        {"seen, not hers", alice.get(), "/" + zone() + "/trash", CAT_NO_ACCESS_PERMISSION},
        {"her home", alice.get(), home_of("alice"), SYS_NOT_ALLOWED},
        {"her trash", alice.get(), "/" + zone() + "/trash/home/alice", SYS_NOT_ALLOWED},
        {"a home, even for the admin", admin.get(), home_of("alice"), SYS_NOT_ALLOWED},
        {"the zone", admin.get(), "/" + zone(), SYS_NOT_ALLOWED},
    };
    // This object must exist before the loop so that the "a data object" case removes a real data
    // object. It is answered as an unknown collection.
    ASSERT_EQ(put_included(*alice, home_of("alice") + "/obj", "x"), 0);
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(remove_collection(*c.client, c.path), c.status);
    }
    // Alice's home is still there after every refused removal.
    EXPECT_EQ(stat(*admin, home_of("alice")), 0);
}

TEST_F(namespace_test, special_collection_and_host_questions_are_answered) {
    auto c = login();
    wire_reply reply;
    object_request home(home_of());
    // An ordinary home given to call 645 is refused as not a special collection, with a message
    // saying so.
    EXPECT_EQ(c->call(645, &home.inp, "DataObjInp_PI", "GenQueryOut_PI", reply), CAT_NOT_A_SPECIAL_COLLECTION);
    EXPECT_TRUE(reply.error_mentions("not a special collection"));
    // Both calls answer with the host for a path under the home even when nothing exists there. A
    // relative path is refused with USER_INPUT_PATH_ERR.
    for (const int api : {686, 694}) {
        object_request r(home_of() + "/any");
        wire_reply host;
        ASSERT_EQ(c->call(api, &r.inp, "DataObjInp_PI", "STR_PI", host), 0) << api;
        ASSERT_NE(host.as<char>(), nullptr);
        EXPECT_STREQ(host.as<char>(), "127.0.0.1") << api;
        object_request bad("relative/x");
        EXPECT_EQ(c->call(api, &bad.inp, "DataObjInp_PI", "STR_PI", host), USER_INPUT_PATH_ERR);
    }
}

// 723 with up to four texts.
int ticket_admin(wire_client& c, std::vector<std::string> args, wire_reply* out = nullptr) {
    // Padding to six entries gives every field a pointer, empty ones included. The pointers stay
    // valid through the call because args is a by-value copy that outlives it.
    args.resize(6);
    ticketAdminInp_t in{};
    char** fields[] = {&in.arg1, &in.arg2, &in.arg3, &in.arg4, &in.arg5, &in.arg6};
    for (size_t i = 0; i < args.size(); ++i) {
        *fields[i] = args[i].data();
    }
    wire_reply reply;
    const int status = c.call(723, &in, "ticketAdminInp_PI", nullptr, reply);
    if (out != nullptr) {
        *out = reply;
    }
    return status;
}

TEST_F(namespace_test, a_read_ticket_shares_what_its_owner_chose_while_it_exists) {
    ASSERT_EQ(add_user("alice", "alice-pass").exit_code, 0);
    ASSERT_EQ(add_user("bob", "bob-pass").exit_code, 0);
    auto alice = login("alice", "alice-pass");
    auto bob = login("bob", "bob-pass");
    const std::string shared = home_of("alice") + "/shared";
    ASSERT_EQ(make_collection(*alice, shared + "/sub", true), 0);
    ASSERT_EQ(put_included(*alice, shared + "/a", "A"), 0);
    ASSERT_EQ(put_included(*alice, shared + "/sub/b", "B"), 0);
    ASSERT_EQ(put_included(*alice, home_of("alice") + "/private", "P"), 0);

    // Bob cannot use a ticket before it exists.
    EXPECT_EQ(ticket_admin(*bob, {"session", "share-1"}), CAT_TICKET_INVALID);
    // Bob cannot create a ticket on Alice's collection; it is reported as not existing.
    EXPECT_EQ(ticket_admin(*bob, {"create", "read", shared, "mine"}), OBJ_PATH_DOES_NOT_EXIST);
    struct {
        std::vector<std::string> args;
        int status;
    } creations[] = {
        {{"create", "read", shared, "share-1"}, 0},
        {{"create", "read", home_of("alice") + "/private", "share-1"}, SYS_NOT_ALLOWED},
        {{"create", "write", shared, "share-2"}, SYS_INVALID_INPUT_PARAM},
        {{"create", "read", shared, "white space"}, SYS_INVALID_INPUT_PARAM},
        {{"create", "read", shared, ""}, SYS_INVALID_INPUT_PARAM},
        {{"create", "read", home_of("alice") + "/none", "share-3"}, OBJ_PATH_DOES_NOT_EXIST},
        {{"lend", "share-1"}, SYS_INVALID_INPUT_PARAM},
    };
    for (const auto& c : creations) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        wire_reply reply;
        EXPECT_EQ(ticket_admin(*alice, c.args, &reply), c.status);
        // Error text comes back exactly when the call is refused.
        EXPECT_EQ(reply.errors.empty(), c.status == 0);
    }

    std::string got;
    // Activating share-1 in Bob's session lets him read below the shared collection, including the
    // nested sub/b.
    ASSERT_EQ(ticket_admin(*bob, {"session", "share-1"}), 0);
    ASSERT_EQ(get_included(*bob, shared + "/sub/b", got), 0);
    EXPECT_EQ(got, "B");
    EXPECT_EQ(stat(*bob, shared), 0);
    EXPECT_EQ(first_column(*bob, {{COL_DATA_NAME}, {{COL_COLL_NAME, " = " + quoted(shared) + " || like " +
                                                                         quoted(like_literal(shared) + "/%")}}}),
              (std::vector<std::string>{"a", "b"}));
    // Alice's private object stays hidden from Bob under the ticket, answered as absent, and a
    // failed get leaves got empty.
    EXPECT_EQ(stat(*bob, home_of("alice") + "/private"), OBJ_PATH_DOES_NOT_EXIST);
    EXPECT_LT(get_included(*bob, home_of("alice") + "/private", got), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(put_included(*bob, shared + "/new", "x"), CAT_NO_ACCESS_PERMISSION) << "a read ticket writes nothing";
    EXPECT_EQ(ticket_admin(*bob, {"create", "read", shared, "onward"}), OBJ_PATH_DOES_NOT_EXIST);
    // Only the owner may delete the ticket; Bob's attempt is refused as an invalid ticket.
    EXPECT_EQ(ticket_admin(*bob, {"delete", "share-1"}), CAT_TICKET_INVALID);

    ASSERT_EQ(ticket_admin(*alice, {"delete", "share-1"}), 0);
    // Right after Alice deletes the ticket, Bob's same session can no longer see the shared
    // objects.
    EXPECT_EQ(stat(*bob, shared + "/a"), OBJ_PATH_DOES_NOT_EXIST) << "a deleted ticket stops at once";
    EXPECT_LT(get_included(*bob, shared + "/a", got), 0);
    EXPECT_TRUE(got.empty());
    // A session call with an empty ticket name is still accepted after the ticket is gone.
    EXPECT_EQ(ticket_admin(*bob, {"session", ""}), 0);
}

// Listings and bulk uploads take their memory from the server's budget: with
// 5 MiB, a listing (whose page may hold 4 MiB, read and laid out) and a bulk
// upload of 6 MiB get an error reply; a bulk upload of 2 MiB goes, and the
// session goes on.
TEST_F(namespace_test, listings_and_bulk_uploads_count_in_the_memory_budget) {
    server_options options;
    // The budget comes from the environment, so the server is restarted with it before any
    // request.
    options.env = {"TEVRAD_MEMORY_MB=5"};
    ASSERT_TRUE(restart_server(options));
    auto c = login();
    const std::string coll = home_of() + "/budget";
    ASSERT_EQ(make_collection(*c, coll), 0);
    constexpr size_t mib = 1024 * 1024;
    struct {
        const char* what;
        std::function<int()> request;
        int expected;
    } cases[] = {
        {"bulk upload of 2 MiB",
         [&] { return bulk_put(*c, coll, {{coll + "/small", std::string(2 * mib, 's')}}, {{REG_CHKSUM_KW, ""}}); }, 0},
        {"bulk upload of 6 MiB",
         [&] { return bulk_put(*c, coll, {{coll + "/large", std::string(6 * mib, 'l')}}, {{REG_CHKSUM_KW, ""}}); },
         SYS_MALLOC_ERR},
        {"listing",
         [&] {
             wire_reply reply;
             // This listing is refused by the budget even though the collection holds only the one
             // small object.
             return query_page(*c, {{COL_DATA_NAME}, {{COL_COLL_NAME, " = " + quoted(coll)}}}, 0, reply);
         },
         SYS_MALLOC_ERR},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.request(), k.expected);
        wire_reply reply;
        // After each case, success or SYS_MALLOC_ERR, the same connection still answers call 700.
        EXPECT_EQ(c->call(700, nullptr, nullptr, "MiscSvrInfo_PI", reply), 0) << "the session goes on";
    }
}

} // namespace
