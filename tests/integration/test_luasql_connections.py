"""luasql: connecting, transactions, and which calls let other script threads run."""
import socket
import threading
import time
import unittest

from database import DatabaseTestCase
from harness import linux_only

CONNECT_ERROR = "LuaSQL: Error connecting to database. MySQL: "


class Connecting(DatabaseTestCase):
    # Each case: the arguments after the database name, as Lua, with `D` = DB;
    # and None for a connection, else the start of the error message.
    CASES = [
        ("D.user, D.password, D.host, D.port", None),
        ("D.user, D.password, D.host, D.port + 0.9", None),
        ("D.user, D.password, D.host, tostring(D.port)", None),
        ("D.user, 'wrong', D.host, D.port",
         CONNECT_ERROR + "Access denied for user 'voktest'@'127.0.0.1' (using password: YES)"),
        ("D.user, D.password, D.host, 1",
         CONNECT_ERROR + "Can't connect to server on '127.0.0.1' ("),
    ]

    def test_connect_cases(self):
        cases = "\n".join("{%s}," % args for args, _ in self.CASES)
        lines = self.lines("""
            local D, env = DB, luasql.mysql()
            for _, args in ipairs({%s}) do
              local conn, message = env:connect(D.name, args[1], args[2], args[3], args[4])
              print(conn and tostring(conn):match("^MySQL connection") or message)
              if conn then print(DB.rows(conn, "SELECT DATABASE()")) end
            end
        """ % cases)
        expected = []
        for _, message in self.CASES:
            expected += ["MySQL connection", self.settings["VOK_DB_NAME"]] if message is None else [message]
        self.assertEqual(len(lines), len(expected), lines)
        for line, start in zip(lines, expected):
            self.assertTrue(line.startswith(start), (line, start))

    # Each case: the options table given after the port, as Lua, and the end
    # of the argument error it raises (None: it connects).
    OPTIONS = [
        ("nil", None),
        ("{}", None),
        ("{read_timeout = 5, write_timeout = 0.5}", None),
        ("5", "(options table expected, got number)"),
        ("'read_timeout=5'", "(options table expected, got string)"),
        ("{read_timeout = 5, readtimeout = 5}", "(unknown option 'readtimeout' (read_timeout, write_timeout))"),
        ("{5}", "(option names must be strings)"),
        ("{write_timeout = -1}", "(write_timeout must be a number of seconds from 0 up)"),
        ("{read_timeout = '5'}", "(read_timeout must be a number of seconds from 0 up)"),
        ("{read_timeout = 0/0}", "(read_timeout must be a number of seconds from 0 up)"),
    ]

    def test_connect_options(self):
        cases = "\n".join("function() return %s end," % options for options, _ in self.OPTIONS)
        lines = self.lines("""
            local D, env = DB, luasql.mysql()
            for _, options in ipairs({%s}) do
              local ok, conn = pcall(env.connect, env, D.name, D.user, D.password, D.host, D.port, options())
              print(ok and tostring(conn):match("^MySQL connection") or conn)
            end
        """ % cases)
        self.assertEqual(len(lines), len(self.OPTIONS), lines)
        for line, (options, error) in zip(lines, self.OPTIONS):
            if error is None:
                self.assertEqual(line, "MySQL connection", options)
            else:
                self.assertTrue(line.startswith("bad argument #7 to '?'") and line.endswith(error), (options, line))

    def test_connect_error_text_is_cut_to_99_characters(self):
        lines = self.lines("""
            local _, message = luasql.mysql():connect(DB.name, string.rep("u", 80), "x", DB.host, DB.port)
            print(message)
            local _, short = luasql.mysql():connect("no_such_database", DB.user, DB.password, DB.host, DB.port)
            print(short)
        """)
        detail = lines[0][len(CONNECT_ERROR):]
        self.assertTrue(lines[0].startswith(CONNECT_ERROR + "Access denied for user 'uuu"), lines)
        self.assertEqual(len(detail), 99)
        self.assertEqual(lines[1], CONNECT_ERROR + "Unknown database 'no_such_database'")

    @linux_only("counts a command's descriptors in /proc")
    def test_commands_do_not_inherit_the_connection(self):
        lines = self.lines("""
            -- 2>/dev/null: the shell's own pipe descriptors may vanish while ls reads them.
            local count = "ls -l /proc/$$/fd 2>/dev/null | grep -c socket:"
            os.execute(count)
            local conn = DB.connect()
            os.execute(count)
        """)
        self.assertEqual(len(lines), 2, lines)
        self.assertEqual(lines[0], lines[1])


