// The server's own log: one line per event on standard error, prefixed with
// "tevrad:". Never pass a password, key, challenge, response or cookie to it.
#ifndef TEVRAD_SERVER_LOG_HPP
#define TEVRAD_SERVER_LOG_HPP

#include <chrono>
#include <mutex>

namespace tevrad {

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Turns the log off (a fuzzer that runs sessions in-process) or on again.
void set_log_enabled(bool enabled);

// Lets a line that strangers can provoke through at most once per period and
// counts the ones held back, so bad input cannot flood the log.
class log_throttle {
  public:
    explicit log_throttle(std::chrono::seconds period) : period_(period) {}

    // True when a line may be written now; held_back is then the number of
    // lines held back since the last one written.
    bool allow(long& held_back);

  private:
    const std::chrono::seconds period_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_{};   // guarded by mutex_
    bool written_ = false;                            // guarded by mutex_
    long held_back_ = 0;                              // guarded by mutex_
};

} // namespace tevrad

#endif
