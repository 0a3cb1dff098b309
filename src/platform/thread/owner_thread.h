#pragma once
// A thread that alone owns something other threads may not touch (a display
// connection, an event loop), and the mailbox through which they hand it work:
// a caller queues a job, wakes the owner and waits until the owner says the
// job is finished.
#include <deque>
#include <functional>

#include "platform/sync/mutex.h"

namespace platform {

class OwnerThread {
public:
    // Ends a job: call it exactly once, on the owner's thread, saying whether
    // the job was done.
    using Finish = std::function<void(bool done)>;
    // Runs on the owner's thread; calls `finish` before it returns, or leaves
    // that to a callback it sets going there.
    using Job = std::function<void(const Finish& finish)>;
    // Starts an owner thread that waits on `wake_descriptor` (readable while
    // jobs wait) and calls run_waiting; false when it cannot start one.
    using Start = std::function<bool(int wake_descriptor)>;

    // Runs `job` on the owner's thread and waits until it is finished; when
    // no owner serves, calls `start` first (never when `start` is empty).
    // False when no owner serves or the owner stopped serving before the job
    // ran, else what the job said.
    bool run(const Job& job, const Start& start);

    // Whether an owner serves now.
    bool serving();

    // On the owner's thread: runs every job waiting.
    void run_waiting();

    // On the owner's thread, before it ends: the jobs still waiting fail, and
    // the next run starts an owner again.
    void stop_serving();

private:
    struct Waiting {
        const Job* job;
        bool finished = false;
        bool done = false;
    };

    bool start_owner(const Start& start) VOK_REQUIRES(mutex_);
    Waiting* next_waiting();
    void finish(Waiting* waiting, bool done);

    Mutex mutex_;
    std::condition_variable finished_;
    std::deque<Waiting*> waiting_ VOK_GUARDED_BY(mutex_);
    bool serving_ VOK_GUARDED_BY(mutex_) = false;
    // Made when the first owner starts and kept: owners come and go.
    int wake_descriptor_ VOK_GUARDED_BY(mutex_) = -1;
};

}  // namespace platform
