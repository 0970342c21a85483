/*
 * Finds the plug-in directory, loads each plug-in file with dlopen, calls its factory and keeps
 * the made object in one process-wide cache keyed by the pair (type, instance name). The directory
 * comes from the environment, the grix settings or the installation default, in that order.
 * find_plugin only reads the cache, while load_plugin fills it. Both take the cache mutex, so
 * concurrent callers share one cache, and load_plugin holds that mutex through dlopen and the
 * factory call so a pair is made at most once.
 */
#include "core/src/plugins/plugin_loader.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include <tevra/default_paths.hpp>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/grix_env.h>
#include <tevra/log.h>
#include <tevra/plugin_name_generator.hpp>

// Process-wide value, set here to CLIENT_PT.
int ProcessType = CLIENT_PT;

namespace tevra {

plugin_base::plugin_base(const std::string& instance_name, const std::string& context)
    : instance_name_(instance_name), context_(context)
{
}

plugin_base::~plugin_base() = default;

namespace {

// One map for the whole process. Its key uses the type as passed by the caller, not the cleaned
// type used to build the file path.
struct plugin_cache {
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, plugin_ptr> plugins; // guarded by lock
};

// A function-local static is constructed on first use, and C++ makes that construction
// thread-safe, so the cache exists before any lookup whatever the order of static initialisation.
plugin_cache& cache()
{
    static plugin_cache instance;
    return instance;
}

// Keeps a lone "/" so the root stays usable. For example, "/opt/p//" becomes "/opt/p" and "/"
// stays "/".
std::string strip_trailing_slashes(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    return dir;
}

} // namespace

// The first source that gives a non-empty value wins. The grix setting counts only when
// _getGrixEnv returns a non-negative value. A failure to derive the default is logged and yields
// an empty string, which load_plugin treats as "no plugin directory".
std::string plugin_home()
{
    if (const char* value = std::getenv("TEVRA_PLUGINS_HOME"); value && *value) {
        return strip_trailing_slashes(value);
    }
    grixEnv env{};
    if (_getGrixEnv(&env) >= 0 && env.grixPluginsHome[0] != '\0') {
        return strip_trailing_slashes(env.grixPluginsHome);
    }
    try {
        return strip_trailing_slashes(get_tevra_default_plugin_directory().string());
    }
    catch (const tevra::exception& e) {
        grixLog(LOG_ERROR, "plugin_home: cannot derive the plug-in directory: %s", e.client_display_what());
        return {};
    }
}

// On a hit, the caller gets a shared copy of the cached pointer. On a miss, plugin is left
// untouched.
error find_plugin(const std::string& type, const std::string& instance_name, plugin_ptr& plugin)
{
    plugin_cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = c.plugins.find({type, instance_name});
    if (it == c.plugins.end()) {
        return TEVRA_ERROR(SYS_PLUGIN_NOT_FOUND, "no " + type + " plugin [" + instance_name + "] is loaded");
    }
    plugin = it->second;
    return TEVRA_SUCCESS();
}

// Returns early for an empty cleaned type, a missing directory or a bad name, all before the lock
// is taken. Only then does it look in the cache, and only after a cache miss does it touch the
// file system.
error load_plugin(const std::string& type, const std::string& file_name, const std::string& instance_name,
                  const std::string& context, plugin_ptr& plugin)
{
    const std::string clean_type = normalize_resource_type(type);
    if (clean_type.empty()) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "plugin type [" + type + "] is empty once cleaned");
    }
    const std::string home = plugin_home();
    if (home.empty()) {
        return TEVRA_ERROR(SYS_PLUGIN_NOT_FOUND, "no plugin directory");
    }
    std::string so_name;
    plugin_name_generator generate;
    // The directory is passed with a trailing "/". plugin_home never ends in one, except for "/"
    // itself.
    if (error ret = generate(file_name, home + "/" + clean_type + "/", so_name); !ret.ok()) {
        return TEVRA_PASSMSG("invalid plugin name [" + file_name + "]", ret);
    }

    plugin_cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    // An existing entry is returned even when file_name or context differ from the first load of
    // this pair.
    if (auto it = c.plugins.find({type, instance_name}); it != c.plugins.end()) {
        plugin = it->second;
        return TEVRA_SUCCESS();
    }

    struct stat st {};
    // Anything other than a regular file, such as a directory or a dangling path, counts as not
    // found.
    if (stat(so_name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return TEVRA_ERROR(SYS_PLUGIN_NOT_FOUND, "plugin file [" + so_name + "] not found");
    }
    // RTLD_LOCAL keeps one plug-in's symbols from satisfying another's; the
    // handle is kept for the life of the process on purpose.
    void* handle = dlopen(so_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return TEVRA_ERROR(SYS_PLUGIN_LOAD_ERR, "failed to load [" + so_name + "]: " + (why ? why : "unknown"));
    }
    auto factory = reinterpret_cast<tevra_plugin_factory_t>(dlsym(handle, TEVRA_PLUGIN_FACTORY_SYMBOL));
    if (!factory) {
        return TEVRA_ERROR(SYS_PLUGIN_LOAD_ERR, "plugin [" + so_name + "] has no " TEVRA_PLUGIN_FACTORY_SYMBOL);
    }
    plugin_base* made = nullptr;
    // An exception from the factory is turned into a null result, so it reaches the caller as
    // SYS_PLUGIN_LOAD_ERR instead of unwinding out of this function.
    try {
        made = factory(instance_name.c_str(), context.c_str());
    }
    catch (...) {
        made = nullptr;
    }
    if (!made) {
        return TEVRA_ERROR(SYS_PLUGIN_LOAD_ERR, "the factory of [" + so_name + "] failed");
    }
    // From here the shared pointer owns the object made by the factory.
    plugin_ptr loaded(made);
    c.plugins[{type, instance_name}] = loaded;
    grixLog(LOG_DEBUG, "load_plugin: loaded [%s] as %s plugin [%s]", so_name.c_str(), type.c_str(),
            instance_name.c_str());
    plugin = std::move(loaded);
    return TEVRA_SUCCESS();
}

} // namespace tevra
