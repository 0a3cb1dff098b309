#pragma once
// The one interpreter lock: only the thread holding lua_gil runs Lua code.
// It is re-entrant, and a full release hands it to the longest-waiting thread.

#include <cstdint>

struct lua_State;

void lua_gil_enter();
void lua_gil_leave();

// Releases one level of lua_gil and takes it back at once; when that frees the
// lock, every thread already waiting for it runs first.
void lua_gil_yield();

// Takes lua_gil like lua_gil_enter, signalling the semaphore `queued` as soon
// as the caller stands in line for the lock.
void lua_gil_enter_announced(intptr_t queued);

// The main Lua state while the script runs, null before and after.
// Written only by start-up, read only while holding lua_gil.
extern lua_State* lua_main_state;
