#pragma once
// Threads nobody joins: each runs its entry function once and ends.
#include <cstdint>

namespace platform {

// Starts entry(argument) on a new detached thread with the platform's default
// stack. Returns the thread's number, or -1 when no thread could start.
intptr_t start_detached_thread(void (*entry)(void* argument), void* argument);

}  // namespace platform
