// Plug-in file names: "lib" + name + ".so" in a plug-in directory, and back.
#ifndef TEVRA_PLUGIN_NAME_GENERATOR_HPP
#define TEVRA_PLUGIN_NAME_GENERATOR_HPP

#include <string>
#include <vector>

#include <tevra/error.hpp>
#include <tevra/export.h>

namespace tevra {

using plugin_list_t = std::vector<std::string>;

// A copy of type keeping only letters, digits, "_" and "-" (letters and
// digits as the current locale classifies them).
TEVRA_EXPORT std::string normalize_resource_type(const std::string& type);

class TEVRA_EXPORT plugin_name_generator {
  public:
    plugin_name_generator() = default;
    virtual ~plugin_name_generator() = default;

    // so_name = dir_name + "lib" + cleaned base_name + ".so", by plain text
    // concatenation: dir_name must end in "/" to name a file inside it.
    // Fails with -130000 when nothing is left of base_name after cleaning.
    virtual error operator()(const std::string& base_name, const std::string& dir_name, std::string& so_name);

    // Whether the plug-in's file exists.
    bool exists(const std::string& base_name, const std::string& dir_name);

    // Appends the plug-in names of the files in dir_name (not its
    // subdirectories) to list, in directory order; list is not cleared.
    // Fails with -1 for an empty or missing directory.
    error list_plugins(const std::string& dir_name, plugin_list_t& list);

    // The plug-in name of a file name "lib<name>.so", or an empty text for a
    // file name of another form. Always succeeds.
    error generate_plugin_name(const std::string& file_name, std::string& plugin_name);
};

} // namespace tevra

#endif
