// A genQueryOut_t table built column by column, as the attribute rows of a
// bulk upload are sent; frees its values. Header-only, for the tests and
// the fuzz corpus maker alike.
#ifndef TEVRA_TESTS_SUPPORT_ATTRIBUTE_TABLE_HPP
#define TEVRA_TESTS_SUPPORT_ATTRIBUTE_TABLE_HPP

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tevra/gen_query.h>

namespace tevra_test {

struct attribute_table {
    genQueryOut_t out{};
    ~attribute_table() {
        for (int i = 0; i < out.attriCnt; ++i) {
            std::free(out.sqlResult[i].value);
        }
    }
    void add_column(int number, const std::vector<std::string>& values) {
        sqlResult_t& r = out.sqlResult[out.attriCnt++];
        size_t width = 1;
        for (const std::string& v : values) {
            width = std::max(width, v.size() + 1);
        }
        r.attriInx = number;
        r.len = static_cast<int>(width);
        r.value = static_cast<char*>(std::calloc(std::max<size_t>(values.size(), 1), width));
        for (size_t i = 0; i < values.size(); ++i) {
            std::memcpy(r.value + i * width, values[i].data(), values[i].size());
        }
        out.rowCnt = static_cast<int>(values.size());
    }
};

} // namespace tevra_test

#endif
