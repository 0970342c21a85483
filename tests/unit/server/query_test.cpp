// The generic query of tevrad: condition texts, their translation into SQL
// over a real catalog, the access rule, and paging.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>
#include <tevra/gen_query.h>
#include <tevra/query_columns.h>

#include "catalog/catalog.hpp"
#include "base/credentials.hpp"
#include "objects/namespace_access.hpp"
#include "catalog/query_builder.hpp"
#include "catalog/query_condition.hpp"
#include "catalog/query_cursor.hpp"

namespace {

using namespace tevrad;

// A readable form of a parsed condition: alternatives joined by "|",
// comparisons by "&", operands quoted as given.
std::string describe(const parsed_condition& c) {
    // The table is indexed by the operator's integer value, so its order has to follow the order
    // of the operator enumeration.
    static const char* names[] = {"eq", "ne", "lt", "gt", "le", "ge", "like", "notlike", "in", "between"};
    std::string out;
    // any_of holds the alternatives, which are joined by "|" here. Each alternative is a list of
    // comparisons that must all hold, and those are joined by "&".
    for (size_t g = 0; g < c.any_of.size(); ++g) {
        out += g > 0 ? "|" : "";
        for (size_t i = 0; i < c.any_of[g].size(); ++i) {
            const comparison& cmp = c.any_of[g][i];
            out += std::string(i > 0 ? "&" : "") + names[static_cast<int>(cmp.op)] + "(";
            for (size_t k = 0; k < cmp.operands.size(); ++k) {
                // Quoted operands are shown between single quotes without doubling inner quotes
                // again, so the condition text "= 'it''s'" is shown as eq('it's').
                out += (k > 0 ? "," : "") + (cmp.operands[k].quoted ? "'" + cmp.operands[k].text + "'"
                                                                      : cmp.operands[k].text);
            }
            out += ")";
        }
    }
    return out;
}

// A doubled quote stays inside its literal, so "= 'x'' OR 1=1 --'" is one operand, and "&&" or
// "||" inside quotes is plain text. A bare word as operand, a lone "|", "OR", "==", a trailing
// semicolon statement, "1." and unknown operators are all refused.
TEST(query_condition, texts_parse_into_comparisons_or_are_refused) {
    struct {
        const char* text;
        const char* parsed; // null: refused
    } cases[] = {
        {"= 'x'", "eq('x')"},
        {"='x'", "eq('x')"},
        {"  <>   '/'  ", "ne('/')"},
        {"!= 'a'", "ne('a')"},
        {"< 5", "lt(5)"},
        {">= '00000000010'", "ge('00000000010')"},
        {"<= -3", "le(-3)"},
        {"> 2.5", "gt(2.5)"},
        {"like '%/y'", "like('%/y')"},
        {"LIKE 'a'", "like('a')"},
        {"not like 'a%'", "notlike('a%')"},
        {"Not Like 'a%'", "notlike('a%')"},
        {"in ('a', 'b',3)", "in('a','b',3)"},
        {"between '1' '9'", "between('1','9')"},
        {" = '/z/c' || like '/z/c/%' ", "eq('/z/c')|like('/z/c/%')"},
        {"like 'h%' || ='h'", "like('h%')|eq('h')"},
        {"> 1 && < 9 || = 20", "gt(1)&lt(9)|eq(20)"},
        {"= 'it''s'", "eq('it's')"},
        {"= ''''", "eq(''')"},
        {"= ''", "eq('')"},
        {"= 'x'' OR 1=1 --'", "eq('x' OR 1=1 --')"},
        {"= 'a && b || c'", "eq('a && b || c')"},
        {"", nullptr},
        {"'x'", nullptr},
        {"= x", nullptr},
        {"= 'x", nullptr},
        {"= 'x' 'y'", nullptr},
        {"= 'x' ||", nullptr},
        {"|| = 'x'", nullptr},
        {"= 'x' | = 'y'", nullptr},
        {"= 'x' OR = 'y'", nullptr},
        {"= 'x'; DROP TABLE zone", nullptr},
        {"not 'x'", nullptr},
        {"in 'x'", nullptr},
        {"in ()", nullptr},
        {"in ('a' 'b')", nullptr},
        {"in ('a',", nullptr},
        {"between '1'", nullptr},
        {"== 'x'", nullptr},
        {"= 12abc", nullptr},
        {"= 1.", nullptr},
        {"= -", nullptr},
        {"matches 'x'", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        parsed_condition parsed;
        std::string message;
        const int status = parse_condition(c.text, parsed, message);
        // A refusal must come as CAT_INVALID_ARGUMENT together with a message that says why.
        if (c.parsed == nullptr) {
            EXPECT_EQ(status, CAT_INVALID_ARGUMENT);
            EXPECT_FALSE(message.empty());
        } else {
            // ASSERT rather than EXPECT, so describe never looks at a condition that failed to
            // parse.
            ASSERT_EQ(status, 0) << message;
            EXPECT_EQ(describe(parsed), c.parsed);
        }
    }
}

TEST(query_condition, texts_are_bounded) {
    parsed_condition parsed;
    std::string message;
    // max_condition_text letters plus the quotes and operator already exceed the length bound.
    EXPECT_EQ(parse_condition("= '" + std::string(max_condition_text, 'a') + "'", parsed, message),
              CAT_INVALID_ARGUMENT);
    // The explicit length of 8 keeps the NUL inside the text; built from the literal alone, the
    // string would end at the NUL.
    EXPECT_EQ(parse_condition(std::string("= 'a\0b'", 8), parsed, message), CAT_INVALID_ARGUMENT);
    // "1" followed by max_condition_operands more ",1" gives one operand over the limit.
    std::string many = "in (1";
    for (size_t i = 0; i < max_condition_operands; ++i) {
        many += ",1";
    }
    EXPECT_EQ(parse_condition(many + ")", parsed, message), CAT_INVALID_ARGUMENT);
}

// % becomes *, _ becomes ?, and a backslash makes the next character literal, so "\a" is just "a".
// The glob's own *, ? and [ are wrapped in brackets so they match themselves, while a lone ] needs
// no wrapping.
TEST(query_condition, like_patterns_become_case_sensitive_globs) {
    struct {
        const char* like;
        const char* glob;
    } cases[] = {
        {"/z/c/%", "/z/c/*"},       {"a_b", "a?b"},          {"a\\_b", "a_b"},   {"100\\%", "100%"},
        {"a\\\\b", "a\\b"},         {"*?[", "[*][?][[]"},    {"x]", "x]"},       {"\\a", "a"},
        {"it's", "it's"},           {"", ""},
    };
    for (const auto& c : cases) {
        std::string glob;
        ASSERT_TRUE(like_to_glob(c.like, glob)) << c.like;
        EXPECT_EQ(glob, c.glob) << c.like;
    }
    std::string glob;
    // A trailing backslash escapes nothing and is refused.
    EXPECT_FALSE(like_to_glob("abc\\", glob));
}

// A catalog in a temporary directory with the zone "tz", the admin, alice,
// and objects put in place through the catalog's own calls.
class catalog_query : public ::testing::Test {
  protected:
    // The directory is named by process id, and anything left there from an earlier run with the
    // same id is removed first. The zone gets one resource, demoResc, whose vault is /v; the later
    // path checks rely on that.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("tevrad-query-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::string message;
        ASSERT_EQ(cat_.open((dir_ / "catalog.db").string(), message), 0) << message;
        password_key key;
        ASSERT_TRUE(make_password_key("secret", key));
        ASSERT_EQ(cat_.initialise("tz", "admin", key, {{"demoResc", "unixfilesystem", "localhost", "/v", 0}}), 0);
        ASSERT_EQ(cat_.add_user("alice", user_type::ordinary, key), 0);
        // viewer_of reads the zone from this context.
        ctx_.root.zone = "tz";
    }
    void TearDown() override {
        // The query tables were built over cat_, so they are destroyed before the catalog closes.
        tables_.clear();
        cat_.close();
        std::filesystem::remove_all(dir_);
    }

    void collection(const std::string& path, const std::string& owner = "admin") {
        // The listings below rely on missing parents appearing too: creating /c/sub/deeper also
        // brings /c and /c/sub.
        ASSERT_EQ(cat_.create_collection(path, owner, true), 0) << path;
    }
    // With replicas of 2, replica 0 comes from create_data_object and replica 1 from add_replica.
    // Only the last one, number replicas - 1, is then marked good with size 7 and checksum
    // "sha2:x".
    int64_t object(const std::string& path, const std::string& owner = "admin", int replicas = 1) {
        catalog::object_row row;
        EXPECT_EQ(cat_.create_data_object(path, owner, "generic", "demoResc", row), 0) << path;
        for (int r = 1; r < replicas; ++r) {
            catalog::replica_row added;
            EXPECT_EQ(cat_.add_replica(row.id, "demoResc", added), 0);
        }
        EXPECT_EQ(cat_.set_replica(row.id, replicas - 1, catalog::replica_good, 7, "sha2:x"), 0);
        return row.id;
    }

    namespace_viewer viewer(const std::string& user) {
        session s;
        s.user_name = user;
        // Only the name "admin" gets admin privilege; every other user is an ordinary user.
        s.priv_level = user == "admin" ? priv_level_admin : priv_level_user;
        return viewer_of(ctx_, s);
    }

    // One query: the selected columns, the condition text for each column, and the page size asked
    // for.
    struct request {
        std::vector<int> select;
        std::vector<std::pair<int, std::string>> conditions;
        int max_rows = MAX_GEN_QUERY_ROWS;
    };

    // Every row of the query read page by page as user; status of the first
    // page (or of the build).
    int run(const request& r, std::vector<std::vector<std::string>>& rows, const std::string& user = "admin",
            std::vector<int>* page_sizes = nullptr) {
        genQueryInp_t in{};
        for (int c : r.select) {
            // Option 1 selects the column plainly; the malformed-query test shows that 2048 is
            // refused.
            addInxIval(&in.selectInp, c, 1);
        }
        for (const auto& [c, text] : r.conditions) {
            addInxVal(&in.sqlCondInp, c, text.c_str());
        }
        query_plan plan;
        std::string message;
        int status = build_query(in, viewer(user), plan, message);
        // The input is released right after building, so the pages are read from the plan alone.
        clearGenQueryInp(&in);
        rows.clear();
        if (status < 0) {
            return status;
        }
        // Each user keeps one table across runs, so continuation numbers from one run stay valid
        // in the next.
        query_table& table = table_of(user);
        for (bool first = true;; first = false) {
            query_page page;
            // The first page opens the query, and each later page continues from the index the
            // page before handed out.
            const int continuation = first ? 0 : last_continuation_;
            status = first ? table.open(plan, r.max_rows, page, message)
                           : table.next(continuation, r.max_rows, page, message);
            if (status < 0) {
                // An error on the first page is returned as it is, CAT_NO_ROWS_FOUND for an empty
                // result included. On a later page CAT_NO_ROWS_FOUND only means the rows ran out,
                // so it counts as success.
                return first ? status : (status == CAT_NO_ROWS_FOUND ? 0 : status);
            }
            EXPECT_EQ(page.out.attriCnt, static_cast<int>(r.select.size()));
            for (int i = 0; i < page.out.rowCnt; ++i) {
                std::vector<std::string> row;
                for (int c = 0; c < page.out.attriCnt; ++c) {
                    const sqlResult_t& col = page.out.sqlResult[c];
                    EXPECT_EQ(col.attriInx, r.select[static_cast<size_t>(c)]);
                    // A column holds its values one after another in slots of col.len bytes, so
                    // row i begins at value + i * len. The string is read up to the terminating
                    // NUL inside the slot.
                    row.emplace_back(col.value + static_cast<size_t>(i) * static_cast<size_t>(col.len));
                }
                rows.push_back(std::move(row));
            }
            if (page_sizes != nullptr) {
                page_sizes->push_back(page.out.rowCnt);
            }
            last_total_ = page.out.totalRowCount;
            // A continuation of 0 or less means there is no further page.
            if (page.out.continueInx <= 0) {
                return 0;
            }
            last_continuation_ = page.out.continueInx;
        }
    }

    // The first column of every row.
    std::vector<std::string> names(const request& r, const std::string& user = "admin") {
        std::vector<std::vector<std::string>> rows;
        const int status = run(r, rows, user);
        // An empty result is accepted here and gives an empty list.
        EXPECT_TRUE(status == 0 || status == CAT_NO_ROWS_FOUND) << status;
        std::vector<std::string> out;
        for (const auto& row : rows) {
            out.push_back(row.at(0));
        }
        return out;
    }

    query_table& table_of(const std::string& user) {
        // The table for a user is made on first use and then kept until TearDown.
        auto& t = tables_[user];
        if (!t) {
            t = std::make_unique<query_table>(cat_);
        }
        return *t;
    }

    std::filesystem::path dir_;
    catalog cat_;
    server_context ctx_;
    std::map<std::string, std::unique_ptr<query_table>> tables_;
    // The continuation carried from one page to the next, and the total row count of the last page
    // read.
    int last_continuation_ = 0;
    int last_total_ = 0;
};

using names_t = std::vector<std::string>;

TEST_F(catalog_query, a_collection_lists_its_children_and_its_subtree) {
    const std::string home = "/tz/home/admin";
    collection(home + "/c/sub/deeper");
    collection(home + "/c/empty");
    collection(home + "/cousin");
    object(home + "/c/b.txt");
    object(home + "/c/a.txt");
    object(home + "/c/sub/in-sub");
    object(home + "/cousin/not-mine");

    // "<>'/'" keeps the root out. The parent condition gives direct children only, so deeper is
    // missing, and the names come sorted.
    EXPECT_EQ(names({{COL_COLL_NAME, COL_COLL_OWNER_NAME}, {{COL_COLL_NAME, "<>'/'"}, {COL_COLL_PARENT_NAME, "='" + home + "/c'"}}}),
              (names_t{home + "/c/empty", home + "/c/sub"}));
    // The objects come sorted, a.txt before b.txt, even though b.txt was created first.
    EXPECT_EQ(names({{COL_DATA_NAME, COL_COLL_NAME}, {{COL_COLL_NAME, " = '" + home + "/c'"}}}),
              (names_t{"a.txt", "b.txt"}));
    // The slash before % keeps "/cousin" out: "home/cousin" does not start with "home/c/".
    const std::string subtree = " = '" + home + "/c' || like '" + home + "/c/%'";
    EXPECT_EQ(names({{COL_COLL_NAME}, {{COL_COLL_NAME, "<>'/'"}, {COL_COLL_NAME, subtree}}}),
              (names_t{home + "/c", home + "/c/empty", home + "/c/sub", home + "/c/sub/deeper"}));
    EXPECT_EQ(names({{COL_DATA_NAME}, {{COL_COLL_NAME, subtree}}}), (names_t{"a.txt", "b.txt", "in-sub"}));
    // The root is the parent of the zone.
    EXPECT_EQ(names({{COL_COLL_NAME}, {{COL_COLL_NAME, "<>'/'"}, {COL_COLL_PARENT_NAME, "='/'"}}}), (names_t{"/tz"}));
}

// Two replicas give two rows, and replica 1 is the good one set up by object().
TEST_F(catalog_query, every_listed_column_carries_its_value_as_text) {
    const std::string home = "/tz/home/admin";
    const int64_t id = object(home + "/f", "admin", 2);
    ASSERT_EQ(cat_.set_data_mode(id, 0640), 0);
    std::vector<std::vector<std::string>> rows;
    ASSERT_EQ(run({{COL_COLL_NAME, COL_DATA_NAME, COL_D_DATA_ID, COL_DATA_MODE, COL_DATA_SIZE, COL_D_MODIFY_TIME,
                    COL_D_CREATE_TIME, COL_D_RESC_NAME, COL_D_RESC_HIER, COL_D_OWNER_NAME, COL_DATA_REPL_NUM,
                    COL_D_REPL_STATUS, COL_D_DATA_PATH, COL_D_DATA_CHECKSUM, COL_DATA_TYPE_NAME},
                   {{COL_COLL_NAME, "= '" + home + "'"}}},
                  rows),
              0);
    ASSERT_EQ(rows.size(), 2u) << "one row per replica";
    const std::vector<std::string>& good = rows[1];
    EXPECT_EQ(good[0], home);
    EXPECT_EQ(good[1], "f");
    EXPECT_EQ(good[2], std::to_string(id));
    // The mode 0640 is octal, so the expected text is its decimal value, "416".
    EXPECT_EQ(good[3], std::to_string(0640));
    EXPECT_EQ(good[4], "7");
    EXPECT_EQ(good[5].size(), 11u) << "times are zero-padded: " << good[5];
    EXPECT_EQ(good[6].size(), 11u);
    EXPECT_EQ(good[7], "demoResc");
    EXPECT_EQ(good[8], "demoResc");
    EXPECT_EQ(good[9], "admin");
    EXPECT_EQ(rows[0][10], "0");
    EXPECT_EQ(good[10], "1");
    EXPECT_EQ(rows[0][11], "0") << "the older replica became stale";
    EXPECT_EQ(good[11], "1");
    EXPECT_EQ(good[12].rfind("/v/", 0), 0u) << good[12];
    EXPECT_EQ(good[13], "sha2:x");
    EXPECT_EQ(good[14], "generic");

    // Numeric conditions compare numbers; times compare as written.
    EXPECT_EQ(names({{COL_DATA_REPL_NUM}, {{COL_D_DATA_ID, "= '" + std::to_string(id) + "'"}, {COL_D_REPL_STATUS, "> 0"}}}),
              (names_t{"1"}));
    // Times are compared as text, which orders correctly only because every time is padded to the
    // same 11 digits; the between range ends at this object's own modify time.
    EXPECT_EQ(names({{COL_DATA_NAME}, {{COL_D_MODIFY_TIME, "between '00000000000' '" + good[5] + "'"},
                                       {COL_DATA_REPL_NUM, "in (1, 5)"}}}),
              (names_t{"f"}));
    EXPECT_EQ(names({{COL_DATA_NAME}, {{COL_D_MODIFY_TIME, "like '0%'"}, {COL_DATA_REPL_NUM, "= 0"}}}), (names_t{"f"}));
}

TEST_F(catalog_query, names_with_quotes_wildcards_or_sql_are_data) {
    const std::string home = "/tz/home/admin";
    const std::vector<std::string> odd = {
        "it's",  "100%", "a_b", "axb", "x' OR '1'='1", "'; DROP TABLE collections; --", "back\\slash", "[glob]*?",
        "ÄÖü é",
    };
    for (const std::string& name : odd) {
        collection(home + "/" + name);
        object(home + "/" + name + "/inside");
    }
    // Each single quote is doubled, and the search then moves two places on so it does not find
    // the quote it just inserted: "it's" becomes "it''s".
    auto quoted = [](std::string text) {
        for (size_t at = 0; (at = text.find('\'', at)) != std::string::npos; at += 2) {
            text.insert(at, 1, '\'');
        }
        return text;
    };
    // Backslash, % and _ get a backslash so they match only themselves in a like pattern, and the
    // result is then quoted: "100%" becomes "100\%".
    auto like_escaped = [&](const std::string& text) {
        std::string out;
        for (const char c : text) {
            if (c == '\\' || c == '%' || c == '_') {
                out += '\\';
            }
            out += c;
        }
        return quoted(out);
    };
    for (const std::string& name : odd) {
        SCOPED_TRACE(name);
        const std::string path = home + "/" + name;
        EXPECT_EQ(names({{COL_COLL_NAME}, {{COL_COLL_NAME, "= '" + quoted(path) + "'"}}}), (names_t{path}));
        EXPECT_EQ(names({{COL_DATA_NAME}, {{COL_COLL_NAME, " = '" + quoted(path) + "' || like '" +
                                                               like_escaped(path) + "/%'"}}}),
                  (names_t{"inside"}));
    }
    // A wildcard in a name matches itself only: "a_b" is not "axb".
    EXPECT_EQ(names({{COL_COLL_NAME}, {{COL_COLL_NAME, "like '" + home + "/a\\_b'"}}}), (names_t{home + "/a_b"}));
    EXPECT_EQ(names({{COL_COLL_NAME}, {{COL_COLL_NAME, "like '" + home + "/a_b'"}}}),
              (names_t{home + "/a_b", home + "/axb"}));
    // Matching is case-sensitive.
    EXPECT_TRUE(names({{COL_COLL_NAME}, {{COL_COLL_NAME, "like '" + home + "/ÄÖÜ%'"}}}).empty());
    // The tables are all still there.
    catalog_counts counts;
    ASSERT_EQ(cat_.counts(counts), 0);
    // One object was created inside each odd collection, so a count of 9 shows the names that look
    // like SQL touched no table.
    EXPECT_EQ(counts.data_objects, static_cast<int64_t>(odd.size()));
}

TEST_F(catalog_query, users_see_only_what_they_own_and_the_way_home) {
    collection("/tz/home/admin/private");
    object("/tz/home/admin/private/secret");
    object("/tz/home/admin/top-secret");
    collection("/tz/home/alice/work", "alice");
    object("/tz/home/alice/work/mine", "alice");
    collection("/tz/projects");

    // alice sees the collections above her home and her own collections, but not admin's home or
    // /tz/projects. The trash collections are part of what she is shown.
    EXPECT_EQ(names({{COL_COLL_NAME}, {{COL_COLL_NAME, "like '/tz%'"}}}, "alice"),
              (names_t{"/tz", "/tz/home", "/tz/home/alice", "/tz/home/alice/work", "/tz/trash", "/tz/trash/home",
                       "/tz/trash/home/alice"}));
    // Joining with data names leaves only the collection that holds one of her objects.
    EXPECT_EQ(names({{COL_COLL_NAME, COL_DATA_NAME}, {{COL_COLL_NAME, "like '/%'"}}}, "alice"),
              (names_t{"/tz/home/alice/work"}));
    EXPECT_TRUE(names({{COL_DATA_NAME}, {{COL_COLL_NAME, "= '/tz/home/admin'"}}}, "alice").empty());
    EXPECT_EQ(names({{COL_USER_NAME}, {}}, "alice"), (names_t{"alice"}));
    EXPECT_EQ(names({{COL_USER_NAME}, {}}, "admin"), (names_t{"admin", "alice"}));
    // admin sees every object: secret, top-secret and alice's mine.
    EXPECT_EQ(names({{COL_DATA_NAME}, {{COL_COLL_NAME, "like '/%'"}}}, "admin").size(), 3u);
    // Access lists name the owner.
    std::vector<std::vector<std::string>> rows;
    // "like '%'" matches every data id; the access rows alice may see name only herself as owner.
    ASSERT_EQ(run({{COL_USER_NAME, COL_USER_ZONE, COL_DATA_ACCESS_NAME},
                   {{COL_DATA_ACCESS_DATA_ID, "like '%'"}, {COL_DATA_TOKEN_NAMESPACE, "='access_type'"}}},
                  rows, "alice"),
              0);
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"alice", "tz", "own"}}));
    ASSERT_EQ(run({{COL_COLL_ACCESS_USER_NAME, COL_COLL_ACCESS_USER_ZONE, COL_COLL_ACCESS_NAME},
                   {{COL_COLL_TOKEN_NAMESPACE, "='access_type'"}, {COL_COLL_NAME, " = '/tz/home/alice/work'"}}},
                  rows, "alice"),
              0);
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"alice", "tz", "own"}}));
    ASSERT_EQ(run({{COL_ZONE_NAME, COL_ZONE_TYPE}, {{COL_ZONE_NAME, " = 'tz'"}}}, rows, "alice"), 0);
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"tz", "local"}}));
}

