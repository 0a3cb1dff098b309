#include "host/lua_gil.h"

#include "host/thrd.h"
#include "platform/handoff_lock.h"

lua_State* lua_main_state = nullptr;

namespace {
// Never destroyed: threads may still wait for it while the process exits.
HandoffLock& gil() {
    static HandoffLock* lock = new HandoffLock;
    return *lock;
}
}  // namespace

void lua_gil_enter() { gil().lock(); }

void lua_gil_leave() { gil().unlock(); }

void lua_gil_yield() { gil().yield(); }

void lua_gil_enter_announced(intptr_t queued) {
    gil().lock([](void* semaphore) { thrd_signal_semaphore(reinterpret_cast<intptr_t>(semaphore)); },
               reinterpret_cast<void*>(queued));
}
