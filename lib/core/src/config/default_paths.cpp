// Installation paths derived from the loaded library's own location.
#include <tevra/default_paths.hpp>

#include <dlfcn.h>

#include <iterator>

#include <boost/filesystem/operations.hpp>

#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/log.h>

namespace fs = boost::filesystem;

namespace tevra {

namespace {

// Relative places below the installation root.
const fs::path library_location{"usr/lib"};
const fs::path config_location = fs::path{"etc"} / "tevra";
const fs::path home_location{"var/lib/tevra"};
const fs::path plugin_location{"usr/lib/tevra/plugins"};

// Filesystem failures while locating the library carry this code (its name in
// the code table comes from its older use for header reads).
constexpr int64_t path_error_code = SYS_HEADER_READ_LEN_ERR;

const fs::path& config_directory(fs::path& out) { return out = get_tevra_config_directory(); }
const fs::path& unmoved_config_directory(fs::path& out) { return out = get_tevra_home_directory() / "config"; }

error find_existing_file(const fs::path& (*directory)(fs::path&), const std::string& name, std::string& path) {
    try {
        fs::path dir;
        const fs::path candidate = directory(dir) / name;
        boost::system::error_code ec;
        if (fs::exists(candidate, ec)) {
            path = candidate.string();
            grixLog(LOG_DEBUG, "config file found [%s]", path.c_str());
            return TEVRA_SUCCESS();
        }
    } catch (const tevra::exception& e) {
        tevra::log(e);
        return TEVRA_ERROR(-1, "failed to get tevra home directory");
    }
    return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "config file not found [" + name + "]");
}

} // namespace

fs::path get_tevra_lib_directory() {
    Dl_info info{};
    // The function's own name lies in the library's read-only data, so the
    // loader names the object this code was loaded from.
    if (dladdr(static_cast<const void*>(__func__), &info) == 0) {
        TEVRA_THROW(-1, "dladdr returned 0");
    }
    if (info.dli_fname == nullptr) {
        TEVRA_THROW(-1, "dli_fname is null");
    }
    try {
        return fs::canonical(fs::path{info.dli_fname}).parent_path();
    } catch (const fs::filesystem_error& e) {
        TEVRA_THROW(path_error_code, e.what());
    }
}

fs::path root_directory_from_lib_directory(const fs::path& lib_dir) {
    const fs::path normal = library_location.lexically_normal();
    const auto depth = std::distance(normal.begin(), normal.end());
    fs::path root = lib_dir;
    for (auto i = 0; i < depth && root.has_relative_path(); ++i) {
        root = root.parent_path();
    }
    return root;
}

fs::path directory_from_lib_directory(const fs::path& lib_dir, const fs::path& path) {
    if (path.is_absolute()) {
        return path;
    }
    // path relative to usr/lib: one parent step per component, then path.
    fs::path relative;
    for (const fs::path& component : library_location.lexically_normal()) {
        (void)component;
        relative /= "..";
    }
    return (lib_dir / relative / path).lexically_normal();
}

fs::path get_tevra_root_directory() {
    try {
        return root_directory_from_lib_directory(get_tevra_lib_directory());
    } catch (const fs::filesystem_error& e) {
        TEVRA_THROW(path_error_code, e.what());
    }
}

fs::path get_tevra_directory_impl(const fs::path& path) {
    if (path.is_absolute()) {
        return path;
    }
    return directory_from_lib_directory(get_tevra_lib_directory(), path);
}

fs::path get_tevra_config_directory() { return get_tevra_directory_impl(config_location); }
fs::path get_tevra_home_directory() { return get_tevra_directory_impl(home_location); }
fs::path get_tevra_default_plugin_directory() { return get_tevra_directory_impl(plugin_location); }

error get_full_path_for_config_file(const std::string& name, std::string& path) {
    return find_existing_file(config_directory, name, path);
}

error get_full_path_for_unmoved_configs(const std::string& name, std::string& path) {
    return find_existing_file(unmoved_config_directory, name, path);
}

} // namespace tevra
