/*
 * Keeps a session's paged queries. open prepares the plan on a read connection opened on first
 * use, binds its parameters and fills the first page. When rows remain, it counts them with the
 * plan's count statement and files the query in queries_ under a fresh continuation index. next
 * resumes the same statement from the waiting row and drops the query once it runs out or fails;
 * close drops it early. reclaim runs before each open to drop idle and least recently used
 * queries.
 */
#include "catalog/query_cursor.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sqlite3.h>

#include <tevra/error_codes.h>
#include <tevra/query_columns.h>

namespace tevrad {

struct query_table::open_query {
    ~open_query() { sqlite3_finalize(stmt); }
    sqlite3_stmt* stmt = nullptr;
    std::vector<int> columns;
    std::vector<value_kind> kinds;
    bool row_ready = false; // the statement stands on a row not yet sent
    // Row count from the count statement, clamped to INT32_MAX; it stays 0 if counting fails.
    int total = 0;
    std::time_t used = 0;
};

query_page::~query_page() {
    // The clamp keeps the loop inside sqlResult whatever attriCnt holds.
    for (int i = 0; i < std::clamp(out.attriCnt, 0, MAX_SQL_ATTR); ++i) {
        std::free(out.sqlResult[i].value);
    }
}

query_table::query_table(catalog& cat) : cat_(cat) {}

query_table::~query_table() {
    queries_.clear(); // statements before their connection
    sqlite3_close(reader_);
}

namespace {

std::string value_text(sqlite3_stmt* stmt, int column, value_kind kind) {
    if (kind == value_kind::text) {
        const unsigned char* text = sqlite3_column_text(stmt, column);
        return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
    }
    // Integers print plainly, while times are zero-padded to 11 digits, so 42 becomes 00000000042.
    char number[32];
    std::snprintf(number, sizeof(number), kind == value_kind::time ? "%011" PRId64 : "%" PRId64,
                  static_cast<int64_t>(sqlite3_column_int64(stmt, column)));
    return number;
}

int bind_all(sqlite3_stmt* stmt, const std::vector<bound_value>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1. SQLITE_TRANSIENT makes SQLite copy the text, so params
        // need not outlive the binding.
        const int index = static_cast<int>(i) + 1;
        const bound_value& p = params[i];
        const int rc = p.is_integer ? sqlite3_bind_int64(stmt, index, p.integer)
                                    : sqlite3_bind_text(stmt, index, p.text.data(), static_cast<int>(p.text.size()),
                                                        SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) {
            return CAT_SQL_ERR;
        }
    }
    return 0;
}

} // namespace

void query_table::reclaim(std::time_t now) {
    for (auto it = queries_.begin(); it != queries_.end();) {
        it = now - it->second->used > query_idle_seconds ? queries_.erase(it) : std::next(it);
    }
    // Evicts by least recent use until there is room for one more, because open stores its new
    // query after this runs.
    while (queries_.size() >= static_cast<size_t>(max_open_queries)) {
        auto oldest = std::min_element(queries_.begin(), queries_.end(),
                                       [](const auto& a, const auto& b) { return a.second->used < b.second->used; });
        queries_.erase(oldest);
    }
}

int query_table::open(const query_plan& plan, int max_rows, query_page& page, std::string& message) {
    const std::time_t now = std::time(nullptr);
    reclaim(now);
    if (reader_ == nullptr && cat_.open_reader(reader_) < 0) {
        message = "cannot open the catalog for reading";
        return CAT_SQL_ERR;
    }
    auto q = std::make_unique<open_query>();
    q->columns = plan.columns;
    q->kinds = plan.kinds;
    q->used = now;
    if (sqlite3_prepare_v2(reader_, plan.sql.c_str(), -1, &q->stmt, nullptr) != SQLITE_OK ||
        bind_all(q->stmt, plan.params) < 0) {
        message = "the catalog refused the query";
        return CAT_SQL_ERR;
    }
    int status = fill(*q, max_rows, page, message);
    if (status < 0) {
        return status;
    }
    if (page.out.rowCnt == 0) {
        return CAT_NO_ROWS_FOUND;
    }
    // When no row waits after the first page, the result is complete. Its total is the row count,
    // and the query is dropped without a continuation index.
    if (!q->row_ready) {
        page.out.totalRowCount = page.out.rowCnt;
        return 0;
    }
    // More than one page: count them all once, on a statement of its own.
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(reader_, plan.count_sql.c_str(), -1, &count, nullptr) == SQLITE_OK &&
        bind_all(count, plan.params) == 0 && sqlite3_step(count) == SQLITE_ROW) {
        q->total = static_cast<int>(std::min<int64_t>(sqlite3_column_int64(count, 0), INT32_MAX));
    }
    sqlite3_finalize(count);
    page.out.totalRowCount = q->total;
    // Indexes wrap from INT32_MAX back to 1, so 0 is never handed out.
    last_id_ = last_id_ == INT32_MAX ? 1 : last_id_ + 1;
    page.out.continueInx = last_id_;
    queries_[last_id_] = std::move(q);
    return 0;
}

