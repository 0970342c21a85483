// The collection reader against a scripted catalog: paging, collapsing of
// replicas, escaping of names in conditions, rows outside the collection,
// failures of the first pass, absent columns, closing an abandoned query.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tevra/collection_reader.h>
#include <tevra/error_codes.h>
#include <tevra/pack.h>
#include <tevra/query_columns.h>

#include "scripted_catalog.hpp"

namespace {

using tevra::test::scripted_peer;
using namespace tevra::test::catalog;

// A catalog that answers the stat of the collection, then the pages given,
// one per request, in order.
class scripted_catalog : public ::testing::Test {
  protected:
    // The client tables are prepared once, before any test of the suite.
    static void SetUpTestSuite() { tevra::test::prepare_client_tables(); }

    void serve(std::vector<page> pages)
    {
        // The pages are captured by value, so the script owns its own copy, separate from the
        // caller's vector.
        peer_.play([pages](scripted_peer& p) {
            p.read_request();
            reply_collection_stat(p);
            for (const page& pg : pages) {
                p.read_request();
                // A request carrying a nonzero status ends the script without a reply.
                if (p.requests().back().status != 0) {
                    return;
                }
                reply_page(p, pg);
            }
        });
    }

    // Reads every entry; the texts "C:<name>" for collections and
    // "D:<coll>/<name>:<replica>:<size>" for data objects. *end receives the
    // status that ended the listing.
    std::vector<std::string> read_all(const char* collection, int flags, int* end)
    {
        collHandle_t handle{};
        std::vector<std::string> seen;
        int status = rclOpenCollection(peer_.conn(), collection, flags, &handle);
        EXPECT_EQ(0, status);
        collEnt_t entry{};
        // Reading stops at the first negative status, which becomes *end. A failed open skips
        // reading entirely.
        while (status >= 0 && (status = rclReadCollection(peer_.conn(), &handle, &entry)) >= 0) {
            if (entry.objType == OBJ_COLLECTION) {
                seen.push_back(std::string("C:") + entry.collName);
            }
            else {
                seen.push_back(std::string("D:") + entry.collName + "/" + entry.dataName + ":" +
                               std::to_string(entry.replNum) + ":" + std::to_string(entry.dataSize));
            }
        }
        *end = status;
        // The handle is closed before the peer stops, because closing can still send a request, as
        // the abandoned-listing test shows.
        rclCloseCollection(&handle);
        peer_.stop();
        return seen;
    }

