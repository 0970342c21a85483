// Catalog replies for a scripted peer: pages of generic-query rows, the
// stat of a collection, and the conditions a request carried.
#ifndef TEVRA_TESTS_UTILITIES_SCRIPTED_CATALOG_HPP
#define TEVRA_TESTS_UTILITIES_SCRIPTED_CATALOG_HPP

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <tevra/collection_reader.h>
#include <tevra/pack.h>
#include <tevra/query_columns.h>

#include "scripted_peer.hpp"

namespace tevra::test::catalog {

// A column index and one text per row.
struct column {
    int inx;
    std::vector<std::string> values;
};

// One page of rows: the columns given, continueInx as given.
struct page {
    std::vector<column> columns;
    int continue_inx = 0;
    int status = 0; // a failure answers instead of the page
};

// A page with a negative status is answered with that code alone, and its columns are ignored.
inline void reply_page(scripted_peer& p, const page& pg)
{
    if (pg.status < 0) {
        p.reply(pg.status);
        return;
    }
    genQueryOut_t out{};
    // The row count is taken from the first column, so every column needs the same number of
    // values.
    out.rowCnt = pg.columns.empty() ? 0 : static_cast<int>(pg.columns[0].values.size());
    out.attriCnt = static_cast<int>(pg.columns.size());
    out.continueInx = pg.continue_inx;
    out.totalRowCount = out.rowCnt;
    // Holds the cell buffers that sqlResult points into, until the reply has packed them.
    std::vector<std::vector<char>> storage;
    for (size_t i = 0; i < pg.columns.size(); ++i) {
        // Each column becomes fixed-width cells. The width is the longest value plus its
        // terminator, and at least 1. For example, "ab" and "c" give a width of 3 and a 7-byte
        // buffer, with "ab" at offset 0 and "c" at offset 3; the zero fill ends each cell.
        size_t width = 1;
        for (const std::string& v : pg.columns[i].values) {
            width = std::max(width, v.size() + 1);
        }
        storage.emplace_back(width * pg.columns[i].values.size() + 1, '\0');
        for (size_t r = 0; r < pg.columns[i].values.size(); ++r) {
            std::memcpy(storage.back().data() + r * width, pg.columns[i].values[r].c_str(),
                        pg.columns[i].values[r].size());
        }
        out.sqlResult[i].attriInx = pg.columns[i].inx;
        out.sqlResult[i].len = static_cast<int>(width);
        out.sqlResult[i].value = storage.back().data();
    }
    // Status 0, with the page packed as GenQueryOut_PI.
    p.reply(0, &out, "GenQueryOut_PI");
}

// A stat that says the path is a collection; every other field is zero.
inline void reply_collection_stat(scripted_peer& p)
{
    grixObjStat_t stat{};
    stat.objType = OBJ_COLLECTION;
    p.reply(0, &stat, "GrixObjStat_PI");
}

// The conditions of a generic-query request: column -> texts.
inline std::multimap<int, std::string> conditions_of(const tevra::test::seen_request& seen, int* continue_inx = nullptr,
                                              int* max_rows = nullptr)
{
    // Views the request's packed bytes without copying them.
    bytesBuf_t packed{static_cast<int>(seen.structure.size()), const_cast<char*>(seen.structure.data())};
    void* out = nullptr;
    std::multimap<int, std::string> result;
    // If unpacking fails, the result is an empty map, which looks the same as a request with no
    // conditions.
    if (unpack_struct(&packed, &out, "GenQueryInp_PI", GrixPackTable, NATIVE_PROT, nullptr) != 0 || !out) {
        return result;
    }
    auto* inp = static_cast<genQueryInp_t*>(out);
    for (int i = 0; i < inp->sqlCondInp.len; ++i) {
        result.emplace(inp->sqlCondInp.inx[i], inp->sqlCondInp.value[i]);
    }
    // The continue index and row limit are written only for callers that pass a pointer.
    if (continue_inx) {
        *continue_inx = inp->continueInx;
    }
    if (max_rows) {
        *max_rows = inp->maxRows;
    }
    // The unpacked input is freed once its conditions have been copied out.
    freePackedStruct(out, "GenQueryInp_PI", GrixPackTable);
    return result;
}

inline column coll_names(std::vector<std::string> names) { return {COL_COLL_NAME, std::move(names)}; }

// The columns a collection query returns, for names.
inline std::vector<column> collection_rows(const std::vector<std::string>& names)
{
    // The owner is "u" on every row, and the remaining collection columns are empty.
    std::vector<column> cols = {coll_names(names)};
    for (int inx : {COL_COLL_OWNER_NAME, COL_COLL_CREATE_TIME, COL_COLL_MODIFY_TIME, COL_COLL_TYPE, COL_COLL_INFO1,
                    COL_COLL_INFO2}) {
        cols.push_back({inx, std::vector<std::string>(names.size(), inx == COL_COLL_OWNER_NAME ? "u" : "")});
    }
    return cols;
}

struct replica_row {
    std::string coll;
    std::string name;
    std::string id;
    std::string replica;
    std::string status;
    std::string size;
};

// The size column is left out when with_size is false.
inline std::vector<column> data_rows(const std::vector<replica_row>& rows, bool with_size = true)
{
    std::vector<column> cols = {{COL_COLL_NAME, {}}, {COL_DATA_NAME, {}}, {COL_D_DATA_ID, {}},
                                {COL_DATA_REPL_NUM, {}}, {COL_D_REPL_STATUS, {}}};
    if (with_size) {
        cols.push_back({COL_DATA_SIZE, {}});
    }
    for (const replica_row& r : rows) {
        for (column& c : cols) {
            // Each row adds one value to every column, picked by that column's index; the last
            // choice falls through to size.
            c.values.push_back(c.inx == COL_COLL_NAME      ? r.coll
                               : c.inx == COL_DATA_NAME     ? r.name
                               : c.inx == COL_D_DATA_ID     ? r.id
                               : c.inx == COL_DATA_REPL_NUM ? r.replica
                               : c.inx == COL_D_REPL_STATUS ? r.status
                                                            : r.size);
        }
    }
    return cols;
}

} // namespace tevra::test::catalog

#endif
