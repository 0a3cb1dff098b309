#include "platform/desktop/linux/dbus/session_bus.h"

#include <sys/epoll.h>

#include "platform/sync/never_destroyed.h"
#include "platform/thread/detached_thread.h"
#include "platform/thread/owner_thread.h"

namespace platform::bus {
namespace {

// Lives until the process ends: callers and the bus thread share it.
struct Loop {
    OwnerThread owner;
    // Set before the bus thread starts; from then on only read, by the bus thread.
    sd_event* event = nullptr;

    static Loop& instance() {
        static NeverDestroyed<Loop> loop;
        return *loop;
    }
};

int run_waiting(sd_event_source*, int, uint32_t, void* owner) {
    static_cast<OwnerThread*>(owner)->run_waiting();
    return 0;
}

// The thread never ends: connections come and go, the loop stays.
bool start_thread(Loop& loop, int wake_descriptor) {
    sd_event* event = nullptr;
    if (sd_event_new(&event) < 0 || sd_event_add_io(event, nullptr, wake_descriptor, EPOLLIN, run_waiting, &loop.owner) < 0) {
        sd_event_unref(event);
        return false;
    }
    loop.event = event;
    if (start_detached_thread([](void* loop_event) { sd_event_loop(static_cast<sd_event*>(loop_event)); }, event) >= 0)
        return true;
    loop.event = nullptr;
    sd_event_unref(event);
    return false;
}

}  // namespace

bool run(const std::function<void(sd_event*, const Finisher&)>& start) {
    Loop& loop = Loop::instance();
    return loop.owner.run(
        [&loop, &start](const OwnerThread::Finish& finish) { start(loop.event, [finish] { finish(true); }); },
        [&loop](int wake_descriptor) { return start_thread(loop, wake_descriptor); });
}

bool run_now(const std::function<void(sd_event*)>& task) {
    return run([&task](sd_event* event, const Finisher& finish) {
        task(event);
        finish();
    });
}

bool started() { return Loop::instance().owner.serving(); }

}  // namespace platform::bus
