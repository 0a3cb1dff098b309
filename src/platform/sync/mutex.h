#pragma once
// A mutex that clang's thread-safety analysis knows as a lock, and the guard
// that holds it for a scope. Fields marked VOK_GUARDED_BY(m) may then be
// touched only where a MutexLock on m is held. (std::mutex itself carries no
// such marks in the standard library we build with.)
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/sync/thread_annotations.h"

namespace platform {

class VOK_CAPABILITY("mutex") Mutex {
public:
    void lock() VOK_ACQUIRE() { mutex_.lock(); }
    void unlock() VOK_RELEASE() { mutex_.unlock(); }
    bool try_lock() VOK_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    friend class MutexLock;
    std::mutex mutex_;
};

class VOK_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) VOK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() VOK_RELEASE() {
        if (held_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // For a stretch of work that must run without the mutex.
    void unlock() VOK_RELEASE() {
        mutex_.unlock();
        held_ = false;
    }
    void lock() VOK_ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }

    // Lets go of the mutex until `condition` is notified (or a spurious
    // wake-up), then takes it back. Callers wait in a loop on their
    // condition, written where the analysis sees the mutex held.
    void wait(std::condition_variable& condition) {
        Adopted held(mutex_.mutex_);
        condition.wait(held.native);
    }
    // As wait, but returns at `deadline` too: false once it has passed.
    bool wait_until(std::condition_variable& condition, std::chrono::steady_clock::time_point deadline) {
        Adopted held(mutex_.mutex_);
        return condition.wait_until(held.native, deadline) == std::cv_status::no_timeout;
    }

private:
    // The held mutex in the form a condition variable waits with; left held.
    struct Adopted {
        explicit Adopted(std::mutex& mutex) : native(mutex, std::adopt_lock) {}
        ~Adopted() { native.release(); }
        std::unique_lock<std::mutex> native;
    };

    Mutex& mutex_;
    bool held_ = true;
};

}  // namespace platform
