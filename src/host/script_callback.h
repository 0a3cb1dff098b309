#pragma once
// How a thread that is not running script code enters the script: take lua_gil,
// run a global function on a fresh coroutine of the main state anchored in the
// registry under `key`, print `error_prefix` and the error text in quotes on
// failure (OnConnect lua error : 'text'), drop the anchor and release the lock.
// Nothing happens once the script's main chunk has returned.

#include <cstdint>

struct lua_State;

// Pushes the callback's arguments onto the coroutine and returns their count.
using PushCallbackArgs = int (*)(lua_State* coroutine, const void* context);

void script_callback(const void* key, const char* function_name,
                     PushCallbackArgs push_args, const void* context,
                     const char* error_prefix);

// The script thread's variant: runs the value anchored in the registry under
// `thread_key` with no arguments, reporting failure as "lua_thread error".
// The semaphore `queued` is signalled once the thread stands in line for lua_gil.
void script_thread_callback(void* thread_key, intptr_t queued);
