/*
 * Slows repeated failed logins per user name and per address, and logs failures in batches.
 * failed() creates or refreshes a record for both keys through entry(). take_turn() reads those
 * records to schedule each attempt and pushes their next_turn forward. succeeded() drops both
 * records. All three share mutex_, and each of failed() and succeeded() may emit the pending log
 * line.
 */
#include "session/login_guard.hpp"

#include <algorithm>

#include "base/server_log.hpp"

namespace tevrad {

namespace {

// Keys kept at most; beyond this, stale ones are dropped and new names no
// longer get a record of their own (the address still does).
constexpr size_t max_keys = 4096;
// Names listed per log line.
constexpr size_t max_listed = 8;

// Failures below free_failures cost nothing. After that the delay is first_delay doubled once per
// extra failure, capped at max_delay. For example, 7 failures give 2 doublings and 500 ms × 4 =
// 2000 ms. Ten or more failures reach the 16000 ms cap.
std::chrono::milliseconds delay_after(int failures) {
    if (failures < login_guard::free_failures) {
        return std::chrono::milliseconds{0};
    }
    // Limiting the shift to 16 keeps the product well inside int64 milliseconds before std::min
    // applies the cap.
    const int doublings = std::min(failures - login_guard::free_failures, 16);
    return std::min(login_guard::max_delay, login_guard::first_delay * (int64_t{1} << doublings));
}

// A user name comes from the peer: only printable characters reach the log.
std::string printable(const std::string& text) {
    // Each byte below space or at 0x7f and above becomes '?', so a multibyte UTF-8 name shows as
    // several '?'.
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            c = '?';
        }
    }
    return out;
}

// Lists names in map order, that is sorted, each as "name xN". With 10 names, 8 are listed
// followed by " and 2 more".
std::string listing(const std::map<std::string, int>& counts) {
    std::string out;
    size_t listed = 0;
    for (const auto& [name, count] : counts) {
        if (listed == max_listed) {
            out += " and " + std::to_string(counts.size() - listed) + " more";
            break;
        }
        out += (listed++ == 0 ? "" : ", ") + printable(name) + " x" + std::to_string(count);
    }
    return out;
}

} // namespace

// Returns the record to count a failure on. A record quiet for longer than forget_after is reset
// to zero.
login_guard::record& login_guard::entry(std::map<std::string, record>& keys, const std::string& key,
                                        clock::time_point now) {
    static thread_local record scratch;
    auto it = keys.find(key);
    // Only a new key can meet a full map. Stale records are purged first to make room.
    if (it == keys.end() && keys.size() >= max_keys) {
        std::erase_if(keys, [now](const auto& kv) { return now - kv.second.last_failure > forget_after; });
        // If the map is still full, the failure lands on a per-thread scratch record that is
        // zeroed on each use, so nothing is kept for this key.
        if (keys.size() >= max_keys) {
            scratch = record{};
            return scratch;
        }
    }
    if (it == keys.end()) {
        it = keys.emplace(key, record{}).first;
    } else if (now - it->second.last_failure > forget_after) {
        it->second = record{};
    }
    return it->second;
}

// Only looks records up and never creates one, so a key without recorded failures never delays an
// attempt.
bool login_guard::take_turn(const std::string& user, const std::string& address, clock::time_point latest,
                            clock::time_point& turn) {
    std::lock_guard<std::mutex> lock(mutex_);
    const clock::time_point now = clock::now();
    record* backing_off[2] = {nullptr, nullptr};
    int count = 0;
    // At most two records, one for the user and one for the address, can be backing off, which
    // bounds backing_off[2].
    for (auto* keys : {&users_, &addresses_}) {
        const auto it = keys->find(keys == &users_ ? user : address);
        if (it != keys->end() && now - it->second.last_failure <= forget_after &&
            delay_after(it->second.failures).count() > 0) {
            backing_off[count++] = &it->second;
        }
    }
    // The turn is the latest next_turn among the backing-off records, or now. For example, a user
    // due at +1 s and an address due at +3 s give +3 s.
    turn = now;
    for (int i = 0; i < count; ++i) {
        turn = std::max(turn, backing_off[i]->next_turn);
    }
    if (turn > latest) {
        return false;
    }
    // Reserving the slot here means a second attempt that arrives at the same moment gets turn +
    // delay instead of the same turn.
    for (int i = 0; i < count; ++i) {
        backing_off[i]->next_turn = turn + delay_after(backing_off[i]->failures);
    }
    return true;
}

void login_guard::failed(const std::string& user, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const clock::time_point now = clock::now();
    for (record* r : {&entry(users_, user, now), &entry(addresses_, address, now)}) {
        ++r->failures;
        r->last_failure = now;
    }
    // These counters feed only the aggregated log line and are cleared whenever it is written.
    ++unlogged_users_[user];
    ++unlogged_addresses_[address];
    ++unlogged_;
    log_failures(now);
}

// A successful login wipes the back-off for both the user and the address. Pending failures are
// still flushed to the log.
void login_guard::succeeded(const std::string& user, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    users_.erase(user);
    addresses_.erase(address);
    log_failures(clock::now());
}

void login_guard::log_failures(clock::time_point now) {
    // The first batch is logged at once. Later batches wait until log_period has passed since the
    // last line.
    if (unlogged_ == 0 || (logged_once_ && now - last_log_ < log_period)) {
        return;
    }
    long backing_off = 0;
    for (const auto* keys : {&users_, &addresses_}) {
        backing_off += std::count_if(keys->begin(), keys->end(), [now](const auto& kv) {
            return now - kv.second.last_failure <= forget_after && delay_after(kv.second.failures).count() > 0;
        });
    }
    const auto span = logged_once_ ? std::chrono::duration_cast<std::chrono::seconds>(now - last_log_).count() : 0;
    const std::string since = logged_once_ ? " in the last " + std::to_string(span) + " s" : "";
    log_line("%d failed login%s%s (users: %s; addresses: %s); user names and addresses backing off: %ld",
             unlogged_, unlogged_ == 1 ? "" : "s", since.c_str(), listing(unlogged_users_).c_str(),
             listing(unlogged_addresses_).c_str(), backing_off);
    unlogged_users_.clear();
    unlogged_addresses_.clear();
    unlogged_ = 0;
    last_log_ = now;
    logged_once_ = true;
}

// The function-local static is built once, on first use, with thread-safe initialisation.
login_guard& server_login_guard() {
    static login_guard guard;
    return guard;
}

} // namespace tevrad
