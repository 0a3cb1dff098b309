// Windows and their messages on Windows' own: a class registered with the
// system for every class of ours, one hidden popup window per window, and the
// thread's own message queue. The system calls `route_message` for every
// message of our windows; it hands the message to the class's procedure.
#include "platform/window/message_queue.h"

#include <windows.h>
#include <wtsapi32.h>

#include <map>
#include <string>
#include <unordered_map>

#include "platform/sync/mutex.h"
#include "platform/sync/never_destroyed.h"

namespace platform {
namespace {

struct Registry {
    Mutex mutex;
    std::map<std::pair<const void*, std::string>, WindowProcedure> classes VOK_GUARDED_BY(mutex);
    std::unordered_map<HWND, WindowProcedure> windows VOK_GUARDED_BY(mutex);

    static Registry& instance() {
        static NeverDestroyed<Registry> registry;
        return *registry;
    }

    WindowProcedure procedure_of(HWND window) {
        MutexLock guard(mutex);
        auto it = windows.find(window);
        return it == windows.end() ? nullptr : it->second;
    }
};

// The procedure of the window this thread is creating: its creation messages
// arrive before CreateWindowExA returns the handle they are recorded under.
thread_local WindowProcedure procedure_being_created = nullptr;

LRESULT CALLBACK route_message(HWND window, UINT id, WPARAM wparam, LPARAM lparam) {
    WindowProcedure procedure = Registry::instance().procedure_of(window);
    if (!procedure && procedure_being_created) {
        procedure = procedure_being_created;
        Registry& registry = Registry::instance();
        MutexLock guard(registry.mutex);
        registry.windows.emplace(window, procedure);
    }
    if (!procedure) return DefWindowProcA(window, id, wparam, lparam);
    return procedure(reinterpret_cast<WindowHandle>(window), id, static_cast<uint32_t>(wparam),
                     static_cast<int32_t>(lparam));
}

HWND our_window(WindowHandle window) {
    const HWND handle = reinterpret_cast<HWND>(window);
    return window && Registry::instance().procedure_of(handle) && IsWindow(handle) ? handle : nullptr;
}

}  // namespace

bool window_class_register(const void* module, const char* name, WindowProcedure procedure) {
    if (!name || !procedure) return false;
    Registry& registry = Registry::instance();
    {
        MutexLock guard(registry.mutex);
        if (!registry.classes.emplace(std::make_pair(module, std::string(name)), procedure).second) return false;
    }
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = route_message;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = name;
    RegisterClassExA(&window_class);
    return true;
}

// Never shown: a popup window with no size, titled with its class name.
WindowHandle window_create(const void* module, const char* class_name) {
    if (!class_name) return 0;
    {
        Registry& registry = Registry::instance();
        MutexLock guard(registry.mutex);
        auto it = registry.classes.find(std::make_pair(module, std::string(class_name)));
        if (it == registry.classes.end()) return 0;
        procedure_being_created = it->second;
    }
    const HWND window = CreateWindowExA(0, class_name, class_name, WS_POPUP, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                                        nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    procedure_being_created = nullptr;
    return reinterpret_cast<WindowHandle>(window);
}

bool window_exists(WindowHandle window) { return our_window(window) != nullptr; }

bool window_post(WindowHandle window, uint32_t id, uint32_t wparam, int32_t lparam) {
    const HWND handle = our_window(window);
    return handle && PostMessageA(handle, id, wparam, lparam);
}

ThreadQueue this_thread_queue() { return reinterpret_cast<ThreadQueue>(static_cast<uintptr_t>(GetCurrentThreadId())); }

void thread_post(ThreadQueue queue, uint32_t id, uint32_t wparam, int32_t lparam) {
    PostThreadMessageA(static_cast<DWORD>(reinterpret_cast<uintptr_t>(queue)), id, wparam, lparam);
}

// The message message_get last handed out, dispatched as the system gave it
// (its parameters whole) when that is the one message_dispatch gets.
thread_local MSG last_fetched{};

bool message_get(Message& out) {
    MSG& msg = last_fetched;
    if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
        out = Message{0, message_quit, 0, 0};
        return false;
    }
    TranslateMessage(&msg);
    out = Message{reinterpret_cast<WindowHandle>(msg.hwnd), msg.message, static_cast<uint32_t>(msg.wParam),
                  static_cast<int32_t>(msg.lParam)};
    return true;
}

// Any window of the calling thread: ours, and those the system gives it (the
// input method's).
void message_dispatch(const Message& msg) {
    const HWND window = reinterpret_cast<HWND>(msg.window);
    if (!window || !IsWindow(window) || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) return;
    const bool fetched = last_fetched.hwnd == window && last_fetched.message == msg.id &&
                         static_cast<uint32_t>(last_fetched.wParam) == msg.wparam;
    const MSG native = fetched ? last_fetched : MSG{window, msg.id, msg.wparam, msg.lparam, 0, {0, 0}};
    DispatchMessageA(&native);
}

void window_to_foreground(WindowHandle window) {
    if (const HWND handle = our_window(window)) SetForegroundWindow(handle);
}

void window_watch_sessions(WindowHandle window) {
    WTSRegisterSessionNotification(reinterpret_cast<HWND>(window), NOTIFY_FOR_THIS_SESSION);
}

}  // namespace platform
