// Who looks at the namespace: the user, his privilege and what he may see
// without owning it. namespace_access.hpp says what such a viewer sees; the
// generic query turns the same rule into SQL.
#ifndef TEVRAD_NAMESPACE_VIEWER_HPP
#define TEVRAD_NAMESPACE_VIEWER_HPP

#include <string>
#include <vector>

namespace tevrad {

struct namespace_viewer {
    std::string user;
    bool admin = false;
    // Collections seen without being owned, ordered and without repeats.
    std::vector<std::string> passage;
    // What the session's ticket shares, or empty.
    std::string shared;
    bool shared_collection = false;
};

} // namespace tevrad

#endif
