/*
 * Turns a generic query request into one SQLite SELECT, a matching COUNT and the values to bind,
 * with each user value passed as a parameter. build_query checks the request and looks each column
 * up in the columns table. It keeps only the row families in which every named column has an
 * expression, then uses the lowest-numbered one left. sql_writer renders each condition, then the
 * viewer's access rule, into an AND-joined where text. It pushes parameters in the same order as
 * the placeholders it writes, which is the order the plan binds them in.
 */
#include "catalog/query_builder.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include <tevra/error_codes.h>
#include <tevra/query_columns.h>

#include "catalog/query_condition.hpp"

namespace tevrad {

namespace {

// The order decides which family is chosen, since build_query takes the lowest-numbered family
// that holds every column. family_count stays last because it sizes families and each column's
// expression array.
enum family : int { zone_rows, user_rows, resource_rows, collection_rows, data_rows, family_count };

// from is the text after FROM, and order is the ORDER BY list for that family's rows.
struct family_def {
    const char* name;
    const char* from;
    const char* order;
};

// Replicas carry the data family: one row per replica, the replicas of one
// object on consecutive rows.
constexpr std::array<family_def, family_count> families = {{
    {"zone", "zone z", "z.zone_name"},
    {"user", "users u", "u.user_name"},
    {"resource", "resources s", "s.resc_name"},
    {"collection", "collections c", "c.coll_name"},
    {"data object",
     "replicas r JOIN data_objects d ON d.data_id = r.data_id JOIN collections c ON c.coll_id = d.coll_id"
     " JOIN resources s ON s.resc_id = r.resc_id",
     "c.coll_name, d.data_name, d.data_id, r.repl_num"},
}};

// The zone has one row; a constant sub-query is evaluated once per statement.
#define ZONE_NAME "(SELECT zone_name FROM zone LIMIT 1)"

// number is the request's column number. kind decides whether operands bind as text or as whole
// numbers and how a pattern reads the value.
struct column_def {
    int number;
    value_kind kind;
    // Expression per family (zone, user, resource, collection, data); null
    // where the column does not belong.
    std::array<const char*, family_count> expr;
};

constexpr value_kind text = value_kind::text;
constexpr value_kind integer = value_kind::integer;
constexpr value_kind time = value_kind::time;

// A column belongs to a family only where its expression is non-null, and quoted constants such as
// "''" or "0" give every row the same value. The collection access columns have no data
// expression, so combining one with a data-only column leaves no family.
constexpr column_def columns[] = {
    {COL_ZONE_ID, integer, {"z.rowid", nullptr, nullptr, nullptr, nullptr}},
    {COL_ZONE_NAME, text, {"z.zone_name", nullptr, nullptr, nullptr, nullptr}},
    {COL_ZONE_TYPE, text, {"'local'", nullptr, nullptr, nullptr, nullptr}},

    {COL_USER_ID, integer, {nullptr, "u.user_id", nullptr, nullptr, nullptr}},
    {COL_USER_NAME, text, {nullptr, "u.user_name", nullptr, nullptr, "d.owner_name"}},
    {COL_USER_TYPE, text, {nullptr, "u.user_type", nullptr, nullptr, nullptr}},
    {COL_USER_ZONE, text, {nullptr, ZONE_NAME, nullptr, nullptr, ZONE_NAME}},

    {COL_R_RESC_ID, integer, {nullptr, nullptr, "s.resc_id", nullptr, "s.resc_id"}},
    {COL_R_RESC_NAME, text, {nullptr, nullptr, "s.resc_name", nullptr, "s.resc_name"}},
    {COL_R_ZONE_NAME, text, {nullptr, nullptr, ZONE_NAME, nullptr, ZONE_NAME}},
    {COL_R_TYPE_NAME, text, {nullptr, nullptr, "s.resc_type", nullptr, "s.resc_type"}},
    {COL_R_CLASS_NAME, text, {nullptr, nullptr, "'cache'", nullptr, "'cache'"}},
    {COL_R_LOC, text, {nullptr, nullptr, "s.host", nullptr, "s.host"}},
    {COL_R_VAULT_PATH, text, {nullptr, nullptr, "s.vault_path", nullptr, "s.vault_path"}},

    {COL_D_DATA_ID, integer, {nullptr, nullptr, nullptr, nullptr, "d.data_id"}},
    {COL_D_COLL_ID, integer, {nullptr, nullptr, nullptr, nullptr, "d.coll_id"}},
    {COL_DATA_NAME, text, {nullptr, nullptr, nullptr, nullptr, "d.data_name"}},
    {COL_DATA_REPL_NUM, integer, {nullptr, nullptr, nullptr, nullptr, "r.repl_num"}},
    {COL_DATA_VERSION, text, {nullptr, nullptr, nullptr, nullptr, "''"}},
    {COL_DATA_TYPE_NAME, text, {nullptr, nullptr, nullptr, nullptr, "d.data_type"}},
    {COL_DATA_SIZE, integer, {nullptr, nullptr, nullptr, nullptr, "r.data_size"}},
    {COL_D_RESC_NAME, text, {nullptr, nullptr, nullptr, nullptr, "s.resc_name"}},
    // A registered file's path is absolute; a vault file's relative to its vault.
    {COL_D_DATA_PATH, text,
     {nullptr, nullptr, nullptr, nullptr,
      "CASE WHEN substr(r.phys_path, 1, 1) = '/' THEN r.phys_path ELSE s.vault_path || '/' || r.phys_path END"}},
    {COL_D_OWNER_NAME, text, {nullptr, nullptr, nullptr, nullptr, "d.owner_name"}},
    {COL_D_OWNER_ZONE, text, {nullptr, nullptr, nullptr, nullptr, ZONE_NAME}},
    {COL_D_REPL_STATUS, integer, {nullptr, nullptr, nullptr, nullptr, "r.repl_status"}},
    {COL_D_DATA_STATUS, text, {nullptr, nullptr, nullptr, nullptr, "''"}},
    {COL_D_DATA_CHECKSUM, text, {nullptr, nullptr, nullptr, nullptr, "r.checksum"}},
    {COL_D_EXPIRY, text, {nullptr, nullptr, nullptr, nullptr, "''"}},
    {COL_D_MAP_ID, integer, {nullptr, nullptr, nullptr, nullptr, "0"}},
    {COL_D_COMMENTS, text, {nullptr, nullptr, nullptr, nullptr, "''"}},
    {COL_D_CREATE_TIME, time, {nullptr, nullptr, nullptr, nullptr, "d.create_time"}},
    {COL_D_MODIFY_TIME, time, {nullptr, nullptr, nullptr, nullptr, "r.modify_time"}},
    {COL_DATA_MODE, integer, {nullptr, nullptr, nullptr, nullptr, "d.data_mode"}},
    {COL_D_RESC_HIER, text, {nullptr, nullptr, nullptr, nullptr, "s.resc_name"}},
    {COL_D_RESC_ID, integer, {nullptr, nullptr, nullptr, nullptr, "r.resc_id"}},

    {COL_COLL_ID, integer, {nullptr, nullptr, nullptr, "c.coll_id", "c.coll_id"}},
    {COL_COLL_NAME, text, {nullptr, nullptr, nullptr, "c.coll_name", "c.coll_name"}},
    {COL_COLL_PARENT_NAME, text, {nullptr, nullptr, nullptr, "c.parent_name", "c.parent_name"}},
    {COL_COLL_OWNER_NAME, text, {nullptr, nullptr, nullptr, "c.owner_name", "c.owner_name"}},
    {COL_COLL_OWNER_ZONE, text, {nullptr, nullptr, nullptr, ZONE_NAME, ZONE_NAME}},
    {COL_COLL_MAP_ID, integer, {nullptr, nullptr, nullptr, "0", "0"}},
    {COL_COLL_INHERITANCE, text, {nullptr, nullptr, nullptr, "'0'", "'0'"}},
    {COL_COLL_COMMENTS, text, {nullptr, nullptr, nullptr, "''", "''"}},
    {COL_COLL_CREATE_TIME, time, {nullptr, nullptr, nullptr, "c.create_time", "c.create_time"}},
    {COL_COLL_MODIFY_TIME, time, {nullptr, nullptr, nullptr, "c.modify_time", "c.modify_time"}},
    {COL_COLL_TYPE, text, {nullptr, nullptr, nullptr, "''", "''"}},
    {COL_COLL_INFO1, text, {nullptr, nullptr, nullptr, "''", "''"}},
    {COL_COLL_INFO2, text, {nullptr, nullptr, nullptr, "''", "''"}},

    // Access lists: the owner holds "own"; nobody else holds anything.
    {COL_DATA_ACCESS_NAME, text, {nullptr, nullptr, nullptr, nullptr, "'own'"}},
    {COL_DATA_TOKEN_NAMESPACE, text, {nullptr, nullptr, nullptr, nullptr, "'access_type'"}},
    {COL_DATA_ACCESS_DATA_ID, integer, {nullptr, nullptr, nullptr, nullptr, "d.data_id"}},
    {COL_COLL_ACCESS_NAME, text, {nullptr, nullptr, nullptr, "'own'", nullptr}},
    {COL_COLL_TOKEN_NAMESPACE, text, {nullptr, nullptr, nullptr, "'access_type'", nullptr}},
    {COL_COLL_ACCESS_USER_NAME, text, {nullptr, nullptr, nullptr, "c.owner_name", nullptr}},
    {COL_COLL_ACCESS_USER_ZONE, text, {nullptr, nullptr, nullptr, ZONE_NAME, nullptr}},
};

#undef ZONE_NAME

// Scans the table by number. It returns null for a number not in the table, which build_query
// reports as an unknown column.
const column_def* find_column(int number) {
    for (const column_def& c : columns) {
        if (c.number == number) {
            return &c;
        }
    }
    return nullptr;
}

// A whole decimal integer (leading zeros allowed) that fits 64 bits.
bool parse_integer(const std::string& text, int64_t& out) {
    // Rejects empty text and anything over 24 characters before parsing. A leading "-" is allowed,
    // "+" is not, and "-" alone fails.
    if (text.empty() || text.size() > 24) {
        return false;
    }
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) {
        return false;
    }
    for (size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') {
            return false;
        }
    }
    errno = 0;
    char* end = nullptr;
    // strtoll sets ERANGE beyond 64 bits, so "9223372036854775808" fails, while "-007" gives -7.
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size()) {
        return false;
    }
    out = value;
    return true;
}

