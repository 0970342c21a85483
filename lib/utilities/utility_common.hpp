// Helpers shared by the command utilities.
#ifndef TEVRA_UTILITIES_UTILITY_COMMON_HPP
#define TEVRA_UTILITIES_UTILITY_COMMON_HPP

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <tevra/error_codes.h>
#include <tevra/grix_args.h>
#include <tevra/limits.h>

namespace tevra::utilities {

// Copies text into a buffer of size bytes when it fits with its terminator;
// false (buffer untouched) when it does not. Paths are never cut to fit.
inline bool copy_fitting(char* dest, std::size_t size, std::string_view text)
{
    if (text.size() >= size) {
        return false;
    }
    std::memcpy(dest, text.data(), text.size());
    dest[text.size()] = '\0';
    return true;
}

// The same for MAX_NAME_LEN path buffers: 0 or USER_PATH_EXCEEDS_MAX.
inline int copy_path(char* dest, std::string_view text)
{
    return copy_fitting(dest, MAX_NAME_LEN, text) ? 0 : USER_PATH_EXCEEDS_MAX;
}

// dir + "/" + name, as the utilities compose targets and local paths.
inline std::string join_path(std::string_view dir, std::string_view name)
{
    std::string joined(dir);
    if (joined.empty() || joined.back() != '/') {
        joined += '/';
    }
    joined += name;
    return joined;
}

// Whether target is source itself or lies below it ("/" holds everything;
// /z/a holds /z/a/b but not /z/ab).
inline bool is_inside(std::string_view target, std::string_view source, char separator = '/')
{
    if (target.compare(0, source.size(), source) != 0) {
        return false;
    }
    return target.size() == source.size() || (!source.empty() && source.back() == separator) ||
           target[source.size()] == separator;
}

// A name from the server may become a local file name only when it is not
// empty, "." or "..", and holds no "/": a hostile server cannot make a
// download write outside its target.
inline bool is_safe_local_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The text of a fixed buffer, at most size bytes even without a terminator.
inline std::string_view bounded_text(const char* text, std::size_t size)
{
    return text ? std::string_view(text, strnlen(text, size)) : std::string_view();
}

// Whether a local walk takes path (tevra::is_path_valid_for_recursion): 1
// yes, 0 no (passed over), or USER_INPUT_PATH_ERR when the path cannot be
// examined, which is reported once, naming it, so that the walk can go on
// with the other entries.
int path_allowed(const grixArguments_t* options, const std::string& path);

// A row of a table that maps any of a few names a user may type to one
// value ("g", "gzip" or "gzipTar" to "gzipTar").
struct name_mapping {
    std::string_view names[3];
    const char* value;
};

// The value of the row naming name, or null.
template <std::size_t N>
const char* mapped_name(const name_mapping (&table)[N], std::string_view name)
{
    for (const auto& row : table) {
        for (const auto& known : row.names) {
            if (name == known) {
                return row.value;
            }
        }
    }
    return nullptr;
}

} // namespace tevra::utilities

#endif
