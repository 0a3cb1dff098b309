#pragma once
// The one interpreter lock: only the thread holding lua_gil runs Lua code.
// It is re-entrant; a thread that finds it free takes it at once, and a thread
// that has waited more than a millisecond gets it from the first release
// after that while it runs (a sleeping one is woken for it).

#include <cstdint>
#include <utility>

struct lua_State;

void lua_gil_enter();
void lua_gil_leave();

// Releases one level of lua_gil and takes it back at once; when that frees the
// lock, every thread already waiting for it runs first.
void lua_gil_yield();

// Takes lua_gil like lua_gil_enter, signalling the semaphore `queued` as soon
// as the caller stands in line for the lock; the holder's next full release
// then lets the caller run before the holder has the lock back.
void lua_gil_enter_announced(intptr_t queued);

// True when letting go of lua_gil now would owe it to a waiting thread (one
// waiting past the bound above, or one that must be handed it): a holder that
// could go on without waiting lets go then all the same.
bool lua_gil_owed();

// Stops the program with a message unless the calling thread holds lua_gil.
// In the sanitizer builds (VOK_CHECK_LUA_GIL) the argument readers and
// registration helpers (host/script_api.h) call it, so that a call into Lua
// without the lock fails a test instead of corrupting memory.
void lua_gil_assert_held();
#ifdef VOK_CHECK_LUA_GIL
constexpr bool lua_gil_checked = true;
#else
constexpr bool lua_gil_checked = false;
#endif

// Runs `blocking_call` with lua_gil released, so that other threads run Lua
// meanwhile, takes the lock back on every path (also when the call throws)
// and returns the call's result. Like lua_gil_leave it lets go of one level of
// the re-entrant lock.
//
// While released the call must not use the Lua API at all: another thread
// owns the interpreter, and a Lua error is a longjmp that would skip the
// retake. What the call may read:
// - values the caller copied out before the release (numbers, handles, its
//   own buffers);
// - strings and userdata memory of values that stay on the caller's own stack
//   (its arguments, or values it pushed and has not popped). The caller's
//   Lua thread stays reachable (the main state, a callback coroutine anchored
//   in the registry, or a script coroutine held by the stack that resumed
//   it), the collector marks every value on its stack and never moves an
//   object, and no other thread pops values the caller's frame holds; so
//   those objects are not freed while the call runs. Their contents may still
//   be changed by whoever holds the lock, unless the caller's own marks keep
//   other threads off them.
// Not: a string or userdata reached through a table, a global or an upvalue
// and no longer on the caller's stack; another thread may replace that field
// and the collector then frees the object.
template <class F>
auto without_lua_gil(F&& blocking_call) {
    struct Retake {
        ~Retake() { lua_gil_enter(); }
    };
    lua_gil_leave();
    Retake retake;
    return std::forward<F>(blocking_call)();
}

// The main Lua state while the script runs, null before and after.
// Written only by start-up, read only while holding lua_gil.
extern lua_State* lua_main_state;