// Holds references to the plan and the message, so both must outlive the writer. Parameters go to
// plan_.params, and error text goes to message_.
class sql_writer {
  public:
    sql_writer(query_plan& plan, std::string& message) : plan_(plan), message_(message) {}

    std::string where;

    // Reads parsed.any_of as an OR of AND groups: two groups of one comparison each give "((e = ?)
    // OR (e = ?))". It returns false with message_ set and adds nothing to where.
    bool add_condition(const column_def& col, const char* expr, const std::string& text) {
        parsed_condition parsed;
        std::string why;
        if (parse_condition(text, parsed, why) < 0) {
            message_ = "condition on column " + std::to_string(col.number) + ": " + why;
            return false;
        }
        std::string sql = "(";
        for (size_t g = 0; g < parsed.any_of.size(); ++g) {
            sql += g == 0 ? "(" : " OR (";
            for (size_t i = 0; i < parsed.any_of[g].size(); ++i) {
                if (i > 0) {
                    sql += " AND ";
                }
                if (!comparison_sql(col, expr, parsed.any_of[g][i], sql)) {
                    return false;
                }
            }
            sql += ")";
        }
        sql += ")";
        conjoin(sql);
        return true;
    }

    // Joins clauses with AND, and the first clause gets no prefix.
    void conjoin(const std::string& clause) { where += (where.empty() ? "" : " AND ") + clause; }

