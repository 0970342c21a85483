/*
 * Decides whether a local path named by a server may be used. A path is refused when it is empty
 * or has a ".." element. Otherwise it is made absolute and its existing part has its symbolic
 * links followed. It is accepted when it lies within the similarly resolved own path or within the
 * canonical current directory. Containment is compared element by element, so "/data/ab" does not
 * lie within "/data/a".
 */
#include "server_request_paths.hpp"

#include <boost/filesystem.hpp>

namespace tevra::client_calls {

namespace {

namespace fs = boost::filesystem;

bool has_parent_element(const fs::path& path)
{
    for (const fs::path& element : path) {
        if (element == "..") {
            return true;
        }
    }
    return false;
}

// The path with symbolic links of its existing part followed.
bool resolved(const fs::path& path, fs::path& out)
{
    boost::system::error_code error;
    // weakly_canonical resolves only the prefix that exists and keeps the rest as written, so a
    // file not yet created can still be checked.
    out = fs::weakly_canonical(fs::absolute(path), error);
    return !error;
}

bool lies_within(const fs::path& path, const fs::path& area)
{
    auto p = path.begin();
    for (auto a = area.begin(); a != area.end(); ++a, ++p) {
        if (*a == "." && std::next(a) == area.end()) {
            break; // a trailing "/" of the area
        }
        if (p == path.end() || *p != *a) {
            return false;
        }
    }
    return true;
}

} // namespace

bool local_path_allowed(const std::string& path, const char* own_path)
{
    if (path.empty() || has_parent_element(path)) {
        return false;
    }
    fs::path target;
    if (!resolved(path, target)) {
        return false;
    }
    fs::path area;
    if (own_path && *own_path && !has_parent_element(own_path) && resolved(own_path, area) &&
        lies_within(target, area)) {
        return true;
    }
    boost::system::error_code error;
    // The current directory is made canonical as well, so both sides are compared in resolved
    // form; any error along the way refuses the path.
    const fs::path cwd = fs::canonical(fs::current_path(error), error);
    return !error && lies_within(target, cwd);
}

} // namespace tevra::client_calls
