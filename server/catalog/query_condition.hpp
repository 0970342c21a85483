// Condition texts of the generic query, parsed into a small tree that the
// query builder turns into SQL with bound parameters. A condition text is
// never pasted into SQL: every value it holds becomes a parameter.
//
// Syntax (docs/protocol.md, "Generic query conditions"):
//   condition  := conjunction { "||" conjunction }
//   conjunction:= comparison { "&&" comparison }
//   comparison := op operand | ["not"] "like" operand
//               | "in" "(" operand { "," operand } ")" | "between" operand operand
//   op         := "=" | "<>" | "!=" | "<" | ">" | "<=" | ">="
//   operand    := "'" { character | "''" } "'" | ["-"] digits ["." digits]
// Keywords are case-insensitive; white space outside quotes is insignificant.
#ifndef TEVRAD_QUERY_CONDITION_HPP
#define TEVRAD_QUERY_CONDITION_HPP

#include <string>
#include <string_view>
#include <vector>

namespace tevrad {

enum class condition_op { eq, ne, lt, gt, le, ge, like, not_like, in, between };

struct condition_operand {
    std::string text; // quotes removed, doubled quotes made single
    bool quoted = false;
};

struct comparison {
    condition_op op = condition_op::eq;
    std::vector<condition_operand> operands; // 1, 2 for between, 1 or more for in
};

// Alternatives (joined by "||"), each a list of comparisons that must all
// hold (joined by "&&").
struct parsed_condition {
    std::vector<std::vector<comparison>> any_of;
};

// Bounds of one condition text.
inline constexpr size_t max_condition_text = 4096;
inline constexpr size_t max_condition_operands = 1024;

// 0 and out filled, or CAT_INVALID_ARGUMENT with message saying what is wrong
// and where.
int parse_condition(std::string_view text, parsed_condition& out, std::string& message);

// The GLOB pattern that matches what the LIKE pattern (with "\" escaping the
// next character) matches, case-sensitively. False for a pattern ending in a
// lone backslash.
bool like_to_glob(std::string_view like, std::string& glob);

// The GLOB pattern that matches exactly text.
std::string glob_literal(std::string_view text);

} // namespace tevrad

#endif
