// Connections: execute, commit, rollback, setautocommit and close.
#include <utility>

#include "host/lua_gil.h"
#include "luasql/sql_kind.h"
#include "luasql/sql_objects.h"

namespace {

// One connection serves one thread at a time: a second thread calling it while
// the first waits on the server gets an argument error instead of racing.
void refuse_if_busy(lua_State* L, const sql_Connection_t* conn) {
    if (conn->busy) luaL_argerror(L, 1, "connection is in use by another thread");
}

sql_Connection_t* check_idle_connection(lua_State* L) {
    sql_Connection_t* conn = sql_check_connection(L);
    refuse_if_busy(L, conn);
    return conn;
}

// Runs a call that waits on the server with lua_gil released: other threads
// may run Lua code meanwhile, and the busy mark keeps them off this connection.
template <class F>
auto wait_on_server(sql_Connection_t* conn, F&& call) {
    conn->busy = 1;
    const auto result = without_lua_gil(std::forward<F>(call));
    conn->busy = 0;
    return result;
}

int conn_execute(lua_State* L) {
    sql_Connection_t* conn = check_idle_connection(L);
    // The whole string, zero bytes included: the server runs exactly what the
    // script wrote, or refuses it.
    size_t length = 0;
    const char* statement = luaL_checklstring(L, 2, &length);
    sql_Cursor_t* cur = sql_new_record<sql_Cursor_t>(L, sql_cursor_kind);
    MYSQL* handle = conn->handle;
    MYSQL_RES* result = nullptr;
    int32_t column_count = 0;
    const bool query_failed = wait_on_server(conn, [&] {
        if (mysql_real_query(handle, statement, length) != 0) return true;
        result = mysql_store_result(handle);
        column_count = static_cast<int32_t>(mysql_field_count(handle));
        return false;
    });
    if (query_failed) return sql_error_result(L, "Error executing query. MySQL: ", mysql_error(handle));
    if (result) return sql_open_cursor(L, cur, 1, result, column_count);
    if (column_count == 0) {
        lua_pushnumber(L, static_cast<lua_Number>(mysql_affected_rows(handle)));
        return 1;
    }
    return sql_error_result(L, "Error retrieving result. MySQL: ", mysql_error(handle));
}

// Commit or rollback; whether the server accepted the request is not reported.
int end_transaction(lua_State* L, decltype(&mysql_commit) request) {
    sql_Connection_t* conn = check_idle_connection(L);
    wait_on_server(conn, [&] { return request(conn->handle); });
    return 0;
}

int conn_commit(lua_State* L) { return end_transaction(L, mysql_commit); }

int conn_rollback(lua_State* L) { return end_transaction(L, mysql_rollback); }

int conn_setautocommit(lua_State* L) {
    sql_Connection_t* conn = check_idle_connection(L);
    const my_bool on = lua_toboolean(L, 2) ? 1 : 0;
    wait_on_server(conn, [&] { return mysql_autocommit(conn->handle, on); });
    return 0;
}

// Says goodbye to the server with lua_gil released, as every wait on it: the
// record is closed and owns nothing before the lock goes, so no other thread
// can reach the handle. Cursors of the connection are not touched: their rows
// are in client memory.
void release_connection(lua_State* L, SqlRecord* record) {
    auto* conn = static_cast<sql_Connection_t*>(record);
    refuse_if_busy(L, conn);
    luaL_unref(L, LUA_REGISTRYINDEX, conn->env_ref);
    MYSQL* handle = std::exchange(conn->handle, nullptr);
    conn->closed = 1;
    without_lua_gil([handle] { mysql_close(handle); });
}

int conn_close(lua_State* L) {
    return sql_close_object(L, sql_connection_kind, "LuaSQL: connection expected",
                            release_connection);
}

// The collector closes a forgotten connection keeping lua_gil: a finalizer
// runs inside whichever allocation set off the collection, in the middle of a
// function that holds the lock and may rely on it (a busy mark just checked),
// so letting go there would let another thread in.
void collect_connection(lua_State* L, SqlRecord* record) {
    auto* conn = static_cast<sql_Connection_t*>(record);
    luaL_unref(L, LUA_REGISTRYINDEX, conn->env_ref);
    mysql_close(conn->handle);
}

int conn_collect(lua_State* L) {
    return sql_close_object(L, sql_connection_kind, "LuaSQL: connection expected",
                            collect_connection);
}

}  // namespace

const luaL_Reg sql_connection_methods[] = {
    {"close", conn_close},
    {"execute", conn_execute},
    {"commit", conn_commit},
    {"rollback", conn_rollback},
    {"setautocommit", conn_setautocommit},
    {"__gc", conn_collect},
    {nullptr, nullptr},
};

// The reference is taken last: should it raise, the open connection already
// owns the handle, and collecting it closes the handle.
int sql_open_connection(lua_State* L, sql_Connection_t* conn, int env_index, MYSQL* handle) {
    conn->handle = handle;
    conn->closed = 0;
    conn->env_ref = sql_reference_parent(L, env_index);
    return 1;
}
