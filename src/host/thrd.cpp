/*
 * Forwards thread, sleep and semaphore calls to the platform layer and the standard library,
 * turning the semaphore operations' boolean results into 0 or -1.
 */
#include "host/thrd.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/sync/semaphore.h"
#include "platform/thread/detached_thread.h"

thrd_handle_t thrd_create_thread(thrd_entry_t entry, void* argument) {
    return platform::start_detached_thread(entry, argument);
}

// The product is formed in 64 bits because 3000000 seconds already exceeds a 32-bit millisecond
// count; 5000000 seconds is cut to 4294967294 ms. The calling thread blocks, so thread_sleep
// releases lua_gil around it.
void thrd_sleep(int32_t seconds) {
    // Negative counts sleep 0; the millisecond count is clamped to 32 bits.
    const int64_t milliseconds = std::clamp<int64_t>(int64_t{seconds} * 1000, 0, 0xFFFFFFFE);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

thrd_handle_t thrd_create_semaphore(int32_t initial, int32_t maximum) {
    return platform::semaphore_create(initial, maximum);
}

int thrd_delete_semaphore(thrd_handle_t semaphore) {
    return platform::semaphore_delete(semaphore) ? 0 : -1;
}

int thrd_wait_semaphore(thrd_handle_t semaphore) {
    return platform::semaphore_wait(semaphore) ? 0 : -1;
}

int thrd_signal_semaphore(thrd_handle_t semaphore) {
    return platform::semaphore_signal(semaphore) ? 0 : -1;
}
