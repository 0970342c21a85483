// The memory that the requests and transfers of all sessions hold at once.
// Before a request is read it reserves what it may come to hold (its parts
// and what unpacking its structure may allocate); a large reply or a portal
// stream's buffers reserve their bytes too. When the budget is taken a
// reservation waits a while for others to end, then fails, and the request
// gets an error reply instead of the server growing without bound.
#ifndef TEVRAD_MEMORY_BUDGET_HPP
#define TEVRAD_MEMORY_BUDGET_HPP

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tevrad {

class memory_budget {
  public:
    explicit memory_budget(int64_t total) : total_(total) {}
    memory_budget(const memory_budget&) = delete;
    memory_budget& operator=(const memory_budget&) = delete;

    // Takes bytes, waiting until deadline for them to become free. False
    // when bytes exceed the whole budget or the wait timed out.
    bool take(int64_t bytes, std::chrono::steady_clock::time_point deadline);
    void give_back(int64_t bytes);

    int64_t total() const { return total_; }
    int64_t in_use();

  private:
    const int64_t total_;
    std::mutex mutex_;
    std::condition_variable freed_;
    int64_t used_ = 0; // guarded by mutex_
};

// Bytes held from a budget until destroyed or released.
class memory_reservation {
  public:
    memory_reservation() = default;
    ~memory_reservation() { release(); }
    memory_reservation(const memory_reservation&) = delete;
    memory_reservation& operator=(const memory_reservation&) = delete;

    // Holds at least bytes in all (more is taken only when needed); false,
    // with what was held kept, when the budget cannot give them by
    // deadline.
    bool hold(memory_budget& budget, int64_t bytes, std::chrono::steady_clock::time_point deadline);
    void release();
    int64_t held() const { return held_; }

  private:
    memory_budget* budget_ = nullptr;
    int64_t held_ = 0;
};

// The server's budget, sized from current_server_limits() on first use.
memory_budget& server_memory();

// Until when a reservation made now may wait for others to give memory back.
std::chrono::steady_clock::time_point memory_deadline();

} // namespace tevrad

#endif
