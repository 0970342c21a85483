/*
 * Builds the tables that map API numbers to their packing instructions: each table is filled from
 * the built-in descriptions, and then, on request, from API plug-ins found under the plug-in home.
 * A process-wide lock and two sets of table addresses make each step run at most once per table,
 * so repeated or concurrent calls to init_api_table are harmless. Built-ins go in first, and
 * plug-in entries never replace a number already present, so a plug-in can add APIs but cannot
 * change a built-in one. Plug-in pack instructions go into the pack table under the same
 * keep-the-first rule.
 */
#include <tevra/api_table.hpp>

#include <cstring>
#include <mutex>
#include <set>

#include <tevra/api_plugin.hpp>
#include <tevra/error_codes.h>
#include <tevra/log.h>
#include <tevra/plugin_name_generator.hpp>

#include "core/src/api/api_descriptions.hpp"
#include "core/src/plugins/plugin_loader.hpp"

namespace tevra {

api_plugin::api_plugin(const std::string& instance_name, const std::string& context)
    : plugin_base(instance_name, context)
{
}

api_plugin::~api_plugin() = default;

namespace {

// A plug-in that claims more than this is taken to be broken rather than
// walked until it runs off its array.
constexpr size_t max_plugin_records = 4096;

std::mutex& fill_lock()
{
    static std::mutex lock;
    return lock;
}

// Tables already filled, by address; guarded by fill_lock().
std::set<const void*>& filled_tables()
{
    static std::set<const void*> tables;
    return tables;
}
// Tables that have already had the plug-in pass. They are kept apart from filled_tables, so a
// table first filled without plug-ins can still receive them on a later call with loadPlugins
// true.
std::set<const void*>& plugin_loaded_tables()
{
    static std::set<const void*> tables;
    return tables;
}

std::string text_or_empty(const char* text)
{
    return text ? std::string(text) : std::string();
}

// Every text is copied into the entry, and a null text becomes an empty string, so the entry's
// texts hold no pointer into plug-in or description memory. Assignment replaces any entry already
// under the number.
void add_entry(api_entry_table& table, int number, const char* in, int in_bs, const char* out, int out_bs,
               const char* name)
{
    auto entry = std::make_shared<api_entry>();
    entry->apiNumber = number;
    entry->inPackInstruct = text_or_empty(in);
    entry->inBsFlag = in_bs;
    entry->outPackInstruct = text_or_empty(out);
    entry->outBsFlag = out_bs;
    entry->name = text_or_empty(name);
    table[static_cast<uint64_t>(number)] = std::move(entry);
}

// The entry count is checked before either table is touched, so a plug-in with a bad count adds
// neither pack instructions nor APIs.
void add_plugin(api_entry_table& apiTable, pack_entry_table& packTable, const api_plugin& plugin,
                const std::string& file)
{
    size_t count = 0;
    const tevra_api_plugin_entry* entries = plugin.entries(&count);
    if (count > max_plugin_records || (count > 0 && !entries)) {
        grixLog(LOG_ERROR, "init_api_table: plugin [%s] lists %zu entries; ignored", file.c_str(), count);
        return;
    }
    const packInstruct_t* records = plugin.pack_instructions();
    // Pack records end at a null name or the end-marker name. The cap stops a list with no end
    // marker after 4096 records.
    for (size_t i = 0; records && i < max_plugin_records; ++i) {
        const packInstruct_t& r = records[i];
        if (!r.name || std::strcmp(r.name, PACK_TABLE_END_PI) == 0) {
            break;
        }
        if (!r.packInstruct) {
            continue;
        }
        if (packTable.has_entry(r.name)) {
            grixLog(LOG_DEBUG, "init_api_table: plugin [%s] instruction [%s] already known; kept", file.c_str(),
                    r.name);
            continue;
        }
        packTable[r.name].packInstruct = r.packInstruct;
    }
    // Numbers of zero or below are refused, so a negative int never becomes a huge uint64_t key.
    // The first entry wins even inside one plug-in: two entries for API 700 keep the first.
    for (size_t i = 0; i < count; ++i) {
        const tevra_api_plugin_entry& e = entries[i];
        if (e.apiNumber <= 0) {
            grixLog(LOG_ERROR, "init_api_table: plugin [%s] gives API number %d; ignored", file.c_str(), e.apiNumber);
            continue;
        }
        if (apiTable.has_entry(static_cast<uint64_t>(e.apiNumber))) {
            grixLog(LOG_NOTICE, "init_api_table: plugin [%s] API %d already in the table; kept the first",
                    file.c_str(), e.apiNumber);
            continue;
        }
        add_entry(apiTable, e.apiNumber, e.inPackInstruct, e.inBsFlag, e.outPackInstruct, e.outBsFlag, e.name);
    }
}

// A missing plug-in home, or a directory that cannot be listed, just means there are no API
// plug-ins.
void load_api_plugins(api_entry_table& apiTable, pack_entry_table& packTable)
{
    const std::string home = plugin_home();
    if (home.empty()) {
        return;
    }
    const std::string dir = home + "/" TEVRA_API_PLUGIN_TYPE "/";
    plugin_list_t names;
    plugin_name_generator generator;
    if (!generator.list_plugins(dir, names).ok()) {
        grixLog(LOG_DEBUG, "init_api_table: no API plugins in [%s]", dir.c_str());
        return;
    }
    for (const std::string& name : names) {
        plugin_ptr loaded;
        // The listed name serves as both the plug-in name and the instance name, with an empty
        // context. A plug-in that fails is logged, and the rest still load.
        if (error ret = load_plugin(TEVRA_API_PLUGIN_TYPE, name, name, "", loaded); !ret.ok()) {
            log(TEVRA_PASS(ret));
            continue;
        }
        auto* plugin = dynamic_cast<api_plugin*>(loaded.get());
        if (!plugin) {
            grixLog(LOG_ERROR, "init_api_table: [%s] is not an API plugin", name.c_str());
            continue;
        }
        add_plugin(apiTable, packTable, *plugin, name);
    }
}

} // namespace

api_entry_table& get_client_api_table()
{
    static api_entry_table table;
    return table;
}

// Always returns success; plug-in failures, including exceptions, only reach the log. The lock is
// held across both steps, so a second caller waits until the first has finished filling.
error init_api_table(api_entry_table& apiTable, pack_entry_table& packTable, bool loadPlugins)
{
    std::lock_guard<std::mutex> guard(fill_lock());
    if (filled_tables().insert(&apiTable).second) {
        for (const api_description& d : builtin_api_descriptions()) {
            add_entry(apiTable, d.number, d.in_pack_instruction, d.in_bs_flag, d.out_pack_instruction, d.out_bs_flag,
                      d.name);
        }
    }
    if (loadPlugins && plugin_loaded_tables().insert(&apiTable).second) {
        try {
            load_api_plugins(apiTable, packTable);
        }
        catch (const std::exception& e) {
            grixLog(LOG_ERROR, "init_api_table: loading API plugins failed: %s", e.what());
        }
    }
    return TEVRA_SUCCESS();
}

} // namespace tevra

// Nothing may escape into C callers, so every exception is caught and logged.
extern "C" void init_client_api_table(void)
{
    try {
        (void)tevra::init_api_table(tevra::get_client_api_table(), tevra::get_pack_table(), true);
    }
    catch (...) {
        grixLog(LOG_ERROR, "init_client_api_table: failed to fill the client API table");
    }
}

// Same as init_client_api_table. After the first call, both are no-ops for the client table.
extern "C" void load_client_api_plugins(void)
{
    init_client_api_table();
}
