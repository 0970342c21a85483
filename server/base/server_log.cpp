#include "base/server_log.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace tevrad {

namespace {
std::mutex log_mutex;
std::atomic<bool> log_enabled{true};
} // namespace

void set_log_enabled(bool enabled) {
    log_enabled = enabled;
}

void log_line(const char* format, ...) {
    if (!log_enabled) {
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // One write per line under a lock, so lines of concurrent sessions do not
    // interleave.
    std::lock_guard<std::mutex> lock(log_mutex);
    std::fprintf(stderr, "tevrad: %s\n", text);
    std::fflush(stderr);
}

} // namespace tevrad

namespace tevrad {

bool log_throttle::allow(long& held_back) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (written_ && now - last_ < period_) {
        ++held_back_;
        return false;
    }
    written_ = true;
    last_ = now;
    held_back = held_back_;
    held_back_ = 0;
    return true;
}

} // namespace tevrad
