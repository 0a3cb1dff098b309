#pragma once
// Column descriptions of a cursor: names and type texts.
#include <lua.hpp>

#include "luasql/sql_records.h"

// The type name of a MySQL field type code: "number", "string", "binary", ...
const char* sql_type_name(int type_code);

// Room for the longest type text: 20 characters, an 11-character width, "()".
constexpr int sql_type_text_size = 48;

// The type text of a column: "%.20s(%ld)" of its type name and its defined
// width, the width written as a signed 32-bit number.
void sql_format_column_type(char (&text)[sql_type_text_size], int type_code, unsigned long width);

// Builds the cursor's column-name and column-type tables and keeps them in the
// registry (`names_ref`, `types_ref`).
void sql_load_column_info(lua_State* L, sql_Cursor_t* cur);
