// Back-off after failed logins, per user name and per address. A few
// failures cost nothing; after that every attempt for the same user or
// from the same address waits its turn, one per delay, and the delay doubles
// with every further failure up to a bound. The wait comes before the
// response is checked, so the right password still logs in once its turn
// comes, while guessing slows to a trickle. Failures are logged as one
// aggregated line per minute rather than a line per attempt.
#ifndef TEVRAD_LOGIN_GUARD_HPP
#define TEVRAD_LOGIN_GUARD_HPP

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace tevrad {

class login_guard {
  public:
    using clock = std::chrono::steady_clock;

    // Failures that cost nothing, the first delay after them and its bound.
    static constexpr int free_failures = 5;
    static constexpr std::chrono::milliseconds first_delay{500};
    static constexpr std::chrono::milliseconds max_delay{16000};
    // A key without failures for this long starts afresh.
    static constexpr std::chrono::minutes forget_after{15};
    static constexpr std::chrono::seconds log_period{60};

    // When an attempt for user from address may be checked: now, or later
    // when either is backing off. The turn is taken, so attempts that
    // arrive together are spaced out. Returns false (and no turn is taken)
    // when the turn would come after latest: the caller then refuses at once.
    bool take_turn(const std::string& user, const std::string& address, clock::time_point latest,
                   clock::time_point& turn);
    void failed(const std::string& user, const std::string& address);
    void succeeded(const std::string& user, const std::string& address);

  private:
    struct record {
        int failures = 0;
        clock::time_point last_failure{};
        clock::time_point next_turn{};
    };
    record& entry(std::map<std::string, record>& keys, const std::string& key, clock::time_point now);
    void log_failures(clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, record> users_;     // guarded by mutex_
    std::map<std::string, record> addresses_; // guarded by mutex_
    // Failures since the last log line, by user and by address.
    std::map<std::string, int> unlogged_users_;     // guarded by mutex_
    std::map<std::string, int> unlogged_addresses_; // guarded by mutex_
    int unlogged_ = 0;                              // guarded by mutex_
    clock::time_point last_log_{};                  // guarded by mutex_
    bool logged_once_ = false;                      // guarded by mutex_
};

// The server's guard.
login_guard& server_login_guard();

} // namespace tevrad

#endif
