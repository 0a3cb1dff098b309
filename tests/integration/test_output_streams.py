"""What a script writes reaches a pipe while the script runs, through each
of the ways a script writes: a log read live, or cut short by a kill, has it."""
import unittest

from harness import RunningScript, ScriptTestCase

# Writes one line each way, then waits for ever.
WRITER = r"""
print("by print")
io.write("by io.write\n")
io.stdout:write("by io.stdout\n")
io.stderr:write("by io.stderr\n")
local s = SemaCreate(0, 1)
SemaWait(s)
"""


class OutputStreams(ScriptTestCase):
    def test_each_line_arrives_while_the_script_runs(self):
        with RunningScript(self.script(WRITER, "writer.lua")) as writer:
            for line in ("by print", "by io.write", "by io.stdout"):
                writer.wait_for_stdout(line)
            writer.wait_for_stderr("by io.stderr")


if __name__ == "__main__":
    unittest.main()
