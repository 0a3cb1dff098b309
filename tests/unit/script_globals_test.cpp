// The globals start-up gives the script, in the order the original host set
// them: that order shapes the globals table (pairs(_G)), which scripts see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <lua.hpp>

#include "app/script_globals.h"
#include "host/lua_compat.h"
#include "host/lua_gil.h"

namespace {

using Names = std::vector<std::string>;

// __newindex of the globals table: notes the name, then sets it.
int note_new_global(lua_State* L) {
    static_cast<Names*>(lua_touserdata(L, lua_upvalueindex(1)))->push_back(lua_tostring(L, 2));
    lua_rawset(L, 1);
    return 0;
}

// The names that `registration` makes globals, in the order it sets them.
Names globals_set_by(void (*registration)(lua_State*)) {
    Names names;
    lua_State* L = luaL_newstate();
    lua_newtable(L);
    lua_pushlightuserdata(L, &names);
    lua_pushcclosure(L, note_new_global, 1);
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, LUA_GLOBALSINDEX);
    lua_gil_enter();
    registration(L);
    lua_gil_leave();
    lua_close(L);
    return names;
}

void register_all(lua_State* L) {
    char name[] = "vokserver";
    char* argv[] = {name, nullptr};
    register_script_globals(L, {1, argv, "/opt/vok"});
}

const Names ours = {
    "luasql",
    "TrayIconTip", "TrayIconAdd", "TrayIconRemove", "GetCursorPos", "SetForegroundWindow",
    "CreatePopupMenu", "InsertMenuItem", "PopupMenu", "WinLoop", "ShellExecute",
    "AllocConsole", "FreeConsole", "HasConsole",
    "OpenSCManager", "CreateService", "DeleteService", "CloseServiceHandle", "OpenService",
    "SetServiceStatus", "RegisterServiceCtrlHandler",
    "SERVICE_CONTROL_SHUTDOWN", "SERVICE_CONTROL_STOP", "SERVICE_RUNNING", "SERVICE_STOP_PENDING",
    "SERVICE_STOPPED", "WM_WTSSESSION_CHANGE", "WTS_SESSION_LOGON", "WTS_SESSION_LOGOFF",
    "WIN32", "arg", "EXEDIR",
    "net_Close", "net_Connect", "net_NonBlock", "net_Shutdown", "net_Send", "net_SendTable", "net_Recv",
    "net_Timeout", "net_Server", "net_TLS", "net_PeerName", "sleep", "net_StopRequested", "net_AddressLimit", "net_PeerAddress", "net_ServerFigures",
    "random_bytes",
    "detach", "system", "bsystem", "waitpid", "raise", "SIGINT", "SIGTERM", "SIGABRT",
    "SemaCreate", "SemaDelete", "SemaWait", "SemaSignal", "schedule_thread", "create_thread",
    "VOKversion", "OnPrint",
};

}  // namespace

TEST(ScriptGlobals, AreSetInTheOriginalOrderAfterTheLibraries) {
    Names expected = globals_set_by(open_standard_libraries);
    expected.insert(expected.end(), ours.begin(), ours.end());
    EXPECT_EQ(globals_set_by(register_all), expected);
}

// The fuzzer calls what this list names; a function registered past it would go unfuzzed.
TEST(ScriptGlobals, TheListOfFunctionsIsEveryFunctionRegistered) {
    Names listed;
    for (const luaL_Reg* function : script_global_functions()) listed.push_back(function->name);
    Names registered;
    lua_State* L = luaL_newstate();
    lua_gil_enter();
    register_all(L);
    for (const std::string& name : ours) {
        lua_getglobal(L, name.c_str());
        if (lua_iscfunction(L, -1)) registered.push_back(name);
        lua_pop(L, 1);
    }
    lua_gil_leave();
    lua_close(L);
    EXPECT_EQ(listed, registered);
}