class Transactions(DatabaseTestCase):
    def test_commit_and_rollback(self):
        lines = self.lines("""
            local conn, other = DB.connect(), DB.connect()
            conn:execute("CREATE TABLE ledger (n INT) ENGINE=InnoDB")
            print(select("#", conn:setautocommit(false)))
            conn:execute("INSERT INTO ledger VALUES (1)")
            print(DB.rows(other, "SELECT COUNT(*) FROM ledger"))
            print(select("#", conn:rollback()), DB.rows(conn, "SELECT COUNT(*) FROM ledger"))
            conn:execute("INSERT INTO ledger VALUES (2)")
            print(select("#", conn:commit()), DB.rows(other, "SELECT n FROM ledger"))
            conn:setautocommit("any true value")
            conn:execute("INSERT INTO ledger VALUES (3)")
            print(DB.rows(other, "SELECT n FROM ledger ORDER BY n"))
        """)
        self.assertEqual(lines, ["0", "0", "0\t0", "0\t2", "2;3"])

    def test_refused_requests_report_nothing(self):
        lines = self.lines("""
            local victim, killer = DB.connect(), DB.connect()
            killer:execute("KILL " .. victim:execute("SELECT CONNECTION_ID()"):fetch())
            print(select("#", victim:commit()), select("#", victim:rollback()),
                  select("#", victim:setautocommit(false)))
            local result, message = victim:execute("SELECT 1")
            print(result, message:match("^LuaSQL: Error executing query. MySQL: ") ~= nil)
            print(victim:close())
        """)
        self.assertEqual(lines, ["0\t0\t0", "nil\ttrue", "true"])


class InterpreterLock(DatabaseTestCase):
    # Each case: a call, and whether another script thread runs while it is
    # in progress (the call gives up lua_gil) or only afterwards.
    CALLS = [
        ("connect", "env:connect(DB.name, DB.user, DB.password, DB.host, DB.port)", True),
        ("execute", "conn:execute('SELECT SLEEP(0.2)')", True),
        ("commit", "conn:commit()", True),
        ("rollback", "conn:rollback()", True),
        ("setautocommit", "conn:setautocommit(false)", True),
        ("fetch", "cur:fetch()", False),
        ("close", "spare:close()", True),
        # A finalizer runs inside an allocation of whatever function holds the lock.
        ("collected", "forgotten = nil collectgarbage()", False),
    ]

    def test_which_calls_release_the_lock(self):
        calls = "\n".join("{%r, function() %s end}," % (name, code) for name, code, _ in self.CALLS)
        lines = self.lines("""
            local conn, env = DB.connect()
            local spare, forgotten = DB.connect(), DB.connect()
            local cur = conn:execute("SELECT 1")
            for _, call in ipairs({%s}) do
              create_thread(function() print("other thread") end)  -- now waiting for lua_gil
              call[2]()
              print(call[1] .. " returned")
              schedule_thread()
            end
        """ % calls)
        expected = []
        for name, _, releases in self.CALLS:
            pair = ["other thread", name + " returned"]
            expected += pair if releases else pair[::-1]
        self.assertEqual(lines, expected)

    def test_a_connection_waiting_in_one_thread_refuses_others(self):
        # The thread waits on the server for a named lock that a second
        # connection holds until the main thread has tried the busy one.
        lines = self.lines("""
            local conn, holder = DB.connect(), DB.connect()
            holder:execute("DO GET_LOCK('in_use', 0)")
            create_thread(function()
              print("thread got", conn:execute("SELECT GET_LOCK('in_use', 60)"):fetch())
              finished = true
            end)
            local waiting = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE = 'User lock'"
            repeat sleep(0) until tonumber(holder:execute(waiting):fetch()) > 0
            print(pcall(conn.execute, conn, "SELECT 1"))
            print(pcall(conn.close, conn))
            holder:execute("DO RELEASE_LOCK('in_use')")
            repeat sleep(0) until finished
            print(conn:execute("SELECT 2"):fetch())
        """)
        busy = "(connection is in use by another thread)"
        self.assertEqual(len(lines), 4, lines)
        self.assertTrue(lines[0].startswith("false\t") and lines[0].endswith(busy), lines)
        self.assertTrue(lines[1].startswith("false\t") and lines[1].endswith(busy), lines)
        self.assertEqual(lines[2:], ["thread got\t1", "2"])


