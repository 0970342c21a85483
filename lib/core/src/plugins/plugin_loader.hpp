// Loading plug-in files and keeping the loaded plug-ins for the process.
//
// A plug-in of type T and name N lives in <plug-in dir>/T/libN.so (the name
// cleaned by normalize_resource_type). The plug-in directory is the setting
// "tevra_plugins_home" (environment variable TEVRA_PLUGINS_HOME) when set,
// else the installation's default plug-in directory. Loaded plug-ins are
// cached by type and instance name; the cache is safe to use from several
// threads. Files are never unloaded.
#ifndef TEVRA_PLUGINS_PLUGIN_LOADER_HPP
#define TEVRA_PLUGINS_PLUGIN_LOADER_HPP

#include <string>

#include <tevra/error.hpp>
#include <tevra/plugin_base.hpp>

namespace tevra {

// The plug-in directory, without a trailing "/". Empty on failure (the
// default directory could not be derived).
std::string plugin_home();

// The already loaded plug-in of this type and instance name. Fails with
// SYS_PLUGIN_NOT_FOUND when none is cached.
error find_plugin(const std::string& type, const std::string& instance_name, plugin_ptr& plugin);

// Loads <dir>/<type>/lib<file_name>.so (once per process), calls its
// plugin_factory(instance_name, context) and caches the object under type and
// instance_name. A plug-in already cached under that pair is returned as it
// is. Fails with -130000 for a name that cleans to nothing,
// SYS_PLUGIN_NOT_FOUND when the file is missing, SYS_PLUGIN_LOAD_ERR when it
// cannot be loaded or has no factory or the factory fails.
error load_plugin(const std::string& type, const std::string& file_name, const std::string& instance_name,
                  const std::string& context, plugin_ptr& plugin);

} // namespace tevra

#endif
