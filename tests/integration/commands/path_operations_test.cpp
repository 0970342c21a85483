// The library's path operations and collection iterators over a client
// connection, against tevrad's catalog.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <tevra/client_api.h>
#include <tevra/collection_reader.h>
#include <tevra/collection_iterator.hpp>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/gen_query.h>
#include <tevra/query_columns.h>
#include <tevra/target_resolution.h>

#include "command_fixture.hpp"

namespace {

namespace fs = tevra::experimental::filesystem;
using tevra_test::connected_fixture;

class path_operations : public connected_fixture {
  protected:
    // Writes bytes to the same local file work()/upload on every call, so each call overwrites the
    // last upload's source, then puts it as object with a zeroed request and no options. A failing
    // ASSERT here ends only this helper, not the calling test.
    void put_object(const std::string& object, const std::string& bytes)
    {
        const std::string local = work() + "/upload";
        std::FILE* f = std::fopen(local.c_str(), "w");
        std::fputs(bytes.c_str(), f);
        std::fclose(f);
        dataObjInp_t inp{};
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s", object.c_str());
        ASSERT_EQ(0, rcDataObjPut(conn_, &inp, const_cast<char*>(local.c_str())));
        // Releases whatever key-value pairs the put left in condInput, so the request owns nothing
        // once it goes out of scope.
        clearKeyVal(&inp.condInput);
    }
};

TEST_F(path_operations, status_and_removal_of_objects_and_collections)
{
    const std::string h = home_collection();
    ASSERT_EQ(0, mkColl(conn_, (h + "/full").c_str()));
    ASSERT_EQ(0, mkColl(conn_, (h + "/empty").c_str()));
    put_object(h + "/full/data", "12345");
    put_object(h + "/zero", "");

    // The empty flag is checked only for paths that exist; for missing paths is_empty is expected
    // to throw instead.
    struct status_case {
        std::string path;
        fs::client::object_type type;
        bool empty; // when it exists
    };
    // A path below a data object counts as not_found, the same as a plain missing name, rather
    // than raising an error.
    const status_case cases[] = {
        {h + "/full", fs::client::object_type::collection, false},
        {h + "/empty", fs::client::object_type::collection, true},
        {h + "/full/data", fs::client::object_type::data_object, false},
        {h + "/zero", fs::client::object_type::data_object, true},
        {h + "/none", fs::client::object_type::not_found, false},
        {h + "/full/data/below-an-object", fs::client::object_type::not_found, false},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.path);
        const fs::path p(c.path);
        EXPECT_EQ(c.type, fs::client::status(*conn_, p).type);
        const bool found = c.type != fs::client::object_type::not_found;
        EXPECT_EQ(found, fs::client::exists(*conn_, p));
        EXPECT_EQ(c.type == fs::client::object_type::collection, fs::client::is_collection(*conn_, p));
        EXPECT_EQ(c.type == fs::client::object_type::data_object, fs::client::is_data_object(*conn_, p));
        if (found) {
            EXPECT_EQ(c.empty, fs::client::is_empty(*conn_, p));
        }
        else {
            EXPECT_THROW(fs::client::is_empty(*conn_, p), tevra::exception);
        }
    }
    // The size reported is 5, the length of the "12345" put earlier.
    EXPECT_EQ(5, fs::client::status(*conn_, fs::path(h + "/full/data")).size);

    // A collection with members stays; what is gone is reported, not thrown.
    EXPECT_THROW(fs::client::remove(*conn_, fs::path(h + "/full")), tevra::exception);
    EXPECT_TRUE(fs::client::exists(*conn_, fs::path(h + "/full/data")));
    // The object has to go first; after that the now empty collection can be removed without an
    // option.
    EXPECT_TRUE(fs::client::remove(*conn_, fs::path(h + "/full/data"), fs::client::remove_options::no_trash));
    EXPECT_TRUE(fs::client::remove(*conn_, fs::path(h + "/full")));
    // Removing the same collection a second time reports false instead of throwing.
    EXPECT_FALSE(fs::client::remove(*conn_, fs::path(h + "/full")));
    EXPECT_FALSE(fs::client::exists(*conn_, fs::path(h + "/full")));
    EXPECT_TRUE(fs::client::remove(*conn_, fs::path(h + "/empty")));
}

