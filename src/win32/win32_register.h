#pragma once
// Makes every script function and number of the Windows integration known to the script.

struct lua_State;

// The program's own module, recorded by win32_register.
extern void* module_instance;

int win32_register(lua_State* L);