TEST_F(catalog_query, pages_continue_where_the_last_one_stopped) {
    const std::string coll = "/tz/home/admin/many";
    collection(coll);
    std::vector<catalog::bulk_object> objects;
    // Names f0000 to f0299 sort in the order they are numbered. f0000, f0100 and f0200 get three
    // replicas each, so 3 * 3 + 297 = 306 rows.
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "f%04d", i);
        if (i % 100 == 0) {
            object(coll + "/" + name, "admin", 3);
        } else {
            // The objects that are not made one by one are registered in a single bulk call.
            objects.push_back({coll + "/" + name, 0644, 1, "", "00/bulk-" + std::to_string(i), {}});
        }
    }
    std::string failed;
    ASSERT_EQ(cat_.register_bulk(objects, "admin", true, false, "demoResc", failed), 0) << failed;
    std::vector<std::vector<std::string>> rows;
    std::vector<int> pages;
    ASSERT_EQ(run({{COL_DATA_NAME, COL_DATA_REPL_NUM}, {{COL_COLL_NAME, "= '" + coll + "'"}}, 256}, rows, "admin",
                  &pages),
              0);
    // 256 rows asked: a full page of 256, then the remaining 306 - 256 = 50.
    EXPECT_EQ(pages, (std::vector<int>{256, 50}));
    EXPECT_EQ(last_total_, 306);
    ASSERT_EQ(rows.size(), 306u);
    for (size_t i = 1; i < rows.size(); ++i) {
        // Rows compare first by name and then by replica number, so the three replicas of one
        // object come out next to each other.
        ASSERT_TRUE(rows[i - 1] < rows[i]) << "rows in order, replicas of one object together: " << i;
    }
    pages.clear();
    ASSERT_EQ(run({{COL_DATA_NAME}, {{COL_COLL_NAME, "= '" + coll + "'"}}, 1000}, rows, "admin", &pages), 0);
    EXPECT_EQ(pages, (std::vector<int>{256, 50})) << "at most 256 rows a page";
    pages.clear();
    ASSERT_EQ(run({{COL_DATA_NAME}, {{COL_COLL_NAME, "= '" + coll + "'"}}, 153}, rows, "admin", &pages), 0);
    // 153 rows a page divides 306 into exactly two pages.
    EXPECT_EQ(pages, (std::vector<int>{153, 153}));
    EXPECT_EQ(table_of("admin").open_count(), 0u) << "a query read to its end is closed";
}

