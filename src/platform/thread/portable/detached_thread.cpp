/*
 * Starts detached pthreads. The entry and its argument travel in a heap block that the new thread
 * copies and frees before calling the entry; if no thread starts, the caller frees it. Once the
 * entry returns, the thread releases its TLS state and ends.
 */
#include "platform/thread/detached_thread.h"

#include <pthread.h>

#include "platform/tls/tls_context.h"

namespace platform {
namespace {

struct ThreadStart {
    void (*entry)(void* argument);
    void* argument;
};

void* run_thread(void* start_block) {
    const ThreadStart start = *static_cast<ThreadStart*>(start_block);
    // Freed first, so a long-running entry does not keep the block.
    delete static_cast<ThreadStart*>(start_block);
    start.entry(start.argument);
    tls::release_thread_state();
    return nullptr;
}

}  // namespace

intptr_t start_detached_thread(void (*entry)(void* argument), void* argument) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* start = new ThreadStart{entry, argument};
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, run_thread, start);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete start;
        return -1;
    }
    return static_cast<intptr_t>(thread);
}

}  // namespace platform
