// Turns a generic-query input into one SQL statement over the catalog.
//
// Each column number belongs to one or more families of rows (zone, users,
// resources, collections, replicas of data objects); a query runs over the
// smallest family that holds every column it selects or conditions. The SQL
// text is assembled only from fixed fragments of the column table; every
// value of a condition is a bound parameter. The viewer's access rule is
// part of the statement, so rows a user may not see are never read.
#ifndef TEVRAD_QUERY_BUILDER_HPP
#define TEVRAD_QUERY_BUILDER_HPP

#include <cstdint>
#include <string>
#include <vector>

#include <tevra/gen_query.h>

#include "catalog/namespace_viewer.hpp"

namespace tevrad {

enum class value_kind { text, integer, time };

struct bound_value {
    bool is_integer = false;
    int64_t integer = 0;
    std::string text;
};

struct query_plan {
    std::string sql;       // SELECT ... ORDER BY ...
    std::string count_sql; // SELECT COUNT(*) over the same rows
    std::vector<bound_value> params;
    std::vector<int> columns;       // in the order of the select list
    std::vector<value_kind> kinds;  // of each selected column
};

// Bounds of one query.
inline constexpr int max_query_conditions = 64;

// 0 and plan, or CAT_INVALID_ARGUMENT with message (unknown column, columns
// that no family holds together, a malformed condition, an unsupported
// select option).
int build_query(const genQueryInp_t& in, const namespace_viewer& viewer, query_plan& plan, std::string& message);

} // namespace tevrad

#endif
