#pragma once
// Thread and semaphore operations shared by script threads and the listening server.
#include <cstdint>

using thrd_handle_t = intptr_t;  // -1 is the failure value
using thrd_entry_t = void (*)(void* argument);

// Starts a detached thread running entry(argument) with the platform's default
// stack (8 MiB on Linux): a 64 KiB stack ends the process with ten nested
// string.gsub callbacks, 256 KiB with fifty, while the default turns even Lua's
// deepest C-call nesting into a Lua error, and a smaller reservation saves no
// resident memory. So create_thread's stack size is accepted and not applied.
thrd_handle_t thrd_create_thread(thrd_entry_t entry, void* argument);
void thrd_sleep(int32_t seconds);

// Semaphore handles are validated: an unknown or deleted handle does nothing,
// and waiting on one returns -1 at once.
thrd_handle_t thrd_create_semaphore(int32_t initial, int32_t maximum);
int thrd_delete_semaphore(thrd_handle_t semaphore);
int thrd_wait_semaphore(thrd_handle_t semaphore);
int thrd_signal_semaphore(thrd_handle_t semaphore);
