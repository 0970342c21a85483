// Requests for the namespace calls of tevrad: generic queries page by page,
// collections, bulk uploads.
#ifndef TEVRA_TEST_NAMESPACE_FIXTURE_HPP
#define TEVRA_TEST_NAMESPACE_FIXTURE_HPP

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <tevra/gen_query.h>
#include <tevra/misc_structs.h>
#include <tevra/query_columns.h>

#include "attribute_table.hpp"
#include "transfer_fixture.hpp"

namespace tevra_test {

// One generic query: selected columns and conditions.
struct query_request {
    std::vector<int> select;
    std::vector<std::pair<int, std::string>> conditions;
    int max_rows = MAX_GEN_QUERY_ROWS;
};

using query_rows = std::vector<std::vector<std::string>>;

// A row of a bulk upload: the object's path and bytes, and the mode and
// checksum its attribute row carries.
struct bulk_file {
    std::string path;
    std::string bytes;
    int mode = 0644;
    std::string checksum;
};

class namespace_test : public transfer_test {
  protected:
    // One page: the reply's status; reply holds the GenQueryOut.
    int query_page(wire_client& c, const query_request& q, int continuation, wire_reply& reply) {
        genQueryInp_t in{};
        in.maxRows = q.max_rows;
        in.continueInx = continuation;
        for (int col : q.select) {
            addInxIval(&in.selectInp, col, 1);
        }
        for (const auto& [col, text] : q.conditions) {
            addInxVal(&in.sqlCondInp, col, text.c_str());
        }
        const int status = c.call(702, &in, "GenQueryInp_PI", "GenQueryOut_PI", reply);
        clearGenQueryInp(&in);
        return status;
    }

    // Every row, reading page after page; the first failure otherwise.
    // page_sizes, when given, receives the rows of each page.
    int query_all(wire_client& c, const query_request& q, query_rows& rows, std::vector<int>* page_sizes = nullptr) {
        rows.clear();
        int continuation = 0;
        for (;;) {
            wire_reply reply;
            const int status = query_page(c, q, continuation, reply);
            if (status < 0) {
                return status;
            }
            const auto* out = reply.as<genQueryOut_t>();
            if (out == nullptr) {
                return SYS_API_PROTOCOL_ERR;
            }
            for (int i = 0; i < out->rowCnt; ++i) {
                std::vector<std::string> row;
                for (int k = 0; k < out->attriCnt; ++k) {
                    row.emplace_back(out->sqlResult[k].value + static_cast<size_t>(i) * out->sqlResult[k].len);
                }
                rows.push_back(std::move(row));
            }
            if (page_sizes != nullptr) {
                page_sizes->push_back(out->rowCnt);
            }
            if (out->continueInx <= 0) {
                return 0;
            }
            continuation = out->continueInx;
        }
    }

    // The first column of every row (no rows: empty).
    std::vector<std::string> first_column(wire_client& c, const query_request& q) {
        query_rows rows;
        const int status = query_all(c, q, rows);
        EXPECT_TRUE(status == 0 || status == CAT_NO_ROWS_FOUND) << status;
        std::vector<std::string> out;
        for (const auto& row : rows) {
            out.push_back(row.at(0));
        }
        return out;
    }

    int make_collection(wire_client& c, const std::string& path, bool parents = false) {
        collInp_t coll{};
        std::snprintf(coll.collName, sizeof(coll.collName), "%s", path.c_str());
        if (parents) {
            addKeyVal(&coll.condInput, RECURSIVE_OPR_KW, "");
        }
        wire_reply reply;
        const int status = c.call(681, &coll, "CollInpNew_PI", nullptr, reply);
        clearKeyVal(&coll.condInput);
        return status;
    }

    int remove_collection(wire_client& c, const std::string& path, wire_reply* out = nullptr) {
        collInp_t coll{};
        std::snprintf(coll.collName, sizeof(coll.collName), "%s", path.c_str());
        wire_reply reply;
        const int status = c.call(679, &coll, "CollInpNew_PI", "CollOprStat_PI", reply);
        if (out != nullptr) {
            *out = reply;
        }
        return status;
    }

    // 689 with the files back to back and their attribute rows; extra
    // columns replace the computed ones (for malformed tables).
    int bulk_put(wire_client& c, const std::string& collection, const std::vector<bulk_file>& files,
                 std::initializer_list<std::pair<const char*, const char*>> keywords = {}, wire_reply* out = nullptr,
                 const std::vector<std::string>* end_offsets = nullptr) {
        bulkOprInp_t in{};
        std::snprintf(in.objPath, sizeof(in.objPath), "%s", collection.c_str());
        std::string stream;
        std::vector<std::string> paths, modes, checksums, ends;
        for (const bulk_file& f : files) {
            stream += f.bytes;
            paths.push_back(f.path);
            modes.push_back(std::to_string(f.mode));
            checksums.push_back(f.checksum);
            ends.push_back(std::to_string(stream.size()));
        }
        attribute_table table;
        table.add_column(COL_DATA_NAME, paths);
        table.add_column(COL_DATA_MODE, modes);
        table.add_column(COL_D_DATA_CHECKSUM, checksums);
        table.add_column(COL_BULK_DATA_END_OFFSET, end_offsets != nullptr ? *end_offsets : ends);
        in.attriArray = table.out;
        for (const auto& [k, v] : keywords) {
            addKeyVal(&in.condInput, k, v);
        }
        wire_reply reply;
        const int status = c.call(689, &in, "BulkOprInp_PI", nullptr, reply, GrixPackTable, stream);
        clearKeyVal(&in.condInput);
        in.attriArray = genQueryOut_t{}; // owned by table
        if (out != nullptr) {
            *out = reply;
        }
        return status;
    }
};

// A condition operand: the text between single quotes, quotes doubled.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char ch : text) {
        out += ch == '\'' ? "''" : std::string(1, ch);
    }
    return out + "'";
}

// A literal text inside a like pattern: backslash, "%" and "_" escaped too.
inline std::string like_literal(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || ch == '%' || ch == '_') {
            out += '\\';
        }
        out += ch;
    }
    return out;
}

} // namespace tevra_test

#endif
