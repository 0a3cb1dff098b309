#include "platform/window/message_queue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sync/portable/handle_table.h"
#include "platform/sync/mutex.h"
#include "platform/sync/never_destroyed.h"

namespace platform {
namespace {

struct Queue {
    Mutex mutex;
    std::condition_variable arrived;
    std::deque<Message> messages VOK_GUARDED_BY(mutex);

    // False when the queue is full; the quit message always gets in.
    bool push(const Message& msg) {
        {
            MutexLock guard(mutex);
            if (messages.size() >= max_queued_messages && msg.id != message_quit) return false;
            messages.push_back(msg);
        }
        arrived.notify_one();
        return true;
    }

    Message pop() {
        MutexLock guard(mutex);
        while (messages.empty()) guard.wait(arrived);
        const Message next = messages.front();
        messages.pop_front();
        return next;
    }
};

struct Window {
    WindowProcedure procedure;
    Queue* owner;
};

// Queues, classes and windows live until the process ends: a window can
// outlive its thread, and platform threads may post to it at any time.
struct Registry {
    Mutex mutex;
    // Never read: it keeps every queue reachable after its thread has ended,
    // so that leak checkers see the queues as kept, which they are.
    std::vector<Queue*> queues VOK_GUARDED_BY(mutex);
    std::map<std::pair<const void*, std::string>, WindowProcedure> classes VOK_GUARDED_BY(mutex);
    std::unordered_map<WindowHandle, Window> windows VOK_GUARDED_BY(mutex);

    static Registry& instance() {
        static NeverDestroyed<Registry> registry;
        return *registry;
    }

    bool find(WindowHandle handle, Window& out) {
        MutexLock guard(mutex);
        auto it = windows.find(handle);
        if (it == windows.end()) return false;
        out = it->second;
        return true;
    }
};

Queue* current_queue() {
    thread_local Queue* queue = nullptr;
    if (!queue) {
        queue = new Queue;
        Registry& registry = Registry::instance();
        MutexLock guard(registry.mutex);
        registry.queues.push_back(queue);
    }
    return queue;
}

// What a top-level window receives while it is being created, in order.
const uint32_t creation_messages[] = {
    message_get_min_max_info,
    message_nc_create,
    message_nc_calc_size,
    message_create,
};

}  // namespace

bool window_class_register(const void* module, const char* name, WindowProcedure procedure) {
    if (!name || !procedure) return false;
    Registry& registry = Registry::instance();
    MutexLock guard(registry.mutex);
    return registry.classes.emplace(std::make_pair(module, std::string(name)), procedure).second;
}

WindowHandle window_create(const void* module, const char* class_name) {
    if (!class_name) return 0;
    Queue* owner = current_queue();
    Registry& registry = Registry::instance();
    WindowHandle handle;
    WindowProcedure procedure;
    {
        MutexLock guard(registry.mutex);
        auto it = registry.classes.find(std::make_pair(module, std::string(class_name)));
        if (it == registry.classes.end()) return 0;
        procedure = it->second;
        handle = new_handle();
        registry.windows.emplace(handle, Window{procedure, owner});
    }
    for (uint32_t id : creation_messages) procedure(handle, id, 0, 0);
    return handle;
}

bool window_exists(WindowHandle window) {
    Window found;
    return Registry::instance().find(window, found);
}

// Our windows are never shown, and nothing here reports sessions.
void window_to_foreground(WindowHandle) {}

void window_watch_sessions(WindowHandle) {}

bool window_post(WindowHandle window, uint32_t id, uint32_t wparam, int32_t lparam) {
    Window found;
    if (!Registry::instance().find(window, found)) return false;
    return found.owner->push(Message{window, id, wparam, lparam});
}

ThreadQueue this_thread_queue() { return current_queue(); }

void thread_post(ThreadQueue queue, uint32_t id, uint32_t wparam, int32_t lparam) {
    static_cast<Queue*>(queue)->push(Message{0, id, wparam, lparam});
}

bool message_get(Message& out) {
    out = current_queue()->pop();
    return out.id != message_quit;
}

void message_dispatch(const Message& msg) {
    Window found;
    if (!Registry::instance().find(msg.window, found) || found.owner != current_queue()) return;
    found.procedure(msg.window, msg.id, msg.wparam, msg.lparam);
}

}  // namespace platform
