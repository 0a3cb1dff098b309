/*
 * Lets a process act as a systemd service that reports its state by datagram.
 * service_dispatcher_run starts the service's main function on its own thread and keeps the
 * calling thread to deliver controls. The other entry points change the shared Dispatcher under
 * its mutex and wake that loop. It returns once the stopped state has been reported.
 */
#include "platform/service_dispatcher.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
namespace {

struct Dispatcher {
    std::mutex mutex;
    std::condition_variable wakeup;
    bool running = false;
    bool stopped = false;
    service_control_handler handler = nullptr;
    std::deque<uint32_t> controls;
};

// Allocated once and never freed, so the detached service thread can still use it while the
// process exits.
Dispatcher& dispatcher() {
    static auto* instance = new Dispatcher;
    return *instance;
}

// Sends one datagram to systemd's notification socket ('@' starts an abstract name).
void notify(const char* message) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path, length);
    // The first byte becomes zero, which marks an abstract name, while the length stays the same.
    if (path[0] == '@') address.sun_path[0] = '\0';
    const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sender < 0) return;
    sendto(sender, message, std::strlen(message), MSG_NOSIGNAL,
           reinterpret_cast<sockaddr*>(&address), offsetof(sockaddr_un, sun_path) + length);
    close(sender);
}

void start_service_main(const char* name, service_main_function service_main) {
    // The thread owns a copy of the name; mutable lets argv point into it as writable text.
    std::thread([service_main, argument = std::string(name)]() mutable {
        char* argv[] = {&argument[0], nullptr};
        service_main(1, argv);
    }).detach();
}

}  // namespace

int service_dispatcher_run(const char* name, service_main_function service_main) {
    const char* socket_path = std::getenv("NOTIFY_SOCKET");
    if (!socket_path || !*socket_path) return 0;
    Dispatcher& d = dispatcher();
    std::unique_lock<std::mutex> guard(d.mutex);
    if (d.running) return 0;
    // Must come before the service starts: its main function may register a handler at once, and
    // that is refused unless a dispatcher runs.
    d.running = true;
    d.stopped = false;
    guard.unlock();
    start_service_main(name ? name : "", service_main);
    guard.lock();
    for (;;) {
        // Controls stay queued until a handler exists, while a stop ends the wait even without
        // one.
        d.wakeup.wait(guard, [&] { return d.stopped || (!d.controls.empty() && d.handler); });
        if (d.stopped) break;
        const uint32_t control = d.controls.front();
        d.controls.pop_front();
        const service_control_handler handler = d.handler;
        // Unlocked during the call, since a handler that reports the stopped state locks this same
        // mutex and would otherwise deadlock.
        guard.unlock();
        handler(control);
        guard.lock();
    }
    d.running = false;
    // Controls left over from this run must not reach the next one.
    d.controls.clear();
    return 1;
}

void* service_register_control_handler(const char*, service_control_handler handler) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> guard(d.mutex);
    if (!d.running) return nullptr;
    d.handler = handler;
    d.wakeup.notify_all();
    return &d;
}

void service_report_status(void* status_handle, uint32_t state) {
    // Accepts only the pointer that registration returned, so reports with a null handle do
    // nothing.
    if (status_handle != &dispatcher()) return;
    if (state == service_state_running) notify("READY=1");
    if (state == service_state_stop_pending) notify("STOPPING=1");
    // The stopped state sends no datagram; it only ends the loop.
    if (state != service_state_stopped) return;
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> guard(d.mutex);
    d.stopped = true;
    d.wakeup.notify_all();
}

bool service_post_control(uint32_t control) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> guard(d.mutex);
    if (!d.running) return false;
    d.controls.push_back(control);
    d.wakeup.notify_all();
    return true;
}

}  // namespace platform
