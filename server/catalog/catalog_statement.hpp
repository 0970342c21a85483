// A prepared SQLite statement that finalises itself, and a transaction that
// rolls back unless committed. Values are only ever bound, never spliced into
// the SQL text.
#ifndef TEVRAD_CATALOG_STATEMENT_HPP
#define TEVRAD_CATALOG_STATEMENT_HPP

#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <tevra/error_codes.h>

namespace tevrad {

class catalog_statement {
  public:
    catalog_statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            stmt_ = nullptr;
        }
    }
    ~catalog_statement() { sqlite3_finalize(stmt_); }
    catalog_statement(const catalog_statement&) = delete;
    catalog_statement& operator=(const catalog_statement&) = delete;

    catalog_statement& bind(int index, const std::string& text) {
        if (stmt_ != nullptr && sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                                  SQLITE_TRANSIENT) != SQLITE_OK) {
            bind_failed_ = true;
        }
        return *this;
    }
    catalog_statement& bind(int index, int64_t value) {
        if (stmt_ != nullptr && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
            bind_failed_ = true;
        }
        return *this;
    }
    catalog_statement& bind(int index, const std::vector<unsigned char>& blob) {
        const int len = static_cast<int>(blob.size());
        if (stmt_ != nullptr && sqlite3_bind_blob(stmt_, index, blob.data(), len, SQLITE_TRANSIENT) != SQLITE_OK) {
            bind_failed_ = true;
        }
        return *this;
    }
    // Makes the statement ready to run again with new bindings.
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() {
        if (stmt_ == nullptr || bind_failed_) {
            return SQLITE_ERROR;
        }
        return sqlite3_step(stmt_);
    }
    std::string text(int column) const {
        const unsigned char* value = sqlite3_column_text(stmt_, column);
        return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
    }
    int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::vector<unsigned char> blob(int column) const {
        const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
        const int len = sqlite3_column_bytes(stmt_, column);
        return data == nullptr ? std::vector<unsigned char>() : std::vector<unsigned char>(data, data + len);
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    bool bind_failed_ = false;
};

// Holds an IMMEDIATE transaction and rolls it back unless committed.
class transaction {
  public:
    explicit transaction(sqlite3* db) : db_(db) {
        open_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~transaction() {
        if (open_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;
    bool ok() const { return open_; }
    int commit() {
        if (!open_ || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            return CAT_SQL_ERR;
        }
        open_ = false;
        return 0;
    }

  private:
    sqlite3* db_;
    bool open_ = false;
};

// SQLITE_ROW -> 0, SQLITE_DONE -> absent, anything else CAT_SQL_ERR.
inline int row_or(int rc, int absent) {
    return rc == SQLITE_ROW ? 0 : rc == SQLITE_DONE ? absent : CAT_SQL_ERR;
}

// Takes the id of a new data object: above every id handed out before,
// also those of objects removed since. 0 or CAT_SQL_ERR; the caller holds
// the catalog's lock, inside the transaction that inserts the object.
int next_data_id_locked(sqlite3* db, int64_t& id);
// The id of the resource called name: 0 or SYS_INVALID_RESC_INPUT.
int resource_id_locked(sqlite3* db, const std::string& name, int64_t& id);
// The number a new replica of data_id takes: 0 or CAT_SQL_ERR.
int next_repl_num_locked(sqlite3* db, int64_t data_id, int& repl_num);

} // namespace tevrad

#endif
