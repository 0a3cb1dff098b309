#pragma once
// The host's script functions and numbers as data, each list in its
// registration order; app/script_globals.cpp registers them.
#include "host/script_api.h"

extern const luaL_Reg sleep_functions[];        // sleep
extern const luaL_Reg random_functions[];       // random_bytes (an extension)
extern const luaL_Reg process_functions[];      // detach .. raise
extern const NamedNumber script_signal_numbers[];  // SIGINT, SIGTERM, SIGABRT
extern const luaL_Reg semaphore_functions[];    // SemaCreate .. SemaSignal
extern const luaL_Reg thread_functions[];       // schedule_thread, create_thread