    // false marks a text parameter, while bind_operand pushes true with the value for whole
    // numbers.
    void bind_text(const std::string& value) { plan_.params.push_back({false, 0, value}); }

  private:
    // A value for a comparison with the column: integers for numeric
    // columns, texts otherwise.
    bool bind_operand(const column_def& col, const condition_operand& operand) {
        if (col.kind == value_kind::text) {
            bind_text(operand.text);
            return true;
        }
        // Time columns count as numeric here, so their operands must be whole numbers too. The
        // error quotes at most 64 characters of the operand.
        int64_t value = 0;
        if (!parse_integer(operand.text, value)) {
            message_ = "column " + std::to_string(col.number) + " compares with whole numbers, not \"" +
                       operand.text.substr(0, 64) + "\"";
            return false;
        }
        plan_.params.push_back({true, value, {}});
        return true;
    }

    bool comparison_sql(const column_def& col, const char* expr, const comparison& c, std::string& sql) {
        // The default case indexes this array by the numeric value of c.op. So the plain
        // comparisons must be condition_op's first six values, in this order.
        static constexpr const char* operators[] = {" = ?", " <> ?", " < ?", " > ?", " <= ?", " >= ?"};
        // The parentheses keep a CASE or sub-select expression one operand next to the operator.
        const std::string e = std::string("(") + expr + ")";
        switch (c.op) {
        case condition_op::like:
        case condition_op::not_like: {
            std::string glob;
            if (!like_to_glob(c.operands[0].text, glob)) {
                message_ = "pattern on column " + std::to_string(col.number) + " ends in a lone backslash";
                return false;
            }
            // Patterns apply to the text a reply would carry.
            sql += col.kind == value_kind::text      ? e
                   : col.kind == value_kind::integer ? "CAST(" + e + " AS TEXT)"
                                                     : "printf('%011d', " + e + ")";
            // A time value is zero-padded to 11 digits before matching, so 42 is matched as
            // "00000000042". GLOB compares case-sensitively.
            sql += c.op == condition_op::like ? " GLOB ?" : " NOT GLOB ?";
            bind_text(glob);
            return true;
        }
        case condition_op::in:
            // Writes one placeholder per operand, bound in order. A bad operand fails the whole
            // condition.
            sql += e + " IN (";
            for (size_t i = 0; i < c.operands.size(); ++i) {
                sql += i == 0 ? "?" : ", ?";
                if (!bind_operand(col, c.operands[i])) {
                    return false;
                }
            }
            sql += ")";
            return true;
        case condition_op::between:
            sql += e + " BETWEEN ? AND ?";
            return bind_operand(col, c.operands[0]) && bind_operand(col, c.operands[1]);
        default:
            sql += e + operators[static_cast<int>(c.op)];
            return bind_operand(col, c.operands[0]);
        }
    }

