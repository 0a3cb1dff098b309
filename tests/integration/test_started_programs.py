"""Programs the script starts (system, ShellExecute) inherit only the standard
streams, whatever else the process has open at that moment."""
import os
import select
import socket
import stat
import unittest

from desktop import wait_for
from harness import FrameClient, ScriptTestCase, free_port, wait_listening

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
        by_system, by_shell = (os.path.join(self.directory, name) for name in ("system", "shell"))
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
                  ShellExecute(nil, "open", %r, %r)
                  net_Send(s, "started")
                end
                net_Server(1, %d)
            """ % (silent.getsockname()[1], os.path.join(self.directory, "file"),
                   "%s %s" % (lister, by_system), lister, by_shell, port)
            with self.start_script(source) as running:
                self.assertTrue(select.select([silent], [], [], 10)[0], "no connect in progress")
                wait_listening(port)
                with FrameClient(port) as client:
                    self.assertEqual(client.recv_frame(), b"started")
                wait_for(lambda: os.path.exists(by_shell), what=by_shell)
                for listing in (by_system, by_shell):
                    with self.subTest(os.path.basename(listing)), open(listing) as listed:
                        self.assertEqual(listed.read(), "0 1 2 3")


if __name__ == "__main__":
    unittest.main()
