#include "host/lua_gil.h"

#include <cstdio>
#include <cstdlib>

#include "host/thrd.h"
#include "platform/sync/handoff_lock.h"
#include "platform/sync/never_destroyed.h"
#include "platform/sync/thread_annotations.h"

lua_State* lua_main_state = nullptr;

namespace {
// Never destroyed: threads may still wait for it while the process exits.
platform::HandoffLock& gil() {
    static platform::NeverDestroyed<platform::HandoffLock> lock;
    return *lock;
}
}  // namespace

// The lock is taken in one function and let go in another (Lua calls the
// functions in between through pointers), which the analysis cannot follow.
void lua_gil_enter() VOK_NO_THREAD_SAFETY_ANALYSIS { gil().lock(); }

void lua_gil_leave() VOK_NO_THREAD_SAFETY_ANALYSIS { gil().unlock(); }

void lua_gil_yield() VOK_NO_THREAD_SAFETY_ANALYSIS { gil().yield(); }

void lua_gil_enter_announced(intptr_t queued) VOK_NO_THREAD_SAFETY_ANALYSIS {
    gil().lock([](void* semaphore) { thrd_signal_semaphore(reinterpret_cast<intptr_t>(semaphore)); },
               reinterpret_cast<void*>(queued));
}

bool lua_gil_owed() { return gil().owes_a_waiter(); }

void lua_gil_assert_held() {
    if (gil().held_by_caller()) return;
    std::fprintf(stderr, "lua_gil is not held by the thread calling into Lua\n");
    std::abort();
}
