#include "host/lua_gil.h"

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
