#pragma once
// What the accept loop waits for when it cannot hand a connection over at
// once: a slot becoming idle (which also frees a descriptor) or a stop request.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "platform/sync/mutex.h"

class PoolEvents {
public:
    // How many events have happened so far; pass it to wait_after.
    uint64_t count() const { return count_.load(); }
    // Counts an event; takes the mutex only when someone waits, so that slots
    // finishing at once do not queue on it while the accept loop is busy.
    void notify();
    // Returns once an event after `seen` has happened, or after `timeout`.
    void wait_after(uint64_t seen, std::chrono::milliseconds timeout);

private:
    platform::Mutex mutex_;
    std::condition_variable changed_;
    std::atomic<uint64_t> count_{0};
    std::atomic<int> waiting_{0};
};
