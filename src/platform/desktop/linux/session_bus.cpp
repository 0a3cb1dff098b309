/*
 * Runs one sd-event loop on a thread of its own and carries out other threads' tasks there. run
 * queues a task, wakes the loop through an eventfd and blocks until the task's finisher is called,
 * which may be long after the task itself has returned. The first run starts the thread; if that
 * fails, the shared state is put back, so a later run tries again.
 */
#include "platform/desktop/linux/session_bus.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>

#include "platform/sync/mutex.h"
#include "platform/sync/never_destroyed.h"
#include "platform/thread/detached_thread.h"

namespace platform::bus {
namespace {

// Lives on the stack of the caller blocked in run. The finisher must therefore be called once:
// without it the caller waits forever, and a second call would write to a task that is gone.
struct Task {
    const std::function<void(sd_event*, const finisher&)>* start;
    bool finished = false;
};

// Lives until the process ends: callers and the bus thread share it.
struct Loop {
    Mutex mutex;
    std::condition_variable task_finished;
    std::deque<Task*> tasks VOK_GUARDED_BY(mutex);
    // Set with the mutex held, before the bus thread starts; from then on
    // only read, by the bus thread without the mutex.
    sd_event* event = nullptr;
    int wake_fd VOK_GUARDED_BY(mutex) = -1;

    static Loop& instance() {
        static NeverDestroyed<Loop> loop;
        return *loop;
    }
};

Task* next_task(Loop& loop) {
    MutexLock guard(loop.mutex);
    if (loop.tasks.empty()) return nullptr;
    Task* task = loop.tasks.front();
    loop.tasks.pop_front();
    return task;
}

void finish(Loop& loop, Task* task) {
    MutexLock guard(loop.mutex);
    task->finished = true;
    // Callers share one condition variable, so all are woken and each checks its own task.
    loop.task_finished.notify_all();
}

int run_tasks(sd_event_source*, int fd, uint32_t, void* userdata) {
    Loop& loop = *static_cast<Loop*>(userdata);
    uint64_t count;
    // Resets the eventfd's counter. Several writes may arrive as one wake-up, so the loop below
    // empties the whole queue.
    [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
    while (Task* task = next_task(loop)) (*task->start)(loop.event, [&loop, task] { finish(loop, task); });
    return 0;
}

// The thread never ends: connections come and go, the loop stays.
bool start_thread(Loop& loop) VOK_REQUIRES(loop.mutex) {
    if (loop.event) return true;
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) return false;
    sd_event* event = nullptr;
    // Without a source pointer the event loop owns the source, and sd_event_unref frees both.
    if (sd_event_new(&event) < 0 || sd_event_add_io(event, nullptr, wake_fd, EPOLLIN, run_tasks, &loop) < 0) {
        sd_event_unref(event);
        close(wake_fd);
        return false;
    }
    // Set before the thread starts, since its tasks read the event without the mutex; undone below
    // if no thread starts.
    loop.event = event;
    loop.wake_fd = wake_fd;
    if (start_detached_thread([](void* loop_event) { sd_event_loop(static_cast<sd_event*>(loop_event)); }, event) >= 0)
        return true;
    loop.event = nullptr;
    loop.wake_fd = -1;
    sd_event_unref(event);
    close(wake_fd);
    return false;
}

}  // namespace

// Not to be called on the bus thread, which would wait for a task that only it can run.
bool run(const std::function<void(sd_event*, const finisher&)>& start) {
    Loop& loop = Loop::instance();
    Task queued{&start};
    MutexLock guard(loop.mutex);
    if (!start_thread(loop)) return false;
    // The bus thread cannot take the task until the wait below releases the mutex.
    loop.tasks.push_back(&queued);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(loop.wake_fd, &one, sizeof one);
    while (!queued.finished) guard.wait(loop.task_finished);
    return true;
}

// For tasks that are done when they return.
bool run_now(const std::function<void(sd_event*)>& task) {
    return run([&task](sd_event* event, const finisher& finish) {
        task(event);
        finish();
    });
}

bool started() {
    Loop& loop = Loop::instance();
    MutexLock guard(loop.mutex);
    return loop.event != nullptr;
}

}  // namespace platform::bus
