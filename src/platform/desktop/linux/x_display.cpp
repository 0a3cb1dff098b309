#include "platform/desktop/linux/x_display.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <csetjmp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/process/close_on_exec.h"
#include "platform/sync/mutex.h"
#include "platform/sync/never_destroyed.h"
#include "platform/thread/detached_thread.h"

namespace platform::x11 {
namespace {

struct Task {
    const std::function<void(Display*)>* work;
    bool finished = false;
    bool succeeded = false;
};

struct Connection {
    Display* display;
    int wake_fd;
    bool lost = false;                                    // display thread only
    std::unordered_map<Window, event_handler> handlers;  // display thread only
};

// Lives until the process ends: callers and the display thread share it.
struct State {
    Mutex mutex;
    std::condition_variable task_finished;
    Connection* current VOK_GUARDED_BY(mutex) = nullptr;
    std::deque<Task*> tasks VOK_GUARDED_BY(mutex);  // for the current connection
    std::vector<void (*)()> lost_hooks VOK_GUARDED_BY(mutex);

    static State& instance() {
        static NeverDestroyed<State> state;
        return *state;
    }
};

thread_local Connection* served = nullptr;

// A request the display refuses (a window that has just gone, say) is not a
// reason to stop; the caller sees the result it gets.
int ignore_protocol_error(Display*, XErrorEvent*) { return 0; }
int ignore_io_error(Display*) { return 0; }

// Where the display thread goes when Xlib finds the server gone while
// reading events, or null. Xlib's own error path leaves its display lock in
// disorder when it returns to its caller; jumping out leaves it released.
thread_local jmp_buf* io_error_escape = nullptr;

void mark_lost(Display*, void* connection) {
    static_cast<Connection*>(connection)->lost = true;
    if (io_error_escape) longjmp(*io_error_escape, 1);
}

void wake(Connection* c) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(c->wake_fd, &one, sizeof one);
}

Task* next_task() {
    State& s = State::instance();
    MutexLock guard(s.mutex);
    if (s.tasks.empty()) return nullptr;
    Task* task = s.tasks.front();
    s.tasks.pop_front();
    return task;
}

void finish(Task* task, bool succeeded) {
    State& s = State::instance();
    MutexLock guard(s.mutex);
    task->finished = true;
    task->succeeded = succeeded;
    s.task_finished.notify_all();
}

void run_tasks(Connection* c) {
    while (Task* task = next_task()) {
        if (!c->lost) {
            (*task->work)(c->display);
            XSync(c->display, False);
        }
        finish(task, !c->lost);
    }
}

// Only Xlib's frames lie between here and the jump.
bool next_event(Display* display, XEvent& event) {
    jmp_buf escape;
    if (setjmp(escape)) {
        io_error_escape = nullptr;
        return false;
    }
    io_error_escape = &escape;
    const bool pending = XPending(display) > 0;
    if (pending) XNextEvent(display, &event);
    io_error_escape = nullptr;
    return pending;
}

void deliver_events(Connection* c) {
    XEvent event;
    while (!c->lost && next_event(c->display, event)) {
        auto it = c->handlers.find(event.xany.window);
        if (it == c->handlers.end()) continue;
        const event_handler handler = it->second;  // it may unwatch itself
        handler(event);
    }
}

// A server that has gone is noticed here, before Xlib reads to the end of
// the connection and takes its error path; what it sent last is of no use.
void wait_for_activity(Connection* c) {
    pollfd fds[2] = {{ConnectionNumber(c->display), POLLIN | POLLRDHUP, 0}, {c->wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0) return;
    if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) c->lost = true;
    if (fds[1].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] const ssize_t got = read(c->wake_fd, &count, sizeof count);
    }
}

// A lost display is never handed to Xlib again, not even to close it (that
// would write to the dead server); its record stays, reachable, until the end.
void bury(Display* display) {
    static NeverDestroyed<std::vector<Display*>> lost_displays;
    close(ConnectionNumber(display));
    lost_displays->push_back(display);
}

// The hooks run first, while no other connection can exist; then the
// connection is withdrawn and its waiting tasks fail.
void retire(Connection* c) {
    State& s = State::instance();
    std::vector<void (*)()> hooks;
    {
        MutexLock guard(s.mutex);
        hooks = s.lost_hooks;
    }
    for (auto hook : hooks) hook();
    {
        MutexLock guard(s.mutex);
        s.current = nullptr;
        for (Task* task : s.tasks) task->finished = true;
        s.tasks.clear();
        s.task_finished.notify_all();
    }
    bury(c->display);
    close(c->wake_fd);
    delete c;
}

void serve(Connection* c) {
    served = c;
    while (!c->lost) {
        run_tasks(c);
        deliver_events(c);
        if (!c->lost) wait_for_activity(c);
    }
    retire(c);
}

Connection* open_connection() {
    static std::once_flag handlers_set;
    std::call_once(handlers_set, [] {
        XSetErrorHandler(ignore_protocol_error);
        XSetIOErrorHandler(ignore_io_error);
    });
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    set_close_on_exec(ConnectionNumber(display));
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    auto* c = new Connection{display, wake_fd, false, {}};
    XSetIOErrorExitHandler(display, mark_lost, c);
    if (start_detached_thread([](void* connection) { serve(static_cast<Connection*>(connection)); }, c) < 0) {
        delete c;
        close(wake_fd);
        XCloseDisplay(display);
        return nullptr;
    }
    return c;
}

bool run_task(const std::function<void(Display*)>& task, bool may_open) {
    State& s = State::instance();
    Task queued{&task};
    MutexLock guard(s.mutex);
    if (!s.current && !(may_open && (s.current = open_connection()))) return false;
    s.tasks.push_back(&queued);
    wake(s.current);
    while (!queued.finished) guard.wait(s.task_finished);
    return queued.succeeded;
}

}  // namespace

bool run(const std::function<void(Display*)>& task) { return run_task(task, true); }

bool run_if_open(const std::function<void(Display*)>& task) { return run_task(task, false); }

void watch(Window window, event_handler handler) { served->handlers[window] = std::move(handler); }

void unwatch(Window window) { served->handlers.erase(window); }

void on_display_lost(void (*hook)()) {
    State& s = State::instance();
    MutexLock guard(s.mutex);
    for (auto known : s.lost_hooks)
        if (known == hook) return;
    s.lost_hooks.push_back(hook);
}

}  // namespace platform::x11
