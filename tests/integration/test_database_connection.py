"""The job's database connection (examples/database_connection.lua): which
refusals it rides out and which end the job at once, and that threads take
turns at it, against a stand-in for the binding; and, against the test
database, that a hub gone silent in the middle of a transaction does not keep
its rows locked from the others."""
import os
import unittest

from database import PRELUDE, DatabaseTestCase, mariadb_client
from example_job import EXAMPLES

SCRIPT = r"""
package.path = "%s/?.lua;" .. package.path
local refusals = {}
luasql = {mysql = function()
  return {connect = function()
    return {close = function() end, execute = function(_, sql)
      if sql == "SELECT 1" and refusals[1] then return nil, table.remove(refusals, 1) end
      return 0
    end}
  end}
end}
local connection = require("database_connection")
for _, case in ipairs(CASES) do
  refusals = {case[2], case[2]}
  local stopped = false
  local link = connection.new({db = {}, stop = function() stopped = true end, stopping = function() return false end})
  local value = link.run(function() link.query("SELECT 1") return "committed" end)
  print(case[1], tostring(value), link.retries(), tostring(link.failure()), tostring(stopped))
end
"""

PRIMARY = ("Error while appending streaming replication fragment(provider status: "
           "Not connected to Primary Component)")
NOT_READY = "WSREP has not yet prepared node for application use"
DEADLOCK = "Deadlock found when trying to get lock; try restarting transaction"
GONE = "LuaSQL: Error executing query. MySQL: Server has gone away"
SYNTAX = "You have an error in your SQL syntax"

# (case, the database's message, what link.run gave, runs again, failure, server stopped)
CASES = [
    ("node cut off from the majority", PRIMARY, "committed", "2", "nil", "false"),
    ("node not ready", NOT_READY, "committed", "2", "nil", "false"),
    ("certification failure", DEADLOCK, "committed", "2", "nil", "false"),
    ("connection closed by the server", GONE, "committed", "2", "nil", "false"),
    ("fault no new run mends", SYNTAX, "nil", "0", SYNTAX, "true"),
]


# Four threads take turns at the connection; each turn lets other threads
# run, and the second raises.
TURNS = r"""
package.path = "%s/?.lua;" .. package.path
luasql = {mysql = function() return {} end}
local link = require("database_connection").new({db = {}, stop = function() end, stopping = function() return false end})
local inside, most, ended = 0, 0, 0
local function take_turn(n)
  link.holding_turn(function()
    inside = inside + 1
    most = math.max(most, inside)
    schedule_thread()
    schedule_thread()
    inside = inside - 1
    if n == 2 then error("raised in its turn") end
  end)
end
for n = 1, 4 do
  create_thread(function()
    print(n, (pcall(take_turn, n)))
    ended = ended + 1
  end)
end
while ended < 4 do schedule_thread() end
print("at once at most", most)
""" % EXAMPLES


# A hub that takes a row lock in a transaction and then goes silent, as one
# whose host hangs or whose network is cut would.
SILENT_HUB = PRELUDE + r"""
package.path = "%s/?.lua;" .. package.path
local link = require("database_connection").new({
  db = {host = DB.host, port = DB.port, user = DB.user, password = DB.password, database = DB.name},
  lease_seconds = 2, stop = function() end, stopping = function() return false end})
link.run(function()
  link.query("SELECT id FROM held WHERE id = 1 FOR UPDATE")
  print("locked")
  io.stdout:flush()
  sleep(600)
end)
""" % EXAMPLES


class DatabaseConnection(DatabaseTestCase):
    def test_refusals_ridden_out_and_those_that_end_the_job(self):
        cases = "CASES = {%s}\n" % ",".join("{%r, %r}" % case[:2] for case in CASES)
        result = self.run_script(cases + SCRIPT % EXAMPLES)
        self.assertEqual((result.returncode, result.stderr), (0, ""), result)
        self.assertEqual(result.stdout.splitlines(), ["\t".join(case[:1] + case[2:]) for case in CASES])

    def test_threads_take_turns_also_after_a_turn_that_raised(self):
        result = self.run_script(TURNS)
        self.assertEqual((result.returncode, result.stderr), (0, ""), result)
        self.assertEqual(sorted(result.stdout.splitlines()),
                         ["1\ttrue", "2\tfalse", "3\ttrue", "4\ttrue", "at once at most\t1"])

    def test_a_hub_silent_in_a_transaction_lets_go_of_its_rows(self):
        self.sql("DROP TABLE IF EXISTS held; CREATE TABLE held (id INT PRIMARY KEY) ENGINE=InnoDB; "
                 "INSERT INTO held VALUES (1)")
        with self.start_script(SILENT_HUB, env=dict(os.environ, **self.settings)) as hub:
            hub.wait_for_stdout("locked")
            # Another hub waits for the row longer than the silent hub's lease.
            taken = mariadb_client(self.settings, "--batch", "--skip-column-names", self.settings["VOK_DB_NAME"],
                                   "-e", "SET innodb_lock_wait_timeout = 30; "
                                   "SELECT id FROM held WHERE id = 1 FOR UPDATE")
            self.assertEqual(taken, "1\n")


if __name__ == "__main__":
    unittest.main()
