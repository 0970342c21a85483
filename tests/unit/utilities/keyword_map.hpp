// A condition list as a map, so that tests compare whole keyword sets.
#ifndef TEVRA_TESTS_UNIT_UTILITIES_KEYWORD_MAP_HPP
#define TEVRA_TESTS_UNIT_UTILITIES_KEYWORD_MAP_HPP

#include <map>
#include <string>

#include <tevra/key_value.h>

namespace tevra_test {

using keywords = std::map<std::string, std::string>;

inline keywords of(const keyValPair_t& list)
{
    keywords found;
    for (int i = 0; i < list.len; ++i) {
        found[list.keyWord[i]] = list.value[i] ? list.value[i] : "";
    }
    return found;
}

} // namespace tevra_test

#endif
