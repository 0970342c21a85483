// The server's root directory: the catalog, the server secret, the vaults and,
// when generated, the admin password file. Everything is created private to
// the server's user (directories 0700, files 0600).
#ifndef TEVRAD_ROOT_DIR_HPP
#define TEVRAD_ROOT_DIR_HPP

#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "base/server_context.hpp"

namespace tevrad {

struct root_settings {
    std::string root;        // as given on the command line
    std::string zone;        // empty: keep the catalog's, or "demoZone" at first start
    std::string admin_user;  // used only at first start
    std::string host;        // recorded as the resources' host
};

// Opens the root, initialising it on first start (the admin password comes
// from TEVRAD_ADMIN_PASSWORD or is generated into root/admin-password).
// 0 or a negative code; message says why.
int open_root(const root_settings& settings, catalog& cat, root_state& state, std::string& message);

// Opens an existing root only (for `tevrad user add`).
int open_existing_root(const std::string& root, catalog& cat, std::string& message);

// Writes a new file readable only by the owner; fails when it exists or is a
// symlink.
int write_private_file(const std::string& path, const void* data, size_t len);

} // namespace tevrad

#endif