    query_plan& plan_;
    std::string& message_;
};

// The viewer's access rule over family f.
void add_access_rule(int f, const namespace_viewer& viewer, sql_writer& w) {
    // Admins get no extra clause and so see every row.
    if (viewer.admin) {
        return;
    }
    // What a ticket shares: a collection with all below it, or one object.
    auto shared = [&](std::string& clause) {
        // A shared collection admits itself and anything whose name matches glob_literal of its
        // path and a slash, then "*". So "/z/a" admits "/z/a/b" but not "/z/ab". A shared object
        // is split at its last slash, "/z/a/f" into "/z/a" and "f", and only data rows get that
        // term.
        if (viewer.shared_collection) {
            clause += " OR c.coll_name = ? OR c.coll_name GLOB ?";
            w.bind_text(viewer.shared);
            w.bind_text(glob_literal(viewer.shared + "/") + "*");
        } else if (!viewer.shared.empty() && f == data_rows) {
            const auto slash = viewer.shared.find_last_of('/');
            clause += " OR (c.coll_name = ? AND d.data_name = ?)";
            w.bind_text(viewer.shared.substr(0, slash));
            w.bind_text(viewer.shared.substr(slash + 1));
        }
    };
    // Each clause writes its "?" before binding the value. This keeps these parameters after those
    // of the conditions already in where, matching placeholder order.
    switch (f) {
    case data_rows: {
        std::string clause = "(d.owner_name = ?";
        w.bind_text(viewer.user);
        shared(clause);
        w.conjoin(clause + ")");
        break;
    }
    case collection_rows: {
        std::string clause = "(c.owner_name = ?";
        w.bind_text(viewer.user);
        // Passage collections are visible without being owned, and an empty passage adds no IN
        // list at all.
        if (!viewer.passage.empty()) {
            clause += " OR c.coll_name IN (";
            for (size_t i = 0; i < viewer.passage.size(); ++i) {
                clause += i == 0 ? "?" : ", ?";
                w.bind_text(viewer.passage[i]);
            }
            clause += ")";
        }
        shared(clause);
        w.conjoin(clause + ")");
        break;
    }
    // A non-admin sees only his own user row.
    case user_rows:
        w.conjoin("u.user_name = ?");
        w.bind_text(viewer.user);
        break;
    default:
        break; // the zone and the resources are public
    }
}

} // namespace

