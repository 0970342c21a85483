/*
 * Shares one byte budget among all requests. take blocks on a condition variable until the bytes
 * fit or the deadline passes; give_back lowers the count and wakes the waiters. A
 * memory_reservation records what it holds and takes only the growth.
 */
#include "base/memory_budget.hpp"

#include "base/server_limits.hpp"

namespace tevrad {

bool memory_budget::take(int64_t bytes, std::chrono::steady_clock::time_point deadline) {
    if (bytes <= 0) {
        return true;
    }
    // A request larger than the whole budget could never fit, so it fails at once instead of
    // waiting out the deadline.
    if (bytes > total_) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!freed_.wait_until(lock, deadline, [&] { return used_ + bytes <= total_; })) {
        return false;
    }
    used_ += bytes;
    return true;
}

void memory_budget::give_back(int64_t bytes) {
    if (bytes <= 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        used_ -= bytes;
    }
    // notify_all, because waiters ask for different sizes and any of them may now fit.
    freed_.notify_all();
}

int64_t memory_budget::in_use() {
    std::lock_guard<std::mutex> lock(mutex_);
    return used_;
}

bool memory_reservation::hold(memory_budget& budget, int64_t bytes, std::chrono::steady_clock::time_point deadline) {
    if (budget_ != nullptr && budget_ != &budget) {
        release();
    }
    // A hold never shrinks. Holding 100 and then asking for 60 keeps 100; asking for 150 takes 50
    // more.
    if (bytes <= held_) {
        return true;
    }
    if (!budget.take(bytes - held_, deadline)) {
        return false;
    }
    budget_ = &budget;
    held_ = bytes;
    return true;
}

void memory_reservation::release() {
    if (budget_ != nullptr) {
        budget_->give_back(held_);
    }
    budget_ = nullptr;
    held_ = 0;
}

std::chrono::steady_clock::time_point memory_deadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(10);
}

memory_budget& server_memory() {
    // The size is fixed on the first call; limits changed later do not resize the budget.
    static memory_budget budget(current_server_limits().memory_budget);
    return budget;
}

} // namespace tevrad
