#pragma once
// The host's own registration steps, called by start-up in its fixed order.

struct lua_State;

void register_sleep(lua_State* L);
void register_process_functions(lua_State* L);    // detach .. raise, SIGINT, SIGTERM, SIGABRT
void register_semaphore_functions(lua_State* L);   // SemaCreate .. SemaSignal
void register_thread_functions(lua_State* L);      // schedule_thread, create_thread
