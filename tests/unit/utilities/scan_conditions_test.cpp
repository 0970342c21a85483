// The conditions vfsck and vscan send: every name is data, never query text
// (quotes doubled; in a "like" pattern "\", "%" and "_" escaped).
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>
#include <tevra/gen_query.h>
#include <tevra/grid_utils.h>
#include <tevra/query_columns.h>

#include "scripted_catalog.hpp"

namespace {

using tevra::test::scripted_peer;
using tevra::test::catalog::conditions_of;

using conditions = std::multimap<int, std::string>;

// SetUpTestSuite runs once, before the first test in the suite.
class scan_conditions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tevra::test::prepare_client_tables(); }
};

TEST_F(scan_conditions, the_consistency_query_escapes_the_physical_path_and_host)
{
    struct path_case {
        const char* path;
        const char* host;
        conditions expected;
    };
    // Here the conditions use "=", not "like", so "%" and "_" stay as they are and only quotes are
    // doubled. In the third case the whole crafted text becomes one quoted literal.
    const path_case cases[] = {
        {"/vault/plain/1.0", "host", {{COL_D_DATA_PATH, "='/vault/plain/1.0'"}, {COL_R_LOC, "='host'"}}},
        {"/vault/it's/1.0", "o'host", {{COL_D_DATA_PATH, "='/vault/it''s/1.0'"}, {COL_R_LOC, "='o''host'"}}},
        {"/vault/x' || 1=1 || '", "h", {{COL_D_DATA_PATH, "='/vault/x'' || 1=1 || '''"}, {COL_R_LOC, "='h'"}}},
        {"/vault/50%_x", "h_1", {{COL_D_DATA_PATH, "='/vault/50%_x'"}, {COL_R_LOC, "='h_1'"}}},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.path);
        genQueryInp_t input{};
        ASSERT_EQ(0, setGenQueryInpFromPhysicalPath(&input, c.path, c.host));
        conditions seen;
        // Conditions go into a multimap keyed by column, so the order in which they were added
        // does not matter.
        for (int i = 0; i < input.sqlCondInp.len; ++i) {
            seen.emplace(input.sqlCondInp.inx[i], input.sqlCondInp.value[i]);
        }
        EXPECT_EQ(c.expected, seen);
        // Four columns are selected whatever the path or host is.
        EXPECT_EQ(4, input.selectInp.len);
        clearGenQueryInp(&input);
    }
}

// Each scan query is answered "no rows"; the conditions of every request
// are kept, in order.
TEST_F(scan_conditions, scan_queries_escape_names)
{
    // Shared by the recursive case, which captures it by reference.
    grixArguments_t recursive{};
    recursive.recursive = 1;
    struct scan_case {
        const char* what;
        std::function<int(rcComm_t*)> scan;
        std::vector<conditions> expected;
    };
    // chkObjExist matches the host with "like", escaping "_" and adding "%", or with an exact
    // match. scanObjCol first asks about the path as a data object (parent and name), then as a
    // collection. Recursion switches the second request to an escaped "like" prefix.
    const scan_case cases[] = {
        {"an unregistered file on a host with wildcards",
         [](rcComm_t* conn) { return chkObjExist(conn, "/vault/it's 50%_x", "h_1"); },
         {{{COL_D_DATA_PATH, "='/vault/it''s 50%_x'"}, {COL_R_LOC, "like 'h\\_1%' || ='h_1'"}}}},
        {"a collection with a quote",
         [](rcComm_t* conn) { return scanObjCol(conn, nullptr, "/z/it's"); },
         {{{COL_COLL_NAME, "='/z'"}, {COL_DATA_NAME, "='it''s'"}}, {{COL_COLL_NAME, "='/z/it''s'"}}}},
        {"a collection with wildcards, recursively",
         [&recursive](rcComm_t* conn) { return scanObjCol(conn, &recursive, "/z/it's 50%_x"); },
         {{{COL_COLL_NAME, "='/z'"}, {COL_DATA_NAME, "='it''s 50%_x'"}},
          {{COL_COLL_NAME, "like '/z/it''s 50\\%\\_x%'"}}}},
        {"a crafted name",
         [](rcComm_t* conn) { return scanObjCol(conn, nullptr, "/z/x' || like '%"); },
         {{{COL_COLL_NAME, "='/z'"}, {COL_DATA_NAME, "='x'' || like ''%'"}},
          {{COL_COLL_NAME, "='/z/x'' || like ''%'"}}}},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_peer peer;
        const size_t answers = c.expected.size();
        // The peer answers exactly as many requests as expected, each one with CAT_NO_ROWS_FOUND.
        peer.play([answers](scripted_peer& p) {
            for (size_t i = 0; i < answers; ++i) {
                p.read_request();
                p.reply(CAT_NO_ROWS_FOUND);
            }
        });
        // Anything the scan prints is captured and thrown away.
        testing::internal::CaptureStdout();
        c.scan(peer.conn());
        testing::internal::GetCapturedStdout();
        peer.stop();
        // A scan that sent more or fewer requests fails here, before any conditions are compared.
        ASSERT_EQ(answers, peer.requests().size());
        for (size_t i = 0; i < answers; ++i) {
            // Each request's packed input is decoded and checked in the order it was sent.
            EXPECT_EQ(c.expected[i], conditions_of(peer.requests()[i])) << "request " << i;
        }
    }
}

} // namespace
