// Decimal counts in texts of the wire, the environment and the catalog.
#ifndef TEVRAD_DECIMAL_COUNT_HPP
#define TEVRAD_DECIMAL_COUNT_HPP

#include <cstdint>
#include <string>

namespace tevrad {

// A decimal count of 1 to 18 digits (so it fits int64_t); nothing else, not
// even a sign or white space.
inline bool parse_count(const std::string& text, int64_t& out) {
    if (text.empty() || text.size() > 18) {
        return false;
    }
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

} // namespace tevrad

#endif
