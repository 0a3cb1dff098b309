#include "net/pool_events.h"

uint64_t PoolEvents::count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
}

void PoolEvents::notify() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++count_;
    }
    changed_.notify_all();
}

void PoolEvents::wait_after(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return count_ != seen; });
}
