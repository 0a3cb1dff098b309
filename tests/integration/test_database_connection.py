"""The job's database connection (examples/database_connection.lua) against
a stand-in for the binding that refuses a transaction twice with a given
message: which refusals it rides out, and which end the job at once."""
import unittest

from example_job import EXAMPLES
from harness import ScriptTestCase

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
SYNTAX = "You have an error in your SQL syntax"

# (case, the database's message, what link.run gave, runs again, failure, server stopped)
CASES = [
    ("node cut off from the majority", PRIMARY, "committed", "2", "nil", "false"),
    ("node not ready", NOT_READY, "committed", "2", "nil", "false"),
    ("certification failure", DEADLOCK, "committed", "2", "nil", "false"),
    ("fault no new run mends", SYNTAX, "nil", "0", SYNTAX, "true"),
]


class DatabaseConnection(ScriptTestCase):
    def test_refusals_ridden_out_and_those_that_end_the_job(self):
        cases = "CASES = {%s}\n" % ",".join("{%r, %r}" % case[:2] for case in CASES)
        result = self.run_script(cases + SCRIPT % EXAMPLES)
        self.assertEqual((result.returncode, result.stderr), (0, ""), result)
        self.assertEqual(result.stdout.splitlines(), ["\t".join(case[:1] + case[2:]) for case in CASES])


if __name__ == "__main__":
    unittest.main()
