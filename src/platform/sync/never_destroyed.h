#pragma once
// An object built on first use and never destroyed, for state that detached
// threads may still use while the process exits. As a function-local static,
// `static NeverDestroyed<T> x;` is built once, thread-safely, and registers no
// destructor to run at exit.
#include <new>
#include <utility>

namespace platform {

template <class T>
class NeverDestroyed {
public:
    template <class... Args>
    explicit NeverDestroyed(Args&&... args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& operator*() { return *get(); }
    T* operator->() { return get(); }
    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
