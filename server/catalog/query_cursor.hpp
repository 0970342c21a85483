// The open generic queries of one session.
//
// A query runs once: its statement stays prepared on the session's own
// read-only catalog connection and each page continues where the last one
// stopped, so reading N rows costs N steps however many pages they take.
// The continuation index a reply carries names the open query; it is never
// reused within the session. A session holds at most max_open_queries; when
// a further one opens, the one unused longest is closed, and so is every
// query unused for query_idle_seconds, so a client that abandons a query
// holds nothing for long.
#ifndef TEVRAD_QUERY_CURSOR_HPP
#define TEVRAD_QUERY_CURSOR_HPP

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tevra/gen_query.h>

#include "catalog/catalog.hpp"
#include "catalog/query_builder.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tevrad {

inline constexpr int max_open_queries = 16;
inline constexpr int query_idle_seconds = 300;
// Bytes of values in one page; a page ends early rather than grow beyond.
inline constexpr size_t max_page_bytes = 4 * 1024 * 1024;

// A page of rows, freed with its owner.
class query_page {
  public:
    query_page() = default;
    ~query_page();
    query_page(const query_page&) = delete;
    query_page& operator=(const query_page&) = delete;
    genQueryOut_t out{};
};

class query_table {
  public:
    explicit query_table(catalog& cat);
    ~query_table();
    query_table(const query_table&) = delete;
    query_table& operator=(const query_table&) = delete;

    // Runs plan and fills the first page of at most max_rows rows. 0,
    // CAT_NO_ROWS_FOUND or a negative code with message.
    int open(const query_plan& plan, int max_rows, query_page& page, std::string& message);
    // The next page of the query named by continuation. An index that names
    // no open query (never opened, finished, closed or reclaimed) gives
    // SYS_INVALID_INPUT_PARAM: ending the listing quietly would cut it short.
    int next(int continuation, int max_rows, query_page& page, std::string& message);
    // Closes the query named by continuation, if open.
    void close(int continuation);

    size_t open_count() const { return queries_.size(); }

  private:
    struct open_query;
    int fill(open_query& q, int max_rows, query_page& page, std::string& message);
    void reclaim(std::time_t now);

    catalog& cat_;
    sqlite3* reader_ = nullptr;
    int last_id_ = 0;
    std::map<int, std::unique_ptr<open_query>> queries_;
};

} // namespace tevrad

#endif