    scripted_peer peer_;
};

TEST_F(scripted_catalog, pages_are_followed_and_replicas_collapse_to_a_good_one)
{
    // The number after each page's rows comes back as the continuation index of the next request,
    // checked at the end. 0 ends a pass, so the data query then starts fresh.
    serve({
        {collection_rows({"/z/c/a", "/z/c/b"}), 1},
        {collection_rows({"/z/c/d"}), 0},
        // Object x: a stale replica, then a good one; object y's replicas are
        // split across the two pages.
        {data_rows({{"/z/c", "x", "7", "0", "0", "10"}, {"/z/c", "x", "7", "1", "1", "10"},
                    {"/z/c", "y", "8", "0", "1", "20"}}),
         2},
        // A replica with a negative status is not a good one either.
        {data_rows({{"/z/c", "y", "8", "1", "1", "20"}, {"/z/c", "w", "9", "0", "1", "0x10"},
                    {"/z/c", "v", "10", "0", "-1", "5"}, {"/z/c", "v", "10", "1", "1", "5"}}),
         0},
    });
    int end = 0;
    // x's replica 0 has status 0, so replica 1 is listed. y's replica on the next page folds into
    // the entry already given. w's size "0x10" reads as 16. v's replica 0 has status -1, so
    // replica 1 is listed.
    const std::vector<std::string> expected = {"C:/z/c/a",      "C:/z/c/b",      "C:/z/c/d",     "D:/z/c/x:1:10",
                                               "D:/z/c/y:0:20", "D:/z/c/w:0:16", "D:/z/c/v:1:5"};
    EXPECT_EQ(expected, read_all("/z/c", 0, &end));
    EXPECT_EQ(CAT_NO_ROWS_FOUND, end);
    // stat, two collection pages, two data pages.
    ASSERT_EQ(5u, peer_.requests().size());
    // The first collection query asks for children of '/z/c' and excludes the name '/'.
    const auto first = conditions_of(peer_.requests()[1]);
    EXPECT_EQ(1u, first.count(COL_COLL_PARENT_NAME));
    EXPECT_EQ("='/z/c'", first.find(COL_COLL_PARENT_NAME)->second);
    EXPECT_EQ("<>'/'", first.find(COL_COLL_NAME)->second);
    int continue_inx = 0;
    conditions_of(peer_.requests()[2], &continue_inx);
    EXPECT_EQ(1, continue_inx);
    conditions_of(peer_.requests()[4], &continue_inx);
    EXPECT_EQ(2, continue_inx);
}

TEST_F(scripted_catalog, every_replica_is_an_entry_of_its_own_on_request)
{
    serve({
        {collection_rows({}), 0, CAT_NO_ROWS_FOUND},
        {data_rows({{"/z/c", "x", "7", "0", "0", "10"}, {"/z/c", "x", "7", "1", "1", "10"},
                    {"/z/c", "x", "7", "2", "1", "10"}}),
         0},
    });
    int end = 0;
    const std::vector<std::string> expected = {"D:/z/c/x:0:10", "D:/z/c/x:1:10", "D:/z/c/x:2:10"};
    EXPECT_EQ(expected, read_all("/z/c", FLAG_ALL_REPLICAS, &end));
    EXPECT_EQ(CAT_NO_ROWS_FOUND, end);
}

TEST_F(scripted_catalog, names_in_conditions_are_data_never_query_text)
{
    struct condition_case {
        const char* collection;
        int flags;
        int column;
        const char* condition;
    };
    // Single quotes are doubled in both forms ('it''s'). Only the like pattern also puts a
    // backslash before % and _ so they match literally, then appends "/%" for descendants. Under
    // '=' the backslash in back\slash stays single, and the root's recursive form is just like
    // '/%'.
    const condition_case cases[] = {
        {"/z/it's 50%_x", FLAG_RECURSIVE, COL_COLL_NAME, " = '/z/it''s 50%_x' || like '/z/it''s 50\\%\\_x/%' "},
        {"/z/back\\slash", 0, COL_COLL_PARENT_NAME, "='/z/back\\slash'"},
        {"/", FLAG_RECURSIVE, COL_COLL_NAME, " like '/%' "},
        {"/", 0, COL_COLL_PARENT_NAME, "='/'"},
    };
    for (const condition_case& c : cases) {
        SCOPED_TRACE(c.collection);
        scripted_peer peer;
        // The script replies to the stat, then answers both the collection query and the data
        // query with no rows.
        peer.play([](scripted_peer& p) {
            p.read_request();
            reply_collection_stat(p);
            p.read_request();
            p.reply(CAT_NO_ROWS_FOUND);
            p.read_request();
            p.reply(CAT_NO_ROWS_FOUND);
        });
        collHandle_t handle{};
        ASSERT_EQ(0, rclOpenCollection(peer.conn(), c.collection, c.flags, &handle));
        collEnt_t entry{};
        EXPECT_EQ(CAT_NO_ROWS_FOUND, rclReadCollection(peer.conn(), &handle, &entry));
        rclCloseCollection(&handle);
        peer.stop();
        ASSERT_EQ(3u, peer.requests().size());
        const auto conditions = conditions_of(peer.requests()[1]);
        bool found = false;
        // The column may carry several conditions, and any one equal to the expected text is
        // enough.
        for (auto [it, end] = conditions.equal_range(c.column); it != end; ++it) {
            found = found || it->second == c.condition;
        }
        EXPECT_TRUE(found) << testing::PrintToString(conditions);
        EXPECT_EQ("<>'/'", conditions.find(COL_COLL_NAME)->second);
        // The data query names the collection the same way.
        const auto data = conditions_of(peer.requests()[2]);
        ASSERT_EQ(1u, data.count(COL_COLL_NAME));
        // The exact data-query text is checked only for non-recursive listings.
        if (!(c.flags & FLAG_RECURSIVE)) {
            EXPECT_EQ(std::string(" = '") + c.collection + "'", data.find(COL_COLL_NAME)->second);
        }
    }
}

TEST_F(scripted_catalog, rows_outside_the_collection_are_dropped)
{
    // "/z/cother/x" starts with "/z/c" but not with "/z/c/", so it is dropped, like "/other".
    // "/z/c" itself is expected to stay. Only y survives among the data rows, since "/z/cother" is
    // outside and "/z/c/a" is deeper than this non-recursive listing.
    serve({
        {collection_rows({"/z/cother/x", "/z/c/a", "/other", "/z/c"}), 0},
        {data_rows({{"/z/cother", "x", "1", "0", "1", "1"}, {"/z/c", "y", "2", "0", "1", "2"},
                    {"/z/c/a", "deeper", "3", "0", "1", "3"}}),
         0},
    });
    int end = 0;
    const std::vector<std::string> expected = {"C:/z/c/a", "C:/z/c", "D:/z/c/y:0:2"};
    EXPECT_EQ(expected, read_all("/z/c", 0, &end));
}

TEST_F(scripted_catalog, a_failure_of_the_first_pass_is_returned_when_the_listing_ends)
{
    // The second collection page fails, yet the data pass still runs and lists x. The failure is
    // what the listing finally returns, rather than CAT_NO_ROWS_FOUND.
    serve({
        {collection_rows({"/z/c/a"}), 1},
        {{}, 0, SYS_SOCK_READ_ERR},
        {data_rows({{"/z/c", "x", "7", "0", "1", "10"}}), 0},
    });
    int end = 0;
    const std::vector<std::string> expected = {"C:/z/c/a", "D:/z/c/x:0:10"};
    EXPECT_EQ(expected, read_all("/z/c", 0, &end));
    EXPECT_EQ(SYS_SOCK_READ_ERR, end);
}

TEST_F(scripted_catalog, absent_columns_read_as_empty_or_fail_when_required)
{
    serve({
        {collection_rows({}), 0, CAT_NO_ROWS_FOUND},
        {data_rows({{"/z/c", "x", "7", "0", "1", ""}}, false), 0},
    });
    int end = 0;
    // Without the size column, the entry's size reads as -1.
    EXPECT_EQ(std::vector<std::string>{"D:/z/c/x:0:-1"}, read_all("/z/c", 0, &end));
    EXPECT_EQ(CAT_NO_ROWS_FOUND, end);

    scripted_peer peer;
    peer.play([](scripted_peer& p) {
        p.read_request();
        reply_collection_stat(p);
        p.read_request();
        reply_page(p, {{coll_names({"/z/c/a"})}, 0}); // no type, owner or time columns: inherits
        p.read_request();
        reply_page(p, {{{COL_COLL_NAME, {"/z/c"}}}, 0}); // no data name
    });
    collHandle_t handle{};
    ASSERT_EQ(0, rclOpenCollection(peer.conn(), "/z/c", 0, &handle));
    collEnt_t entry{};
    // A collection row lacking its optional columns still reads.
    EXPECT_EQ(0, rclReadCollection(peer.conn(), &handle, &entry));
    EXPECT_STREQ("/z/c/a", entry.collName);
    // A data row with no data name fails with UNMATCHED_KEY_OR_INDEX.
    EXPECT_EQ(UNMATCHED_KEY_OR_INDEX, rclReadCollection(peer.conn(), &handle, &entry));
    rclCloseCollection(&handle);
    peer.stop();
}

TEST_F(scripted_catalog, an_abandoned_listing_closes_its_query)
{
    peer_.play([](scripted_peer& p) {
        p.read_request();
        reply_collection_stat(p);
        p.read_request();
        // A continuation index of 5 leaves the query open on the catalog's side when the listing
        // is abandoned after one entry.
        reply_page(p, {collection_rows({"/z/c/a", "/z/c/b"}), 5});
        p.read_request(); // the close
        p.reply(0);
    });
    collHandle_t handle{};
    ASSERT_EQ(0, rclOpenCollection(peer_.conn(), "/z/c", 0, &handle));
    collEnt_t entry{};
    EXPECT_EQ(0, rclReadCollection(peer_.conn(), &handle, &entry));
    rclCloseCollection(&handle);
    peer_.stop();
    ASSERT_EQ(3u, peer_.requests().size());
    int continue_inx = 0;
    int max_rows = -1;
    // The close is sent as a request with the open query's continuation index, 5, and 0 maximum
    // rows.
    conditions_of(peer_.requests()[2], &continue_inx, &max_rows);
    EXPECT_EQ(5, continue_inx);
    EXPECT_EQ(0, max_rows);
}

TEST_F(scripted_catalog, a_path_that_is_not_a_collection_is_refused)
{
    peer_.play([](scripted_peer& p) {
        p.read_request();
        grixObjStat_t stat{};
        // A stat that reports a data object makes the open fail with CAT_UNKNOWN_COLLECTION.
        stat.objType = OBJ_DATA;
        p.reply(0, &stat, "GrixObjStat_PI");
    });
    collHandle_t handle{};
    EXPECT_EQ(CAT_UNKNOWN_COLLECTION, rclOpenCollection(peer_.conn(), "/z/c/x", 0, &handle));
    peer_.stop();
    // A null connection is refused as null input.
    EXPECT_EQ(USER__NULL_INPUT_ERR, rclOpenCollection(nullptr, "/z", 0, &handle));
}

} // namespace
