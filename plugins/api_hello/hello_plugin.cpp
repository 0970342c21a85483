// The "hello" API plug-in: adds API 1300 and the instructions of its
// structures to the client's tables.
#include <cstddef>
#include <new>
#include <type_traits>

#include <tevra/api_plugin.hpp>

#include "hello_api.h"

// The layout the packing text describes is pinned here: _other sits at byte 72, after _this and
// _that. A change to NAME_LEN or to the field order therefore fails the build instead of silently
// mismatching the wire format.
static_assert(offsetof(helloOut_t, _other) == 72, "_other must lie after _that on an 8-byte boundary");
static_assert(sizeof(double) == 8);

namespace {

// Maps API number 1300 to the instruction names of its input and output structures, each of which
// names a row of hello_instructions below.
const tevra_api_plugin_entry hello_entries[] = {
    {HELLO_API_NUMBER, HELLO_INP_PI, 0, HELLO_OUT_PI, 0, "hello"},
};

// The PACK_TABLE_END_PI row closes the table, so whoever reads pack_instructions() finds its end
// without a separate count.
const packInstruct_t hello_instructions[] = {
    {HELLO_INP_PI, HELLO_INP_PI_TEXT, nullptr},
    {HELLO_OUT_PI, HELLO_OUT_PI_TEXT, nullptr},
    {PACK_TABLE_END_PI, nullptr, nullptr},
};

class hello_api_plugin final : public tevra::api_plugin {
  public:
    using tevra::api_plugin::api_plugin;

    const tevra_api_plugin_entry* entries(size_t* count) const override
    {
        *count = std::size(hello_entries);
        return hello_entries;
    }

    const packInstruct_t* pack_instructions() const override { return hello_instructions; }
};

} // namespace

// Any exception from construction, std::bad_alloc included, becomes a null return instead of
// crossing the C boundary; null names are passed on as empty strings.
extern "C" TEVRA_EXPORT tevra::plugin_base* plugin_factory(const char* instance_name, const char* context)
{
    try {
        return new hello_api_plugin(instance_name ? instance_name : "", context ? context : "");
    }
    catch (...) {
        return nullptr;
    }
}
