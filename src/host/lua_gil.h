#pragma once
// The one interpreter lock: only the thread holding lua_gil runs Lua code.
// It is re-entrant; a thread that finds it free takes it at once, and a thread
// that has waited more than a millisecond gets it on the next release.

#include <cstdint>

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

// The main Lua state while the script runs, null before and after.
// Written only by start-up, read only while holding lua_gil.
extern lua_State* lua_main_state;
