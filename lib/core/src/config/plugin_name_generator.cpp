// Mapping between plug-in names and their shared-object files.
#include <tevra/plugin_name_generator.hpp>

#include <cctype>

#include <boost/filesystem/operations.hpp>

#include <tevra/error_codes.h>

namespace fs = boost::filesystem;

namespace tevra {

namespace {

const std::string plugin_prefix = "lib";
const std::string plugin_suffix = ".so";

// Letters and digits as std::isalnum sees them, plus '_' and '-'; the cast keeps bytes above 127
// from reaching isalnum as negative values.
bool allowed_in_plugin_name(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

} // namespace

// Drops each character the predicate rejects rather than failing, so "../s3 fs" becomes "s3fs"; an
// input with nothing allowed in it yields an empty string.
std::string normalize_resource_type(const std::string& type) {
    std::string clean;
    clean.reserve(type.size());
    for (char c : type) {
        if (allowed_in_plugin_name(c)) {
            clean.push_back(c);
        }
    }
    return clean;
}

error plugin_name_generator::operator()(const std::string& base_name, const std::string& dir_name,
                                        std::string& so_name) {
    const std::string clean = normalize_resource_type(base_name);
    if (clean.empty()) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, std::string("operator()") + " - Clean plugin name is empty.");
    }
    // No separator is inserted: dir_name "/p/" and base "s3" give "/p/libs3.so", so dir_name must
    // already end with one.
    so_name = dir_name + plugin_prefix + clean + plugin_suffix;
    return TEVRA_SUCCESS();
}

bool plugin_name_generator::exists(const std::string& base_name, const std::string& dir_name) {
    std::string so_name;
    if (!(*this)(base_name, dir_name, so_name).ok()) {
        return false;
    }
    boost::system::error_code ec;
    // The error_code overload turns a filesystem failure into false rather than an exception.
    return fs::exists(so_name, ec);
}

// Appends to list without clearing it and looks only at the directory's own entries, not below
// them; files not named lib<name>.so add nothing.
error plugin_name_generator::list_plugins(const std::string& dir_name, plugin_list_t& list) {
    if (dir_name.empty()) {
        return TEVRA_ERROR(-1, std::string("list_plugins") + " - Directory name is empty.");
    }
    if (!fs::exists(dir_name)) {
        return TEVRA_ERROR(-1, std::string("list_plugins") + " - Plugin directory \"" + dir_name +
                                   "\" does not exist.");
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_name)) {
        std::string name;
        generate_plugin_name(entry.path().filename().string(), name);
        if (!name.empty()) {
            list.push_back(name);
        }
    }
    return TEVRA_SUCCESS();
}

error plugin_name_generator::generate_plugin_name(const std::string& file_name, std::string& plugin_name) {
    plugin_name.clear();
    const auto overhead = plugin_prefix.size() + plugin_suffix.size();
    if (file_name.size() > overhead && file_name.find(plugin_prefix) == 0 &&
        file_name.find(plugin_suffix) == file_name.size() - plugin_suffix.size()) {
        // For "libfoo.so", 9 characters against an overhead of 6, the name starts at 3 and runs 3
        // characters: "foo". "lib.so" itself fails the size test and yields nothing.
        plugin_name = file_name.substr(plugin_prefix.size(), file_name.size() - overhead);
    }
    return TEVRA_SUCCESS();
}

} // namespace tevra
