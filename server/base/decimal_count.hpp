// Decimal counts in settings and in records the server keeps.
#ifndef TEVRAD_DECIMAL_COUNT_HPP
#define TEVRAD_DECIMAL_COUNT_HPP

#include <cstdint>
#include <string>

namespace tevrad {

// A count of 1 to 18 decimal digits (so it fits int64_t) and nothing else.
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