TEST_F(catalog_query, abandoned_queries_are_reclaimed_and_closed_ones_refused) {
    const std::string coll = "/tz/home/admin/two-pages";
    collection(coll);
    for (int i = 0; i < 3; ++i) {
        object(coll + "/o" + std::to_string(i));
    }
    genQueryInp_t in{};
    addInxIval(&in.selectInp, COL_DATA_NAME, 1);
    query_plan plan;
    std::string message;
    ASSERT_EQ(build_query(in, viewer("admin"), plan, message), 0);
    clearGenQueryInp(&in);
    query_table& table = table_of("admin");
    std::vector<int> open;
    // With pages of one row each, every open leaves a query still running, and the opens go one
    // past max_open_queries.
    for (int i = 0; i < max_open_queries + 1; ++i) {
        query_page page;
        ASSERT_EQ(table.open(plan, 1, page, message), 0);
        ASSERT_GT(page.out.continueInx, 0);
        EXPECT_EQ(page.out.totalRowCount, 3);
        open.push_back(page.out.continueInx);
    }
    // The count stays at the limit, because opening one more reclaims the oldest query.
    EXPECT_EQ(table.open_count(), static_cast<size_t>(max_open_queries));
    query_page page;
    EXPECT_EQ(table.next(open.front(), 1, page, message), SYS_INVALID_INPUT_PARAM) << "the oldest was reclaimed";
    EXPECT_FALSE(message.empty());
    table.close(open.back());
    query_page closed;
    EXPECT_EQ(table.next(open.back(), 1, closed, message), SYS_INVALID_INPUT_PARAM);
    query_page rest;
    // open[1] is still live; asking for 5 rows returns the remaining 2 of 3 and a continuation of
    // 0.
    ASSERT_EQ(table.next(open[1], 5, rest, message), 0);
    EXPECT_EQ(rest.out.rowCnt, 2);
    EXPECT_EQ(rest.out.continueInx, 0);
}