TEST_F(path_operations, a_recursive_walk_over_the_catalog_visits_every_member_once)
{
    const std::string top = home_collection() + "/walk";
    // "" comes first so top exists before its members, and each parent precedes its children.
    for (const char* c : {"", "/a", "/a/deep", "/b", "/empty"}) {
        ASSERT_EQ(0, mkColl(conn_, (top + c).c_str()));
    }
    // The last name holds a space, an apostrophe, a percent sign and an underscore, which quoting
    // or pattern matching could treat specially.
    for (const char* o : {"/a/deep/x", "/a/y", "/b/z", "/top it's 50%_"}) {
        put_object(top + o, "x");
    }
    std::vector<std::string> seen;
    std::vector<int> depths;
    for (fs::client::recursive_collection_iterator it(*conn_, fs::path(top)), end; it != end; ++it) {
        // Paths are kept relative to top, and collections get a trailing slash, so top/a/deep is
        // recorded as "/a/deep/".
        seen.push_back(it->path().string().substr(top.size()) + (it->is_collection() ? "/" : ""));
        depths.push_back(it.depth());
    }
    std::vector<std::string> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::string>{"/a/", "/a/deep/", "/a/deep/x", "/a/y", "/b/", "/b/z", "/empty/",
                                        "/top it's 50%_"}),
              sorted);
    // Depth first: every member comes right after the chain that holds it.
    for (size_t i = 0; i < seen.size(); ++i) {
        // Starting the search at size-2 skips a trailing slash. For "/a/deep/x", the search finds
        // index 7, giving "/a/deep/". For "/a/deep/", it finds index 2, giving "/a/". For "/a/",
        // it finds index 0, giving "/", a direct member of top that is skipped.
        const std::string parent = seen[i].substr(0, seen[i].rfind('/', seen[i].size() - 2) + 1);
        if (parent != "/") {
            const auto at = std::find(seen.begin(), seen.end(), parent);
            ASSERT_NE(seen.end(), at) << seen[i];
            EXPECT_LT(at - seen.begin(), static_cast<long>(i)) << seen[i];
            // A member sits exactly one level below the collection that holds it.
            EXPECT_EQ(depths[at - seen.begin()] + 1, depths[i]) << seen[i];
        }
    }

    // One level: the sub-collections and the object, nothing below.
    std::vector<std::string> members;
    // The non-recursive iterator yields full paths, so the expected list is built from top.
    for (fs::client::collection_iterator it(*conn_, fs::path(top)), end; it != end; ++it) {
        members.push_back(it->path().string());
    }
    std::sort(members.begin(), members.end());
    EXPECT_EQ((std::vector<std::string>{top + "/a", top + "/b", top + "/empty", top + "/top it's 50%_"}), members);

    EXPECT_THROW(fs::client::collection_iterator(*conn_, fs::path(top + "/none")), tevra::exception);
}

// The rows of a reply, column by column in the order selected.
std::vector<std::vector<std::string>> rows_of(const genQueryOut_t* out)
{
    std::vector<std::vector<std::string>> rows;
    // A null reply gives no rows. Each column keeps its values back to back with a fixed stride of
    // len bytes, so with len 64, row 2 of a column starts 128 bytes into value.
    for (int r = 0; out && r < out->rowCnt; ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < out->attriCnt; ++c) {
            row.emplace_back(out->sqlResult[c].value + static_cast<size_t>(r) * out->sqlResult[c].len);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST_F(path_operations, the_catalog_answers_the_access_zone_and_inheritance_queries)
{
    const std::string h = home_collection();
    const std::string odd = h + "/it's 50%_";
    ASSERT_EQ(0, mkColl(conn_, odd.c_str()));
    put_object(odd + "/obj", "x");
    // The zeroed request is filled by getGrixObjType, which also sets dataObjId; the id is copied
    // before clearGrixPath releases the request.
    grixPath_t object{};
    std::snprintf(object.resolvedPath, sizeof object.resolvedPath, "%s/obj", odd.c_str());
    ASSERT_EQ(STATE_PRESENT, getGrixObjType(conn_, &object));
    const std::string data_id = object.dataObjId;
    clearGrixPath(&object);
    ASSERT_FALSE(data_id.empty());

    // A single row of user, zone and permission, in the order the queries select them.
    const std::vector<std::vector<std::string>> owner = {{"admin", zone(), "own"}};
    genQueryOut_t* out = nullptr;
    ASSERT_EQ(0, queryCollAcl(conn_, odd.c_str(), nullptr, &out));
    EXPECT_EQ(owner, rows_of(out));
    freeGenQueryOut(&out);
    ASSERT_EQ(0, queryDataObjAcl(conn_, data_id.c_str(), nullptr, &out));
    EXPECT_EQ(owner, rows_of(out));
    freeGenQueryOut(&out);
    ASSERT_EQ(0, queryCollInheritance(conn_, odd.c_str(), &out));
    // A fresh collection answers one row with one column, "0".
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"0"}}), rows_of(out));
    freeGenQueryOut(&out);
    // A name that differs only where a wildcard stands matches nothing.
    EXPECT_EQ(CAT_NO_ROWS_FOUND, queryCollAcl(conn_, (h + "/itxs 50%_").c_str(), nullptr, &out));
    // out is freed even after CAT_NO_ROWS_FOUND, before it is reused.
    freeGenQueryOut(&out);

    char type[MAX_NAME_LEN] = "";
    EXPECT_EQ(0, getZoneType(conn_, nullptr, zone().c_str(), type));
    EXPECT_STREQ("local", type);
    // A zone that is not in the catalog gives CAT_NO_ROWS_FOUND rather than an empty type.
    EXPECT_EQ(CAT_NO_ROWS_FOUND, getZoneType(conn_, nullptr, "otherZone", type));
}

} // namespace
