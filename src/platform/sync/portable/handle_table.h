#pragma once
// Handles given to scripts for objects of one kind. A handle is a number that
// is never reused, so a stale or forged handle finds nothing rather than some
// other object. Objects are shared: one found here stays alive while in use,
// even if its handle is removed meanwhile.
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace platform {

// Every handle of every kind (windows included) comes from this one counter,
// so handles of different kinds never coincide, however many are made. They
// are never null and step by 4, as Windows handles do.
inline intptr_t new_handle() {
    static std::atomic<intptr_t> next{0x10010};
    return next.fetch_add(4);
}

template <class Object>
class HandleTable {
public:
    intptr_t add(std::shared_ptr<Object> object) {
        const intptr_t handle = new_handle();
        MutexLock guard(mutex_);
        objects_.emplace(handle, std::move(object));
        return handle;
    }

    std::shared_ptr<Object> find(intptr_t handle) {
        MutexLock guard(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }

    // The removed object, or null when the handle was not in the table.
    std::shared_ptr<Object> remove(intptr_t handle) {
        MutexLock guard(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<Object> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    Mutex mutex_;
    std::unordered_map<intptr_t, std::shared_ptr<Object>> objects_ VOK_GUARDED_BY(mutex_);
};

}  // namespace platform
