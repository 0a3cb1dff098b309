/*
 * Counting semaphores with an upper limit, reached through integer handles. A table maps each
 * handle to a shared semaphore; callers look it up under the table's mutex, then work under the
 * semaphore's own. The two mutexes are never held together, so a blocked waiter does not hold up
 * the table. Deleting a semaphore wakes its waiters, whose waits then fail.
 */
#include "platform/semaphore.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

struct Semaphore {
    std::mutex mutex;
    std::condition_variable available;
    int32_t count;
    const int32_t maximum;
    bool deleted = false;

    Semaphore(int32_t initial, int32_t max) : count(initial), maximum(max) {}
};

// Handles are never reused, so a stale handle can never reach a newer semaphore.
// The table outlives every thread: it is never destroyed.
struct HandleTable {
    std::mutex mutex;
    std::unordered_map<intptr_t, std::shared_ptr<Semaphore>> semaphores;
    intptr_t next_handle = 0x5e0000;

    static HandleTable& instance() {
        static HandleTable* table = new HandleTable;
        return *table;
    }

    // Hands out shared ownership, so a semaphore deleted while a thread waits on it lives until
    // that thread has let go.
    std::shared_ptr<Semaphore> find(intptr_t handle) {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = semaphores.find(handle);
        return it == semaphores.end() ? nullptr : it->second;
    }
};

}  // namespace

intptr_t semaphore_create(int32_t initial, int32_t maximum) {
    if (maximum < 1 || initial < 0 || initial > maximum) return -1;
    auto semaphore = std::make_shared<Semaphore>(initial, maximum);
    HandleTable& table = HandleTable::instance();
    std::lock_guard<std::mutex> guard(table.mutex);
    const intptr_t handle = table.next_handle;
    table.next_handle += 4;
    table.semaphores.emplace(handle, std::move(semaphore));
    return handle;
}

bool semaphore_delete(intptr_t handle) {
    HandleTable& table = HandleTable::instance();
    std::shared_ptr<Semaphore> semaphore;
    {
        std::lock_guard<std::mutex> guard(table.mutex);
        auto it = table.semaphores.find(handle);
        if (it == table.semaphores.end()) return false;
        // Taken out of the table first, so new lookups fail, yet kept alive here to be marked and
        // to wake its waiters.
        semaphore = std::move(it->second);
        table.semaphores.erase(it);
    }
    std::lock_guard<std::mutex> guard(semaphore->mutex);
    semaphore->deleted = true;
    semaphore->available.notify_all();
    return true;
}

bool semaphore_wait(intptr_t handle) {
    auto semaphore = HandleTable::instance().find(handle);
    if (!semaphore) return false;
    std::unique_lock<std::mutex> guard(semaphore->mutex);
    semaphore->available.wait(guard, [&] { return semaphore->count > 0 || semaphore->deleted; });
    // Deletion wins even when the count is positive.
    if (semaphore->deleted) return false;
    --semaphore->count;
    return true;
}

bool semaphore_signal(intptr_t handle) {
    auto semaphore = HandleTable::instance().find(handle);
    if (!semaphore) return false;
    std::lock_guard<std::mutex> guard(semaphore->mutex);
    // A full semaphore refuses the signal: created with (1, 1), it accepts one only after a wait
    // has brought the count to 0.
    if (semaphore->deleted || semaphore->count >= semaphore->maximum) return false;
    ++semaphore->count;
    semaphore->available.notify_one();
    return true;
}

}  // namespace platform
