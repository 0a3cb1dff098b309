#include "platform/sync/semaphore.h"

#include <atomic>

#include "platform/sync/portable/address_wait.h"
#include "platform/sync/portable/handle_table.h"
#include "platform/sync/never_destroyed.h"

namespace platform {
namespace {

// The count is the word waiters sleep on, so a signal wakes a sleeper with one
// call and a wait that finds a count takes it with one compare-and-swap; no
// mutex is shared between the signalling and the waiting thread.
struct Semaphore {
    static constexpr int deleted = -1;

    std::atomic<int> count;
    std::atomic<int> sleepers{0};
    const int32_t maximum;

    Semaphore(int32_t initial, int32_t max) : count(initial), maximum(max) {}

    // Takes one from the count; false once the semaphore is deleted.
    bool take() {
        for (;;) {
            int seen = count.load();
            while (seen > 0)
                if (count.compare_exchange_weak(seen, seen - 1)) return true;
            if (seen == deleted) return false;
            ++sleepers;
            address_wait(count, 0);
            --sleepers;
        }
    }

    bool give() {
        int seen = count.load();
        do {
            if (seen == deleted || seen >= maximum) return false;
        } while (!count.compare_exchange_weak(seen, seen + 1));
        if (sleepers.load() > 0) address_wake_one(count);
        return true;
    }

    // Changing the word first keeps a waiter about to sleep from sleeping.
    void end() {
        count.store(deleted);
        address_wake_all(count);
    }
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
    semaphore->end();
    return true;
}

bool semaphore_wait(intptr_t handle) {
    auto semaphore = semaphores().find(handle);
    return semaphore && semaphore->take();
}

bool semaphore_signal(intptr_t handle) {
    auto semaphore = semaphores().find(handle);
    return semaphore && semaphore->give();
}

}  // namespace platform