// Resets plan, then reports the first problem found in message with CAT_INVALID_ARGUMENT. On
// success it returns 0, and plan holds sql, count_sql, the parameters and the selected column
// numbers and kinds in select order.
int build_query(const genQueryInp_t& in, const namespace_viewer& viewer, query_plan& plan, std::string& message) {
    plan = query_plan{};
    const int selects = in.selectInp.len;
    const int conditions = in.sqlCondInp.len;
    if (selects <= 0 || in.selectInp.inx == nullptr || in.selectInp.value == nullptr) {
        message = "no column selected";
        return CAT_INVALID_ARGUMENT;
    }
    if (selects > MAX_SQL_ATTR) {
        message = "more than " + std::to_string(MAX_SQL_ATTR) + " columns selected";
        return CAT_INVALID_ARGUMENT;
    }
    if (conditions < 0 || conditions > max_query_conditions ||
        (conditions > 0 && (in.sqlCondInp.inx == nullptr || in.sqlCondInp.value == nullptr))) {
        message = "at most " + std::to_string(max_query_conditions) + " conditions";
        return CAT_INVALID_ARGUMENT;
    }

    // The smallest family that holds every column named.
    std::vector<const column_def*> selected;
    std::vector<const column_def*> conditioned;
    // possible starts with all five family bits, 31, and each column clears the families it lacks.
    // COL_COLL_NAME (collection, data) with COL_DATA_NAME (data only) leaves bit 4, the data
    // family. COL_ZONE_NAME with COL_USER_ID leaves 0.
    unsigned possible = (1u << family_count) - 1;
    auto take = [&](int number, std::vector<const column_def*>& into) {
        const column_def* col = find_column(number);
        if (col == nullptr) {
            message = "unknown column " + std::to_string(number);
            return false;
        }
        unsigned holds = 0;
        for (int f = 0; f < family_count; ++f) {
            holds |= col->expr[f] != nullptr ? 1u << f : 0u;
        }
        possible &= holds;
        into.push_back(col);
        return true;
    };
    for (int i = 0; i < selects; ++i) {
        // Only select options 0 and 1 are accepted.
        if (in.selectInp.value[i] != 0 && in.selectInp.value[i] != 1) {
            message = "select option " + std::to_string(in.selectInp.value[i]) + " is not supported";
            return CAT_INVALID_ARGUMENT;
        }
        if (!take(in.selectInp.inx[i], selected)) {
            return CAT_INVALID_ARGUMENT;
        }
    }
    for (int i = 0; i < conditions; ++i) {
        if (in.sqlCondInp.value[i] == nullptr) {
            message = "condition on column " + std::to_string(in.sqlCondInp.inx[i]) + " has no text";
            return CAT_INVALID_ARGUMENT;
        }
        if (!take(in.sqlCondInp.inx[i], conditioned)) {
            return CAT_INVALID_ARGUMENT;
        }
    }
    // The lowest set bit wins: COL_COLL_NAME alone keeps bits 3 and 4 and gives the collection
    // family.
    int f = 0;
    while (f < family_count && (possible & (1u << f)) == 0) {
        ++f;
    }
    if (f == family_count) {
        message = "the columns asked for do not belong to one kind of row";
        return CAT_INVALID_ARGUMENT;
    }

    sql_writer w(plan, message);
    for (int i = 0; i < conditions; ++i) {
        // Every expr[f] here is non-null, since f survived every column's mask.
        if (!w.add_condition(*conditioned[static_cast<size_t>(i)], conditioned[static_cast<size_t>(i)]->expr[f],
                             in.sqlCondInp.value[i])) {
            return CAT_INVALID_ARGUMENT;
        }
    }
    // Added after the conditions so its parameters follow theirs, in placeholder order.
    add_access_rule(f, viewer, w);

    std::string list;
    for (const column_def* col : selected) {
        list += (list.empty() ? "" : ", ") + std::string(col->expr[f]);
        plan.columns.push_back(col->number);
        plan.kinds.push_back(col->kind);
    }
    // "1" replaces an empty where so the statement stays valid. The count query reuses the same
    // text, so it binds the same parameters, without ORDER BY.
    const std::string from_where =
        std::string(" FROM ") + families[f].from + " WHERE " + (w.where.empty() ? "1" : w.where);
    plan.sql = "SELECT " + list + from_where + " ORDER BY " + families[f].order;
    plan.count_sql = "SELECT COUNT(*)" + from_where;
    return 0;
}

} // namespace tevrad
