/*
 * Runs a service under systemd's notify protocol. The calling thread starts the service's main
 * function on a detached thread, then stays in a loop that hands queued controls to the registered
 * handler. Registration, posted controls and status reports come from other threads or from the
 * handler itself and meet in one shared Dispatcher under its mutex. Reporting the stopped state
 * ends the loop.
 */
#include "platform/service/service_dispatcher.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "platform/sync/mutex.h"
#include "platform/sync/never_destroyed.h"
#include "platform/thread/detached_thread.h"

namespace platform {
namespace {

struct Dispatcher {
    Mutex mutex;
    std::condition_variable wakeup;
    bool running VOK_GUARDED_BY(mutex) = false;
    bool stopped VOK_GUARDED_BY(mutex) = false;
    ServiceControlHandler handler VOK_GUARDED_BY(mutex) = nullptr;
    std::deque<uint32_t> controls VOK_GUARDED_BY(mutex);
};

Dispatcher& dispatcher() {
    static NeverDestroyed<Dispatcher> instance;
    return *instance;
}

// Sends one datagram to systemd's notification socket ('@' starts an abstract name).
void notify(const char* message) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    // The address is zeroed, so a shorter path stays null-terminated.
    if (length >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path, length);
    if (path[0] == '@') address.sun_path[0] = '\0';
    const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sender < 0) return;
    // The address length covers just the bytes in use, since trailing zeros would count as part of
    // an abstract name.
    sendto(sender, message, std::strlen(message), MSG_NOSIGNAL,
           reinterpret_cast<sockaddr*>(&address), offsetof(sockaddr_un, sun_path) + length);
    close(sender);
}

// Carries the arguments to the new thread, with a copy of the name so the caller's text need not
// outlive the call.
struct ServiceMainStart {
    ServiceMainFunction service_main;
    std::string name;
};

void run_service_main(void* start_block) {
    std::unique_ptr<ServiceMainStart> start(static_cast<ServiceMainStart*>(start_block));
    char* argv[] = {&start->name[0], nullptr};
    start->service_main(1, argv);
}

void start_service_main(const char* name, ServiceMainFunction service_main) {
    auto* start = new ServiceMainStart{service_main, name};
    // A started thread owns the block and frees it; a negative result means no thread took it.
    if (start_detached_thread(run_service_main, start) < 0) delete start;
}

}  // namespace

int service_dispatcher_run(const char* name, ServiceMainFunction service_main) {
    const char* socket_path = std::getenv("NOTIFY_SOCKET");
    if (!socket_path || !*socket_path) return 0;
    Dispatcher& d = dispatcher();
    MutexLock guard(d.mutex);
    if (d.running) return 0;
    // Set before the service starts, because registering a handler or posting a control fails
    // while no dispatcher runs.
    d.running = true;
    d.stopped = false;
    guard.unlock();
    start_service_main(name ? name : "", service_main);
    guard.lock();
    for (;;) {
        while (!d.stopped && (d.controls.empty() || !d.handler)) guard.wait(d.wakeup);
        // Stopping takes precedence over controls still queued, which are dropped below.
        if (d.stopped) break;
        const uint32_t control = d.controls.front();
        d.controls.pop_front();
        const ServiceControlHandler handler = d.handler;
        // The handler runs unlocked, as it may report a status or post a control, and both take
        // this mutex.
        guard.unlock();
        handler(control);
        guard.lock();
    }
    d.running = false;
    d.controls.clear();
    return 1;
}

void* service_register_control_handler(const char*, ServiceControlHandler handler) {
    Dispatcher& d = dispatcher();
    MutexLock guard(d.mutex);
    if (!d.running) return nullptr;
    d.handler = handler;
    d.wakeup.notify_all();
    return &d;
}

void service_report_status(void* status_handle, uint32_t state) {
    // The handle is the dispatcher's own address, so the null of a failed registration is ignored
    // here.
    if (status_handle != &dispatcher()) return;
    if (state == service_state_running) notify("READY=1");
    if (state == service_state_stop_pending) notify("STOPPING=1");
    if (state != service_state_stopped) return;
    Dispatcher& d = dispatcher();
    MutexLock guard(d.mutex);
    d.stopped = true;
    d.wakeup.notify_all();
}

bool service_post_control(uint32_t control) {
    Dispatcher& d = dispatcher();
    MutexLock guard(d.mutex);
    if (!d.running) return false;
    // Controls posted before a handler is registered wait in the queue until there is one.
    d.controls.push_back(control);
    d.wakeup.notify_all();
    return true;
}

}  // namespace platform