class StallingProxy:
    """Forwards loopback connections to the database server, but holds the
    first request that mentions `word` for `seconds`, as a server that stopped
    answering for a while would. Use as a context manager."""

    def __init__(self, target_port, word, seconds):
        self.target_port, self.word, self.seconds = target_port, word, seconds
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.stalled = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port))
            threading.Thread(target=self._pump, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, False), daemon=True).start()

    def _pump(self, source, sink, requests):
        with source:
            while True:
                try:
                    data = source.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    sink.close()
                    return
                if requests and not self.stalled and self.word in data:
                    self.stalled = True
                    time.sleep(self.seconds)
                sink.sendall(data)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.listener.close()


class SilentServer(DatabaseTestCase):
    def test_a_stalled_server_stops_only_the_waiting_thread(self):
        with StallingProxy(int(self.settings["VOK_DB_PORT"]), b"autocommit", 2) as proxy:
            lines = self.lines("""
                local conn = assert(luasql.mysql():connect(DB.name, DB.user, DB.password, DB.host, %d))
                local done = false
                create_thread(function()
                  conn:setautocommit(false)
                  print("setautocommit returned")
                  done = true
                end)
                schedule_thread()  -- the thread now waits on the stalled server
                print("main thread runs")
                while not done do sleep(1) end
            """ % proxy.port)
        self.assertTrue(proxy.stalled)
        self.assertEqual(lines, ["main thread runs", "setautocommit returned"])

    def test_timeouts_end_a_statement_on_a_stalled_server(self):
        # Each case: the option, and a statement the server receives in part
        # (the write waits) or whole (the read waits).
        for option, statement in [("read_timeout", "'SELECT \\'stall\\''"),
                                  ("write_timeout", "'SELECT \\'stall' .. string.rep('x', 64 * 1024 * 1024) .. '\\''")]:
            with self.subTest(option), StallingProxy(int(self.settings["VOK_DB_PORT"]), b"stall", 60) as proxy:
                lines = self.lines("""
                    local conn = assert(luasql.mysql():connect(DB.name, DB.user, DB.password, DB.host, %d,
                                                               {%s = 1}))
                    local result, message = conn:execute(%s)
                    print(result, message:match("^LuaSQL: Error executing query. MySQL: ") ~= nil)
                    print(conn:close())
                """ % (proxy.port, option, statement), timeout=120)   # a 64 MiB statement is slow to build under a sanitizer
                # The server stays stalled for 60 s: only the limit ends the statement before.
                self.assertTrue(proxy.stalled)
                self.assertEqual(lines, ["nil\ttrue", "true"])

    def test_connect_to_a_host_that_never_greets_times_out(self):
        # The kernel completes the handshake for the listen queue; nobody answers.
        with socket.create_server(("127.0.0.1", 0)) as silent:
            lines = self.lines("""
                print(select(2, luasql.mysql():connect(DB.name, DB.user, DB.password, DB.host, %d)))
            """ % silent.getsockname()[1], timeout=90)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(CONNECT_ERROR), lines)


if __name__ == "__main__":
    unittest.main()
