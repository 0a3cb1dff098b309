"""The database server is killed while a query runs: the script gets nil and
a message, nothing crashes, and after the server is back a new connection works.
The test runs a MariaDB server of its own with scripts/test-mariadb.sh."""
import os
import signal
import subprocess
import time
import unittest

from harness import RunningScript, ScriptTestCase

MARIADB = os.environ.get("VOK_MARIADB_SCRIPT", os.path.join(
    os.path.dirname(__file__), "..", "..", "scripts", "test-mariadb.sh"))

SCRIPT = """
local function settings()
    local s = {}
    for line in io.lines(os.getenv("VOK_DB_ENV_FILE")) do
        local key, value = string.match(line, "^([%w_]+)=(.*)$")
        if key then s[key] = value end
    end
    return s
end
local function connect(env)
    local s = settings()
    return env:connect("", s.VOK_DB_USER, s.VOK_DB_PASSWORD, s.VOK_DB_HOST, tonumber(s.VOK_DB_PORT))
end
local function exists(path)
    local f = io.open(path)
    if f then f:close() end
    return f ~= nil
end

local env = luasql.mysql()
local conn = assert(connect(env))
print("querying") io.flush()
print("during", conn:execute("SELECT SLEEP(60)")) io.flush()
while not exists(os.getenv("VOK_RESTARTED")) do sleep(1) end
print("old connection", conn:execute("SELECT 1"))
print("old close", conn:close())
local again = assert(connect(env))
local cur = assert(again:execute("SELECT 40 + 2"))
print("new connection", cur:fetch())
cur:close() again:close() env:close()
"""


class DatabaseRestartTest(ScriptTestCase):
    def mariadb(self, command):
        subprocess.run(["bash", MARIADB, command, self.db_dir], check=True, timeout=180)

    def setUp(self):
        super().setUp()
        self.db_dir = os.path.join(self.directory, "db")
        self.mariadb("start")

    def tearDown(self):
        self.mariadb("stop")
        super().tearDown()

    def wait_for_line(self, running, line, timeout=30):
        deadline = time.monotonic() + timeout
        while line not in running.stdout_so_far():
            self.assertLess(time.monotonic(), deadline, running.stdout_so_far())
            time.sleep(0.05)

    def test_server_killed_during_a_query(self):
        restarted = os.path.join(self.directory, "restarted")
        env = dict(os.environ, VOK_DB_ENV_FILE=os.path.join(self.db_dir, "server.env"),
                   VOK_RESTARTED=restarted)
        with RunningScript(self.script(SCRIPT), env=env) as running:
            self.wait_for_line(running, "querying\n")
            time.sleep(0.5)  # the statement is on its way
            with open(os.path.join(self.db_dir, "mysqld.pid")) as pid:
                os.kill(int(pid.read()), signal.SIGKILL)
            self.wait_for_line(running, "during")
            self.mariadb("start")
            open(restarted, "w").close()
            result = running.result(60)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stderr, "", result)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "querying")
        self.assertRegex(lines[1], r"^during\tnil\tLuaSQL: Error executing query\. MySQL: \S.*$")
        self.assertRegex(lines[2], r"^old connection\tnil\tLuaSQL: Error executing query\. MySQL: \S.*$")
        self.assertEqual(lines[3:], ["old close\ttrue", "new connection\t42"])


if __name__ == "__main__":
    unittest.main()
