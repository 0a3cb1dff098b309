"""The database server goes away under a script. Killed while a query runs:
the script gets nil and a message, nothing crashes, and after the server is
back a new connection works. Restarted, or stalled (SIGSTOP), under the job
store of the example work server: the job goes on after a restart with an
exact total, and a stop requested while the database is stalled ends the job
within a minute, saying why. The tests run a MariaDB server of their own with
scripts/test-mariadb.sh."""
import os
import signal
import subprocess
import time
import unittest

from database import PRELUDE, mariadb_client
from example_job import ExampleJob, primes_below
from harness import RunningScript, ScriptTestCase, wait_until
from job_store import STORE, store_env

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


# Eight workers, each answering a unit a second, on a job of 64 units.
JOB = """
local stop_file = os.getenv("VOK_STOP_FILE")
local job = open_store("under-way", 64 * 50, 50, {lease = 5, stopping = function()
  local file = io.open(stop_file)
  if file then file:close() end
  return file ~= nil
end})
assert(job.open())
local names = {}
for n = 1, 8 do names[n] = "worker-" .. n end
local slow = function(unit) sleep(1) return primes(unit.first, unit.last) end
local answers = {}
for _, name in ipairs(names) do answers[name] = slow end
work_together(job, names, answers)
if job.failure() then
  print("stopped: database: " .. job.failure())
else
  sleep(1)   -- the figures are read again after a second
  local p = job.progress()
  print("finished", p.done, p.total, job.retries() > 0)
end
"""


class DatabaseRestartTest(ScriptTestCase):
    def mariadb(self, command):
        subprocess.run(["bash", MARIADB, command, self.db_dir], check=True, timeout=180)

    def setUp(self):
        super().setUp()
        self.db_dir = os.path.join(self.directory, "db")
        self.mariadb("start")

    def tearDown(self):
        self.mariadbd(signal.SIGCONT)
        self.mariadb("stop")
        super().tearDown()

    def mariadbd(self, signal_number):
        try:
            with open(os.path.join(self.db_dir, "mysqld.pid")) as pid:
                os.kill(int(pid.read()), signal_number)
        except (FileNotFoundError, ProcessLookupError):
            pass   # not running

    def start_job(self):
        """The job store under eight workers; returns the running script and
        its stop file, which requests a stop once it exists."""
        settings = dict(self.env_settings(), VOK_DB_NAME="vok_under_way")
        mariadb_client(settings, "-e", "CREATE DATABASE vok_under_way")
        stop_file = os.path.join(self.directory, "stop")
        env = dict(store_env(settings), VOK_STOP_FILE=stop_file)
        running = RunningScript(self.script(PRELUDE + STORE + JOB), env=env)
        self.addCleanup(running.__exit__)
        wait_until(lambda: self.units_done(settings) >= 8, "eight units done", timeout=60,
                   seen=running.stdout_so_far)
        return running, stop_file

    @staticmethod
    def units_done(settings):
        """Units settled so far, as the hubs' figures say; 0 before the job's tables exist."""
        try:
            return int(mariadb_client(settings, "--batch", "--skip-column-names", settings["VOK_DB_NAME"], "-e",
                                      "SELECT COALESCE(SUM(done), 0) FROM prime_job_hubs") or 0)
        except subprocess.CalledProcessError:
            return 0

    def env_settings(self):
        with open(os.path.join(self.db_dir, "server.env")) as env_file:
            return dict(line.strip().split("=", 1) for line in env_file if "=" in line)

    def test_job_goes_on_after_the_database_restarts(self):
        running, _ = self.start_job()
        self.mariadb("restart")
        result = running.result(120)
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("finished\t64\t%d\ttrue\n" % primes_below(64 * 50), result.stdout)

    def test_stop_ends_the_job_while_the_database_is_stalled(self):
        running, stop_file = self.start_job()
        self.mariadbd(signal.SIGSTOP)
        time.sleep(2)   # writes are now waiting for the stalled database
        open(stop_file, "w").close()
        result = running.result(60)
        self.assertEqual(result.returncode, 0, result)
        self.assertRegex(result.stdout, r"(?:^|\n)stopped: database: \S.*\n$")

    def test_server_killed_during_a_query(self):
        restarted = os.path.join(self.directory, "restarted")
        env = dict(os.environ, VOK_DB_ENV_FILE=os.path.join(self.db_dir, "server.env"),
                   VOK_RESTARTED=restarted)
        with RunningScript(self.script(SCRIPT), env=env) as running:
            running.wait_for_stdout("querying\n", timeout=30)
            time.sleep(0.5)  # the statement is on its way
            self.mariadbd(signal.SIGKILL)
            running.wait_for_stdout("during", timeout=30)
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

    def test_ctrl_c_ends_the_work_server_while_the_database_is_stalled(self):
        settings = dict(self.env_settings(), VOK_DB_NAME="vok_stalled_server")
        mariadb_client(settings, "-e", "CREATE DATABASE vok_stalled_server")
        server = ExampleJob(2000000, 10000, [
            "--db", "%s:%s:%s:vok_stalled_server" % (settings["VOK_DB_HOST"], settings["VOK_DB_PORT"],
                                                     settings["VOK_DB_USER"])],
            env=dict(os.environ, VOK_DB_PASSWORD=settings["VOK_DB_PASSWORD"]))
        self.addCleanup(server.kill)
        for n in range(4):
            worker = server.start_client("worker-%d" % n)
            self.addCleanup(worker.kill)
        wait_until(lambda: self.units_done(settings) >= 5, "five units done", timeout=60)
        self.mariadbd(signal.SIGSTOP)
        time.sleep(2)   # requests are now waiting for the stalled database
        server.server.send_signal(signal.SIGINT)
        output = server.finish(timeout=60)
        self.assertEqual(server.server.returncode, 0, output)
        self.assertRegex(output, r"(?m)^stopped")


if __name__ == "__main__":
    unittest.main()
