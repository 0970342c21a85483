#include "base/server_limits.hpp"

#include <algorithm>
#include <cstdlib>

#include <sys/resource.h>

#include "base/decimal_count.hpp"

namespace tevrad {

namespace {

// Descriptors the server keeps for itself: the catalog and its journal,
// the log, the listener, portals being set up.
constexpr int64_t own_descriptors = 64;

server_limits& kept_limits() {
    static server_limits limits = [] {
        server_limits l;
        set_open_object_bounds(l, 1024);
        return l;
    }();
    return limits;
}

// One environment setting: a count from low to high.
struct count_setting {
    const char* name;
    int64_t low;
    int64_t high;
};

// False, and error set unless it holds an earlier message, when the
// variable is there but malformed; value is left alone when it is absent.
bool read_count(const count_setting& setting, int64_t& value, std::string& error) {
    const char* text = std::getenv(setting.name);
    if (text == nullptr) {
        return true;
    }
    int64_t parsed = 0;
    if (!parse_count(text, parsed) || parsed < setting.low || parsed > setting.high) {
        if (error.empty()) {
            error = std::string(setting.name) + " must be a number from " + std::to_string(setting.low) + " to " +
                    std::to_string(setting.high);
        }
        return false;
    }
    value = parsed;
    return true;
}

int64_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    // Sessions and open objects need descriptors: take what we may.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? int64_t{1} << 20 : static_cast<int64_t>(limit.rlim_cur);
}

} // namespace

void set_open_object_bounds(server_limits& limits, int64_t descriptor_limit) {
    // A session holds its socket and, while a transfer runs, a portal's
    // listener and a stream or more.
    const int64_t left = descriptor_limit - own_descriptors - 3 * int64_t{limits.max_sessions};
    const int64_t all = std::clamp<int64_t>(left, 8, 1 << 20);
    limits.max_open_objects = static_cast<int>(all);
    limits.max_open_objects_per_user = static_cast<int>(std::max<int64_t>(1, all / 8));
}

std::string configure_server_limits() {
    server_limits l;
    int64_t sessions = l.max_sessions;
    int64_t per_address = l.max_unauthenticated_per_address;
    int64_t login = l.login_timeout_s;
    int64_t memory_mb = l.memory_budget >> 20;
    int64_t portal = l.portal_timeout_s;
    int64_t cookie = l.portal_cookie_timeout_s;
    std::string error;
    read_count({"TEVRAD_MAX_SESSIONS", 2, 65536}, sessions, error);
    int64_t unauthenticated = std::max<int64_t>(1, sessions / 4);
    read_count({"TEVRAD_MAX_UNAUTHENTICATED", 1, sessions - 1}, unauthenticated, error);
    read_count({"TEVRAD_MAX_UNAUTHENTICATED_PER_ADDRESS", 1, 65536}, per_address, error);
    read_count({"TEVRAD_LOGIN_TIMEOUT", 1, 3600}, login, error);
    read_count({"TEVRAD_MEMORY_MB", 1, int64_t{1} << 24}, memory_mb, error);
    read_count({"TEVRAD_PORTAL_TIMEOUT", 1, 3600}, portal, error);
    read_count({"TEVRAD_PORTAL_COOKIE_TIMEOUT", 1, 600}, cookie, error);
    l.max_sessions = static_cast<int>(sessions);
    l.max_unauthenticated = static_cast<int>(unauthenticated);
    l.max_unauthenticated_per_address = static_cast<int>(per_address);
    l.login_timeout_s = static_cast<int>(login);
    l.memory_budget = memory_mb << 20;
    l.portal_timeout_s = static_cast<int>(portal);
    l.portal_cookie_timeout_s = static_cast<int>(cookie);
    l.error = error;
    set_open_object_bounds(l, descriptor_limit());
    kept_limits() = l;
    return error;
}

const server_limits& current_server_limits() {
    return kept_limits();
}

} // namespace tevrad
