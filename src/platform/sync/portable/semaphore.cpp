/*
 * Keeps counting semaphores in one process-wide handle table. Wait, signal and delete first look
 * the handle up in the table, then work under the semaphore's own mutex, so a thread waiting on
 * one semaphore holds up neither the table nor the others. The shared pointer each call holds
 * keeps the semaphore alive for its waiters after delete has taken it out of the table.
 */
#include "platform/sync/semaphore.h"

#include <condition_variable>

#include "platform/sync/portable/handle_table.h"
#include "platform/sync/mutex.h"
#include "platform/sync/never_destroyed.h"

namespace platform {
namespace {

struct Semaphore {
    Mutex mutex;
    std::condition_variable available;
    int32_t count VOK_GUARDED_BY(mutex);
    const int32_t maximum;
    bool deleted VOK_GUARDED_BY(mutex) = false;

    Semaphore(int32_t initial, int32_t max) : count(initial), maximum(max) {}
};

// Never destroyed: threads may still use it while the process exits.
HandleTable<Semaphore>& semaphores() {
    static NeverDestroyed<HandleTable<Semaphore>> table;
    return *table;
}

}  // namespace

intptr_t semaphore_create(int32_t initial, int32_t maximum) {
    if (maximum < 1 || initial < 0 || initial > maximum) return -1;
    return semaphores().add(std::make_shared<Semaphore>(initial, maximum));
}

bool semaphore_delete(intptr_t handle) {
    auto semaphore = semaphores().remove(handle);
    if (!semaphore) return false;
    MutexLock guard(semaphore->mutex);
    // A thread that found the semaphore before its removal may still be about to wait; the flag
    // turns it away.
    semaphore->deleted = true;
    semaphore->available.notify_all();
    return true;
}

bool semaphore_wait(intptr_t handle) {
    auto semaphore = semaphores().find(handle);
    if (!semaphore) return false;
    MutexLock guard(semaphore->mutex);
    while (semaphore->count <= 0 && !semaphore->deleted) guard.wait(semaphore->available);
    // Tested before the count is touched: a deleted semaphore fails the wait even with units left.
    if (semaphore->deleted) return false;
    --semaphore->count;
    return true;
}

bool semaphore_signal(intptr_t handle) {
    auto semaphore = semaphores().find(handle);
    if (!semaphore) return false;
    MutexLock guard(semaphore->mutex);
    if (semaphore->deleted || semaphore->count >= semaphore->maximum) return false;
    ++semaphore->count;
    semaphore->available.notify_one();
    return true;
}

}  // namespace platform
