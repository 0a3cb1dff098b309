// The binding's pure parts: type texts and opening the module table.
#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include "luasql/luasql.h"
#include "luasql/sql_column_info.h"

namespace {

// The ranges are inclusive and meet without gaps from 0 to 1000, so each code in that span is
// checked exactly once; a new row has to keep the neighbouring bounds joined.
TEST(LuasqlTypes, EveryTypeCodeHasItsName) {
    const struct { int first, last; const char* name; } ranges[] = {
        {0, 5, "number"}, {6, 6, "null"}, {7, 7, "timestamp"}, {8, 9, "number"},
        {10, 10, "date"}, {11, 11, "time"}, {12, 12, "datetime"}, {13, 13, "number"},
        {14, 14, "date"}, {15, 246, "undefined"}, {247, 248, "set"},
        {249, 252, "binary"}, {253, 254, "string"}, {255, 1000, "undefined"},
    };
    for (const auto& range : ranges)
        for (int code = range.first; code <= range.last; ++code)
            EXPECT_STREQ(sql_type_name(code), range.name) << "type code " << code;
}

TEST(LuasqlTypes, WidthIsWrittenAsSigned32Bits) {
    // Widths above 2147483647 wrap: 4294967295 prints as -1 and 0x80000000 as -2147483648, while
    // 65535 stays as it is.
    const struct { int code; unsigned long width; const char* text; } cases[] = {
        {3, 11, "number(11)"},
        {252, 65535, "binary(65535)"},
        {251, 4294967295UL, "binary(-1)"},
        {246, 12, "undefined(12)"},
        {253, 0x80000000UL, "string(-2147483648)"},
    };
    for (const auto& c : cases) {
        char text[sql_type_text_size];
        sql_format_column_type(text, c.code, c.width);
        EXPECT_STREQ(text, c.text);
    }
}

// Gives each test a fresh Lua state. A test calls open_after first, then eval to look at the
// globals that opening left behind in the same state.
class LuasqlOpening : public ::testing::Test {
protected:
    void SetUp() override { L = luaL_newstate(); }
    void TearDown() override { lua_close(L); }

    // Runs Lua code, then opens the binding in protected mode; returns the error or "".
    std::string open_after(const char* setup) {
        luaL_openlibs(L);
        if (luaL_dostring(L, setup) != 0) return lua_tostring(L, -1);
        lua_pushcfunction(L, luasql_open_mysql);
        // The protected call turns an error raised while opening into a return code with the
        // message on top of the stack, which the returned string copies.
        if (lua_pcall(L, 0, 1, 0) != 0) return lua_tostring(L, -1);
        return "";
    }

    std::string eval(const char* expression) {
        // Wrapping in tostring matters for booleans and nil: lua_tostring gives a null pointer for
        // those, and no std::string may be built from one.
        const std::string code = std::string("return tostring(") + expression + ")";
        if (luaL_dostring(L, code.c_str()) != 0) return lua_tostring(L, -1);
        return lua_tostring(L, -1);
    }

    lua_State* L = nullptr;
};

TEST_F(LuasqlOpening, MakesTheGlobalTableAndRecordsItAsLoaded) {
    ASSERT_EQ(open_after(""), "");
    // In Lua, `and` yields its second operand when the first is true, so "function" proves both
    // halves; if the tables differed the text would be "false".
    EXPECT_EQ(eval("package.loaded.luasql == luasql and type(luasql.mysql)"), "function");
    EXPECT_EQ(eval("luasql._NAME .. ' ' .. luasql._VERSION .. ' ' .. luasql._MYSQLVERSION"),
              "LuaSQL 2.0b3 4.1.10");
}

TEST_F(LuasqlOpening, AddsToAnExistingTable) {
    ASSERT_EQ(open_after("luasql = {kept = 1}"), "");
    EXPECT_EQ(eval("luasql.kept"), "1");
    EXPECT_EQ(eval("luasql._VERSION"), "2.0b3");
    EXPECT_EQ(eval("package.loaded.luasql == luasql"), "true");
}

TEST_F(LuasqlOpening, RefusesAGlobalThatIsNoTable) {
    EXPECT_EQ(open_after("luasql = 5"), "name conflict for module 'luasql'");
}

}  // namespace
