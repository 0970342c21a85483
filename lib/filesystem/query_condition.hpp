// Condition texts of the generic query with every name escaped, so that a
// name is always data: quotes doubled in every operand and, inside a "like"
// pattern, "\", "%" and "_" written as "\\", "\%" and "\_" (the wildcards the
// client adds itself stay bare).
#ifndef TEVRA_FILESYSTEM_QUERY_CONDITION_HPP
#define TEVRA_FILESYSTEM_QUERY_CONDITION_HPP

#include <string>
#include <string_view>

namespace tevra::query {

// 'value' with its quotes doubled.
inline std::string quoted(std::string_view value)
{
    std::string text = "'";
    for (const char c : value) {
        text += c;
        if (c == '\'') {
            text += '\'';
        }
    }
    return text + "'";
}

// value as the literal part of a "like" pattern (not yet quoted).
inline std::string like_literal(std::string_view value)
{
    std::string text;
    for (const char c : value) {
        if (c == '\\' || c == '%' || c == '_') {
            text += '\\';
        }
        text += c;
    }
    return text;
}

// " = 'value'"
// Calls are qualified: for a std::string argument, argument-dependent
// look-up would also find std::quoted.
inline std::string equals(std::string_view value) { return " = " + query::quoted(value); }

// The names of collection and of everything below it: the root is
// " like '/%'", any other collection " = 'C' || like 'C/%'".
inline std::string whole_subtree(std::string_view collection)
{
    if (collection == "/") {
        return " like '/%' ";
    }
    return " = " + query::quoted(collection) + " || like " + query::quoted(query::like_literal(collection) + "/%") +
           " ";
}

// Whether name is collection itself or lies below it.
inline bool in_subtree(std::string_view name, std::string_view collection)
{
    if (name == collection) {
        return true;
    }
    if (collection == "/") {
        return name.size() > 1 && name[0] == '/';
    }
    return name.size() > collection.size() + 1 && name.compare(0, collection.size(), collection) == 0 &&
           name[collection.size()] == '/';
}

} // namespace tevra::query

#endif