TEST_F(catalog_query, malformed_queries_are_refused) {
    struct {
        const char* what;
        std::vector<int> select;
        std::vector<std::pair<int, std::string>> conditions;
    } cases[] = {
        {"nothing selected", {}, {}},
        {"unknown column", {9999}, {}},
        {"unknown condition column", {COL_COLL_NAME}, {{12345, "= 'x'"}}},
        {"columns of no common kind", {COL_ZONE_NAME, COL_DATA_NAME}, {}},
        {"user columns with collections", {COL_USER_TYPE, COL_COLL_NAME}, {}},
        {"a text for a number", {COL_DATA_NAME}, {{COL_DATA_SIZE, "= 'big'"}}},
        {"a fraction for a number", {COL_DATA_NAME}, {{COL_DATA_SIZE, "< 2.5"}}},
        {"a malformed condition", {COL_COLL_NAME}, {{COL_COLL_NAME, "= 'x' OR 1=1"}}},
        {"a lone backslash", {COL_COLL_NAME}, {{COL_COLL_NAME, "like 'x\\'"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::string>> rows;
        // Every case must fail while the query is built, before any page is read.
        EXPECT_EQ(run({c.select, c.conditions}, rows), CAT_INVALID_ARGUMENT);
    }
    genQueryInp_t in{};
    addInxIval(&in.selectInp, COL_COLL_NAME, 2048);
    query_plan plan;
    std::string message;
    EXPECT_EQ(build_query(in, viewer("admin"), plan, message), CAT_INVALID_ARGUMENT) << "unsupported select option";
    clearGenQueryInp(&in);
    std::vector<std::vector<std::string>> rows;
    // A query that is well formed but matches nothing reports CAT_NO_ROWS_FOUND from its first
    // page.
    EXPECT_EQ(run({{COL_COLL_NAME}, {{COL_COLL_NAME, "= '/tz/none'"}}}, rows), CAT_NO_ROWS_FOUND);
}

} // namespace
