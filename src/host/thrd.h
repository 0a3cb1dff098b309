#pragma once
// Thread and semaphore operations shared by script threads and the listening server.
#include <cstdint>

using thrd_handle_t = intptr_t;  // -1 is the failure value
using thrd_entry_t = void (*)(void* argument);

// Starts a detached thread running entry(argument) with the platform's default
// stack; `stack_size` is accepted for callers' sake and not applied.
thrd_handle_t thrd_create_thread(thrd_handle_t* handle_out, thrd_entry_t entry,
                                 void* argument, int32_t stack_size);
void thrd_sleep(int32_t seconds);

// Semaphore handles are validated: an unknown or deleted handle does nothing,
// and waiting on one returns -1 at once.
thrd_handle_t thrd_create_semaphore(int32_t initial, int32_t maximum);
int thrd_delete_semaphore(thrd_handle_t semaphore);
int thrd_wait_semaphore(thrd_handle_t semaphore);
int thrd_signal_semaphore(thrd_handle_t semaphore);
