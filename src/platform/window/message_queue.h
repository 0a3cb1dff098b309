#pragma once
// Windows and their messages: every thread has a queue of its own, a window
// belongs to the thread that created it, and its procedure runs only there.
#include <cstddef>
#include <cstdint>

namespace platform {

using WindowHandle = intptr_t;  // 0 is no window
using WindowProcedure = int32_t (*)(WindowHandle window, uint32_t message,
                                     uint32_t wparam, int32_t lparam);

struct Message {
    WindowHandle window;  // 0 for a message to the thread itself
    uint32_t id;
    uint32_t wparam;
    int32_t lparam;
};

constexpr uint32_t message_null = 0x0000;
constexpr uint32_t message_create = 0x0001;
constexpr uint32_t message_quit = 0x0012;
constexpr uint32_t message_get_min_max_info = 0x0024;
constexpr uint32_t message_nc_create = 0x0081;  // the non-client area is created
constexpr uint32_t message_nc_calc_size = 0x0083;
constexpr uint32_t message_user = 0x0400;  // the first number free for programs

// A window class: the procedure that windows created under `name` get.
// Refused (false) when the module already has a class of that name.
bool window_class_register(const void* module, const char* name, WindowProcedure procedure);

// Creates a window of a registered class, owned by the calling thread. Its
// creation messages reach the procedure synchronously, on this thread, before
// this returns; the procedure's answers to them are not consulted.
// 0 when the module has no such class.
WindowHandle window_create(const void* module, const char* class_name);

bool window_exists(WindowHandle window);

// Brings the window to the front of the desktop, where windows can be shown.
void window_to_foreground(WindowHandle window);

// Asks for the session-change message (0x2B1) whenever a user logs on or off,
// where the desktop sends one.
void window_watch_sessions(WindowHandle window);

// The most messages a thread's queue holds, as on the original platform: a
// flood of clicks while the script is not in its message loop costs bounded
// memory. Posts beyond it are refused; the quit message always gets in.
constexpr size_t max_queued_messages = 10000;

// Appends a message to the queue of the window's owner; false for an unknown
// window or a full queue.
bool window_post(WindowHandle window, uint32_t id, uint32_t wparam, int32_t lparam);

// A message addressed to the calling thread itself rather than to a window.
using ThreadQueue = void*;
ThreadQueue this_thread_queue();
void thread_post(ThreadQueue queue, uint32_t id, uint32_t wparam, int32_t lparam);

// Waits for the calling thread's next message; false when it is the quit message.
bool message_get(Message& out);

// Runs the procedure of the message's window when the calling thread owns it.
void message_dispatch(const Message& msg);

}  // namespace platform