int query_table::next(int continuation, int max_rows, query_page& page, std::string& message) {
    const auto it = queries_.find(continuation);
    if (it == queries_.end()) {
        message = "query " + std::to_string(continuation) + " is not open (finished, closed or unused too long)";
        return SYS_INVALID_INPUT_PARAM;
    }
    open_query& q = *it->second;
    q.used = std::time(nullptr);
    const int status = fill(q, max_rows, page, message);
    page.out.totalRowCount = q.total;
    // A failure or the last page ends the query. A last page with rows still returns 0, and
    // continueInx is not set, so no further page is offered.
    if (status < 0 || !q.row_ready) {
        queries_.erase(it);
        return status < 0 ? status : page.out.rowCnt > 0 ? 0 : CAT_NO_ROWS_FOUND;
    }
    page.out.continueInx = continuation;
    return 0;
}

void query_table::close(int continuation) {
    queries_.erase(continuation);
}

int query_table::fill(open_query& q, int max_rows, query_page& page, std::string& message) {
    const size_t ncol = q.columns.size();
    std::vector<std::vector<std::string>> rows;
    std::vector<size_t> width(ncol, 1);
    max_rows = std::clamp(max_rows, 1, MAX_GEN_QUERY_ROWS);
    for (;;) {
        if (!q.row_ready) {
            const int rc = sqlite3_step(q.stmt);
            if (rc == SQLITE_DONE) {
                break;
            }
            if (rc != SQLITE_ROW) {
                message = "the catalog failed while reading the query";
                return CAT_SQL_ERR;
            }
            q.row_ready = true;
        }
        // The step comes before this check, so a full page with rows left over leaves one row
        // waiting in row_ready. open and next use that to tell whether more pages exist.
        if (static_cast<int>(rows.size()) == max_rows) {
            break; // the row stays for the next page
        }
        std::vector<std::string> row(ncol);
        size_t new_row_bytes = 0;
        for (size_t c = 0; c < ncol; ++c) {
            row[c] = value_text(q.stmt, static_cast<int>(c), q.kinds[c]);
            // Each column is stored at its widest value plus a terminator, so adding a row costs
            // the new widths times every row. With widths 10 and 5 over 3 rows and new values of
            // 20 and 3 characters, a row takes 21 + 5 = 26 bytes, or 104 for 4 rows, and that is
            // checked against max_page_bytes.
            new_row_bytes += std::max(width[c], row[c].size() + 1);
        }
        // The first row is always taken, even past the bound, so every page moves the query
        // forward.
        if (!rows.empty() && new_row_bytes * (rows.size() + 1) > max_page_bytes) {
            break;
        }
        for (size_t c = 0; c < ncol; ++c) {
            width[c] = std::max(width[c], row[c].size() + 1);
        }
        rows.push_back(std::move(row));
        q.row_ready = false;
    }

    genQueryOut_t& out = page.out;
    out.rowCnt = static_cast<int>(rows.size());
    out.attriCnt = static_cast<int>(ncol);
    for (size_t c = 0; c < ncol; ++c) {
        sqlResult_t& r = out.sqlResult[c];
        r.attriInx = q.columns[c];
        r.len = static_cast<int>(width[c]);
        // calloc zero-fills, which ends shorter values, and it allocates one row's width even for
        // an empty page.
        r.value = static_cast<char*>(std::calloc(std::max<size_t>(rows.size(), 1), width[c]));
        if (r.value == nullptr) {
            return SYS_MALLOC_ERR;
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            std::memcpy(r.value + i * width[c], rows[i][c].data(), rows[i][c].size());
        }
    }
    return 0;
}

} // namespace tevrad
