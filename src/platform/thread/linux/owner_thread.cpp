/*
 * Passes jobs to the owner through a queue guarded by one mutex, with an eventfd to wake it. A
 * caller queues a record on its own stack and sleeps until finish or stop_serving marks it
 * finished; after that the record may be gone.
 */
#include "platform/thread/owner_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

bool OwnerThread::run(const Job& job, const Start& start) {
    Waiting waiting{&job};
    MutexLock guard(mutex_);
    if (!serving_ && !(start && start_owner(start))) return false;
    waiting_.push_back(&waiting);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_descriptor_, &one, sizeof one);
    while (!waiting.finished) guard.wait(finished_);
    return waiting.done;
}

bool OwnerThread::start_owner(const Start& start) {
    // Non-blocking, because next_waiting reads it with the mutex held and often finds the counter
    // at zero.
    if (wake_descriptor_ < 0) wake_descriptor_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The mutex is held during this call, so start must not wait for the new thread to get through
    // run_waiting.
    serving_ = wake_descriptor_ >= 0 && start(wake_descriptor_);
    return serving_;
}

bool OwnerThread::serving() {
    MutexLock guard(mutex_);
    return serving_;
}

// The wake-up is read before the queue, so a job queued after the read wakes
// the owner again.
OwnerThread::Waiting* OwnerThread::next_waiting() {
    MutexLock guard(mutex_);
    uint64_t count;
    // One read clears the counter: after three queued jobs it takes 3, and the next reads get
    // nothing while the queue still yields jobs.
    [[maybe_unused]] const ssize_t got = read(wake_descriptor_, &count, sizeof count);
    if (waiting_.empty()) return nullptr;
    Waiting* waiting = waiting_.front();
    waiting_.pop_front();
    return waiting;
}

void OwnerThread::run_waiting() {
    while (Waiting* waiting = next_waiting())
        (*waiting->job)([this, waiting](bool done) { finish(waiting, done); });
}

void OwnerThread::finish(Waiting* waiting, bool done) {
    MutexLock guard(mutex_);
    waiting->finished = true;
    waiting->done = done;
    finished_.notify_all();
}

void OwnerThread::stop_serving() {
    MutexLock guard(mutex_);
    serving_ = false;
    // Their done stays false, which is what run returns.
    for (Waiting* waiting : waiting_) waiting->finished = true;
    waiting_.clear();
    finished_.notify_all();
}

}  // namespace platform
