#include "platform/desktop/linux/x11/x_display.h"

#include <poll.h>
#include <unistd.h>

#include <csetjmp>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/process/close_on_exec.h"
#include "platform/sync/mutex.h"
#include "platform/sync/never_destroyed.h"
#include "platform/thread/detached_thread.h"
#include "platform/thread/owner_thread.h"

namespace platform::x11 {
namespace {

struct Connection {
    Display* display;
    int wake_descriptor;
    bool lost = false;                                    // display thread only
    std::unordered_map<Window, EventHandler> handlers;  // display thread only
};

// Lives until the process ends: callers and the display thread share it.
struct State {
    OwnerThread owner;  // serves the display open now, if any
    Mutex mutex;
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
        const EventHandler handler = it->second;  // it may unwatch itself
        handler(event);
    }
}

// A server that has gone is noticed here, before Xlib reads to the end of
// the connection and takes its error path; what it sent last is of no use.
void wait_for_activity(Connection* c) {
    pollfd fds[2] = {{ConnectionNumber(c->display), POLLIN | POLLRDHUP, 0}, {c->wake_descriptor, POLLIN, 0}};
    if (poll(fds, 2, -1) > 0 && (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR))) c->lost = true;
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
    s.owner.stop_serving();
    bury(c->display);
    delete c;
}

void serve(Connection* c) {
    served = c;
    while (!c->lost) {
        State::instance().owner.run_waiting();
        deliver_events(c);
        if (!c->lost) wait_for_activity(c);
    }
    retire(c);
}

// On the display thread: runs the task unless the display is lost, and says
// whether the display was still there when it was done.
void run_on_display(const std::function<void(Display*)>& task, const OwnerThread::Finish& finish) {
    Connection* c = served;
    if (!c->lost) {
        task(c->display);
        XSync(c->display, False);
    }
    finish(!c->lost);
}

bool open_connection(int wake_descriptor) {
    static std::once_flag handlers_set;
    std::call_once(handlers_set, [] {
        XSetErrorHandler(ignore_protocol_error);
        XSetIOErrorHandler(ignore_io_error);
    });
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    set_close_on_exec(ConnectionNumber(display));
    auto* c = new Connection{display, wake_descriptor, false, {}};
    XSetIOErrorExitHandler(display, mark_lost, c);
    if (start_detached_thread([](void* connection) { serve(static_cast<Connection*>(connection)); }, c) >= 0)
        return true;
    delete c;
    XCloseDisplay(display);
    return false;
}

bool run_task(const std::function<void(Display*)>& task, bool may_open) {
    const OwnerThread::Job job = [&task](const OwnerThread::Finish& finish) { run_on_display(task, finish); };
    return State::instance().owner.run(job, may_open ? open_connection : OwnerThread::Start());
}

}  // namespace

bool run(const std::function<void(Display*)>& task) { return run_task(task, true); }

bool run_if_open(const std::function<void(Display*)>& task) { return run_task(task, false); }

void watch(Window window, EventHandler handler) { served->handlers[window] = std::move(handler); }

void unwatch(Window window) { served->handlers.erase(window); }

void on_display_lost(void (*hook)()) {
    State& s = State::instance();
    MutexLock guard(s.mutex);
    for (auto known : s.lost_hooks)
        if (known == hook) return;
    s.lost_hooks.push_back(hook);
}

}  // namespace platform::x11
