/*
 * Counts session slots under one mutex. admit checks the total, the not-logged-in total and the
 * per-address count, then takes one of each. logged_in returns the two not-logged-in shares. leave
 * returns the total, and also the not-logged-in shares for a session that never logged in.
 */
#include "session/admission.hpp"

namespace tevrad {

bool admission::admit(const std::string& address, const char*& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sessions_ >= limits_.max_sessions) {
        reason = "too many sessions";
        return false;
    }
    if (unauthenticated_ >= limits_.max_unauthenticated) {
        reason = "too many sessions not logged in";
        return false;
    }
    int& from_address = per_address_[address];
    if (from_address >= limits_.max_unauthenticated_per_address) {
        reason = "too many sessions not logged in from this address";
        return false;
    }
    ++from_address;
    ++unauthenticated_;
    ++sessions_;
    return true;
}

void admission::logged_in(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    --unauthenticated_;
    // An address reaching zero is erased, so the map holds only addresses with sessions not yet
    // logged in.
    if (const auto it = per_address_.find(address); it != per_address_.end() && --it->second <= 0) {
        per_address_.erase(it);
    }
}

void admission::leave(const std::string& address, bool logged) {
    if (!logged) {
        logged_in(address);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --sessions_;
}

} // namespace tevrad
