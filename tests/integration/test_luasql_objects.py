"""luasql: the module table, the three object kinds, closing and argument errors."""
import unittest

from database import DatabaseTestCase
from harness import PAUSE_COMMAND, POINTER_PATTERN


class ModuleAndKinds(DatabaseTestCase):
    def test_module_table(self):
        lines = self.lines("""
            print(luasql.mysql == package.loaded.luasql.mysql, luasql == package.loaded.luasql)
            print(luasql._VERSION, luasql._MYSQLVERSION, luasql._NAME)
            print(luasql._DESCRIPTION)
            print(type(luasql._COPYRIGHT))
        """)
        self.assertEqual(lines, ["true\ttrue", "2.0b3\t4.1.10\tLuaSQL",
                                 "LuaSQL is a simple interface from Lua to a DBMS", "string"])

    def test_string_form_metatable_and_closing_twice(self):
        lines = self.lines("""
            local conn, env = DB.connect()
            local cur = conn:execute("SELECT 1")
            for _, object in ipairs({env, conn, cur}) do
              local open = tostring(object)
              print(open:match("^(MySQL %a+) %((.*)%)$"))
              print(getmetatable(object))
              print(object:close(), object:close(), tostring(object))
            end
        """)
        expected = []
        for kind in ("environment", "connection", "cursor"):
            expected.append(lines[len(expected)])
            self.assertRegex(expected[-1], r"^MySQL %s\t%s$" % (kind, POINTER_PATTERN))
            expected += ["LuaSQL: you're not allowed to get this metatable",
                         "true\tfalse\tMySQL %s (closed)" % kind]
        self.assertEqual(lines, expected)

    def test_closed_parents_leave_children_working(self):
        lines = self.lines("""
            local conn, env = DB.connect()
            print(env:close())
            print(conn:execute("SELECT 7"):fetch())
            local cur = conn:execute("SELECT 1 AS a UNION ALL SELECT 2")
            print(conn:close())
            print(cur:fetch(), cur:fetch(), cur:fetch(), cur:getcolnames()[1], cur:close())
        """)
        self.assertEqual(lines, ["true", "7", "true", "1\t2\tnil\ta\ttrue"])


class ArgumentErrors(DatabaseTestCase):
    # Each case: a Lua expression run in pcall, and the text its error must hold.
    # `env`, `conn`, `cur` are open; `cenv`, `cconn`, `ccur` are closed.
    CASES = [
        ("env.close(conn)", "bad argument #1 to 'close' (LuaSQL: environment expected)"),
        ("conn.close(env)", "bad argument #1 to 'close' (LuaSQL: connection expected)"),
        ("cur.close(conn)", "bad argument #1 to 'close' (LuaSQL: cursor expected)"),
        ("env.close(nil)", "(LuaSQL: environment expected)"),
        ("env.connect(conn, 'x')", "bad argument #1 to 'connect' (environment expected)"),
        ("cenv:connect('x')", "calling 'connect' on bad self (environment is closed)"),
        ("cenv:connect()", "bad argument #1 to 'connect' (string expected, got no value)"),
        ("env:connect({})", "bad argument #1 to 'connect' (string expected, got table)"),
        ("env:connect('x', {})", "bad argument #2 to 'connect' (string expected, got table)"),
        ("env:connect('x', nil, true)", "bad argument #3 to 'connect' (string expected, got boolean)"),
        ("env:connect('x', nil, nil, {})", "bad argument #4 to 'connect' (string expected, got table)"),
        ("env:connect('x', nil, nil, nil, 'port')", "bad argument #5 to 'connect' (number expected, got string)"),
        ("conn.execute(env, 'SELECT 1')", "bad argument #1 to 'execute' (connection expected)"),
        ("cconn:execute('SELECT 1')", "calling 'execute' on bad self (connection is closed)"),
        ("conn:execute()", "bad argument #1 to 'execute' (string expected, got no value)"),
        ("conn:execute({})", "bad argument #1 to 'execute' (string expected, got table)"),
        ("conn.commit(cur)", "bad argument #1 to 'commit' (connection expected)"),
        ("cconn:commit()", "(connection is closed)"),
        ("cconn:rollback()", "(connection is closed)"),
        ("cconn:setautocommit(true)", "(connection is closed)"),
        ("cur.fetch(conn)", "bad argument #1 to 'fetch' (cursor expected)"),
        ("ccur:fetch()", "calling 'fetch' on bad self (cursor is closed)"),
        ("ccur:getcolnames()", "(cursor is closed)"),
        ("ccur:getcoltypes()", "(cursor is closed)"),
        ("cur.getcoltypes(env)", "(cursor expected)"),
        ("cur:fetch({}, {})", "bad argument #2 to 'fetch' (string expected, got table)"),
        # the string form is a field of every object and checks what it is given
        ("env.__tostring(5)", "bad argument #1 to '__tostring' (MySQL environment expected)"),
        ("conn.__tostring(env)", "(MySQL connection expected)"),
        ("cur.__tostring(io.stdout)", "(MySQL cursor expected)"),
    ]

    def test_argument_errors(self):
        cases = "\n".join("{%r, function() return %s end}," % (code, code)
                          for code, _ in self.CASES)
        lines = self.lines("""
            local conn, env = DB.connect()
            local cur = conn:execute("SELECT 1")
            local cconn, cenv = DB.connect()
            local ccur = cconn:execute("SELECT 1")
            cenv:close(); cconn:close(); ccur:close()
            for _, case in ipairs({%s}) do
              local ok, message = pcall(case[2])
              print(ok, message)
            end
        """ % cases)
        self.assertEqual(len(lines), len(self.CASES))
        for (code, expected), line in zip(self.CASES, lines):
            with self.subTest(code):
                self.assertTrue(line.startswith("false\t"), line)
                self.assertIn(expected, line)

    def test_a_bad_mode_does_not_cost_a_row(self):
        lines = self.lines("""
            local cur = DB.connect():execute("SELECT 1 UNION ALL SELECT 2")
            print(pcall(cur.fetch, cur, {}, true))
            print(cur:fetch(), cur:fetch())
        """)
        self.assertEqual(len(lines), 2)
        self.assertIn("string expected, got boolean", lines[0])
        self.assertEqual(lines[1], "1\t2")


class Collection(DatabaseTestCase):
    def test_open_cursor_keeps_its_connection_and_collection_closes_it(self):
        # The connection is reachable only through the cursor's reference: a
        # collection must leave it open until the cursor is closed, and then
        # close it, which ends its session on the server.
        lines = self.lines("""
            local watcher = DB.connect()
            local function sessions(id)
              return DB.rows(watcher,
                "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " .. id)
            end
            local cur = DB.connect():execute("SELECT CONNECTION_ID()")
            collectgarbage("collect")
            local id = cur:fetch()
            print(sessions(id))
            cur:close()
            collectgarbage("collect")
            for _ = 1, 50 do
              if sessions(id) == "0" then break end
              os.execute("%s")
            end
            print(sessions(id))
        """ % PAUSE_COMMAND)
        self.assertEqual(lines, ["1", "0"])


if __name__ == "__main__":
    unittest.main()
