"""Programs the script starts (system, os.execute, io.popen, ShellExecute)
inherit only the standard streams, whatever else the process has open at that
moment; os.execute and io.popen give Lua 5.1's results."""
import os
import select
import socket
import stat
import unittest

from harness import FrameClient, ScriptTestCase, free_port, wait_listening, wait_until

# Writes the descriptors it was started with into the file named by its
# argument; listing them opens one more, 3. (A shell would add its own.)
LISTER = """#!/usr/bin/python3 -S
import os, sys
listed = " ".join(sorted(os.listdir("/proc/self/fd"), key=int))
with open(sys.argv[1] + ".tmp", "w") as out:
    out.write(listed)
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
"""


class InheritedDescriptors(ScriptTestCase):
    def test_only_the_standard_streams_reach_started_programs(self):
        lister = os.path.join(self.directory, "lister")
        with open(lister, "w") as program:
            program.write(LISTER)
        os.chmod(lister, stat.S_IRWXU)
        by_system, by_execute, by_popen, by_shell = (
            os.path.join(self.directory, name) for name in ("system", "execute", "popen", "shell"))
        port = free_port()
        # A database host that accepts and never greets keeps a connect in progress.
        with socket.create_server(("127.0.0.1", 0)) as silent:
            source = """
                create_thread(function()
                  luasql.mysql():connect("d", "u", "p", "127.0.0.1", %d)
                end)
                schedule_thread()  -- the thread now waits in connect
                local opened_by_script = io.open(%r, "w")
                function OnConnect(s)
                  system(%r)
                  os.execute(%r)
                  io.popen(%r):close()
                  ShellExecute(nil, "open", %r, %r)
                  net_Send(s, "started")
                end
                net_Server(1, %d)
            """ % (silent.getsockname()[1], os.path.join(self.directory, "file"),
                   "%s %s" % (lister, by_system), "%s %s" % (lister, by_execute),
                   "%s %s" % (lister, by_popen), lister, by_shell, port)
            with self.start_script(source) as running:
                self.assertTrue(select.select([silent], [], [], 10)[0], "no connect in progress")
                wait_listening(port)
                with FrameClient(port) as client:
                    self.assertEqual(client.recv_frame(), b"started")
                wait_until(lambda: os.path.exists(by_shell), what=by_shell)
                for listing in (by_system, by_execute, by_popen, by_shell):
                    with self.subTest(os.path.basename(listing)), open(listing) as listed:
                        self.assertEqual(listed.read(), "0 1 2 3")


class CommandResults(ScriptTestCase):
    # Each case: Lua code, and what it prints (Lua 5.1's results).
    CASES = [
        ("os.execute()", "1"),
        ("os.execute('exit 3'), os.execute('kill -9 $$')", "768\t9"),
        ("io.type(io.popen('true'))", "file"),
        ("io.popen('echo a; echo b'):read('*a')", "a\nb\n"),
        ("(function() local t = {} for l in io.popen('printf \"x\\\\ny\"'):lines() do t[#t + 1] = l end "
         "return table.concat(t, ',') end)()", "x,y"),
        ("(function() local f = io.popen('exit 5') return f:close(), io.type(f) end)()", "true\tclosed file"),
        ("io.close(io.popen('cat >/dev/null', 'w'))", "true"),
        ("(function() local f = io.popen('cat', 'w') f:write('to the child\\n') return f:close() end)()",
         "to the child\ntrue"),
        # What the script wrote to a file it holds open is there for the command to read.
        ("(function() local name = os.tmpname() local f = io.open(name, 'w') f:write('data') "
         "local seen = io.popen('cat ' .. name):read('*a') f:close() os.remove(name) return seen end)()", "data"),
        ("io.popen('true', 'rw')", "nil\ttrue: Invalid argument\t22"),
        ("pcall(io.popen)", "false\tbad argument #1 to '?' (string expected, got no value)"),
    ]

    def test_results(self):
        for code, printed in self.CASES:
            with self.subTest(code):
                result = self.run_script("print(%s)\n" % code)
                self.assertEqual((result.stdout, result.stderr), (printed + "\n", ""), result)


if __name__ == "__main__":
    unittest.main()
