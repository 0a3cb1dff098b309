#pragma once
// Handles given to scripts for objects of one kind. A handle is a number that
// is never reused, so a stale or forged handle finds nothing rather than some
// other object. Objects are shared: one found here stays alive while in use,
// even if its handle is removed meanwhile.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {

template <class Object>
class HandleTable {
public:
    // `first` and a step of 4 keep the kinds of handles apart and never null.
    explicit HandleTable(intptr_t first) : next_(first) {}

    intptr_t add(std::shared_ptr<Object> object) {
        std::lock_guard<std::mutex> guard(mutex_);
        const intptr_t handle = next_;
        next_ += 4;
        objects_.emplace(handle, std::move(object));
        return handle;
    }

    std::shared_ptr<Object> find(intptr_t handle) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }

    // The removed object, or null when the handle was not in the table.
    std::shared_ptr<Object> remove(intptr_t handle) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<Object> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    std::mutex mutex_;
    std::unordered_map<intptr_t, std::shared_ptr<Object>> objects_;
    intptr_t next_;
};

}  // namespace platform
