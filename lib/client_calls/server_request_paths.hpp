// Which local paths a server may name in a client action.
#pragma once

#include <string>

namespace tevra::client_calls {

// True when path (relative paths are taken from the current directory) is
// own_path or lies under it, or lies under the current directory, after
// symbolic links of its existing part are followed. A ".." element is
// refused outright. own_path may be null.
bool local_path_allowed(const std::string& path, const char* own_path);

} // namespace tevra::client_calls
