#pragma once
// What the accept loop waits for when it cannot hand a connection over at
// once: a slot becoming idle (which also frees a descriptor) or a stop request.
#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "platform/sync/mutex.h"

class PoolEvents {
public:
    // How many events have happened so far; pass it to wait_after.
    uint64_t count();
    void notify();
    // Returns once an event after `seen` has happened, or after `timeout`.
    void wait_after(uint64_t seen, std::chrono::milliseconds timeout);

private:
    platform::Mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ VOK_GUARDED_BY(mutex_) = 0;
};
