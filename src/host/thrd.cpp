#include "host/thrd.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/semaphore.h"

namespace {

struct ThreadStart {
    thrd_entry_t entry;
    void* argument;
};

void* run_thread(void* start_block) {
    const ThreadStart start = *static_cast<ThreadStart*>(start_block);
    delete static_cast<ThreadStart*>(start_block);
    start.entry(start.argument);
    return nullptr;
}

}  // namespace

thrd_handle_t thrd_create_thread(thrd_handle_t* handle_out, thrd_entry_t entry,
                                 void* argument, int32_t /*stack_size*/) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* start = new ThreadStart{entry, argument};
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, run_thread, start);
    pthread_attr_destroy(&attributes);
    thrd_handle_t handle = static_cast<thrd_handle_t>(thread);
    if (error != 0) {
        delete start;
        handle = -1;
    }
    if (handle_out) *handle_out = handle;
    return handle;
}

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
