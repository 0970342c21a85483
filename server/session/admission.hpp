// Session slots. Logged-in sessions may take every slot; sessions that have
// not logged in yet only a share of them in all and a few per address, and
// only for the login time-out, so peers that connect and never log in
// cannot keep users out.
#ifndef TEVRAD_ADMISSION_HPP
#define TEVRAD_ADMISSION_HPP

#include <map>
#include <mutex>
#include <string>

#include "base/server_limits.hpp"

namespace tevrad {

class admission {
  public:
    explicit admission(const server_limits& limits) : limits_(limits) {}
    admission(const admission&) = delete;
    admission& operator=(const admission&) = delete;

    // Counts a new session from address as not logged in and returns true
    // when a slot is free; otherwise false with reason naming the bound.
    bool admit(const std::string& address, const char*& reason);
    // The session from address logged in (once per session).
    void logged_in(const std::string& address);
    // A session from address ended; logged says whether it had logged in.
    void leave(const std::string& address, bool logged);

  private:
    const server_limits limits_;
    std::mutex mutex_;
    int sessions_ = 0;                       // guarded by mutex_
    int unauthenticated_ = 0;                // guarded by mutex_
    std::map<std::string, int> per_address_; // not logged in, by address; guarded by mutex_
};

} // namespace tevrad

#endif
