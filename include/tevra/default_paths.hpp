// Installation paths, derived from the place the client library was loaded
// from, so that the installation can be moved as a whole.
//
// Layout below the root: the library in usr/lib, configuration in etc/tevra,
// state in var/lib/tevra, plug-ins in usr/lib/tevra/plugins. Nothing is
// cached: every call asks the loader again.
#ifndef TEVRA_DEFAULT_PATHS_HPP
#define TEVRA_DEFAULT_PATHS_HPP

#include <string>

#include <boost/filesystem/path.hpp>

#include <tevra/error.hpp>
#include <tevra/export.h>

namespace tevra {

// Directory holding the loaded client library (the executable itself when the
// library's objects are linked in statically). Throws tevra::exception: -1
// when the loader cannot say, -154000 on a filesystem error.
TEVRA_EXPORT boost::filesystem::path get_tevra_lib_directory();
// The installation root: the library directory less its two components
// ("usr/lib"). Throws what get_tevra_lib_directory throws.
TEVRA_EXPORT boost::filesystem::path get_tevra_root_directory();
TEVRA_EXPORT boost::filesystem::path get_tevra_config_directory();
TEVRA_EXPORT boost::filesystem::path get_tevra_home_directory();
TEVRA_EXPORT boost::filesystem::path get_tevra_default_plugin_directory();
// An absolute path unchanged; a relative one resolved against the root.
TEVRA_EXPORT boost::filesystem::path get_tevra_directory_impl(const boost::filesystem::path& path);

// The same derivations from a given library directory, without asking the
// loader; the functions above are these applied to get_tevra_lib_directory().
TEVRA_EXPORT boost::filesystem::path root_directory_from_lib_directory(const boost::filesystem::path& lib_dir);
TEVRA_EXPORT boost::filesystem::path directory_from_lib_directory(const boost::filesystem::path& lib_dir,
                                                                  const boost::filesystem::path& path);

// Full path of an existing file name in the configuration directory; on
// failure -130000 "config file not found [name]", or -1 when the directory
// could not be found. Never throws.
TEVRA_EXPORT error get_full_path_for_config_file(const std::string& name, std::string& path);
// The same in the "config" subdirectory of the home directory.
TEVRA_EXPORT error get_full_path_for_unmoved_configs(const std::string& name, std::string& path);

} // namespace tevra

#endif
