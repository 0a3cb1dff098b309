"""The failure lines that only a shortage or a broken system brings out: no
descriptor left, a port that cannot be listened on, no path to the executable."""
import os
import resource
import shutil
import unittest

from harness import ScriptTestCase, free_port, run_traced

# Takes every descriptor the process may still open.
TAKE_EVERY_DESCRIPTOR = """
    local files = {}
    while true do
        local file = io.open("/dev/null")
        if not file then break end
        files[#files + 1] = file
    end
"""


class PinnedFailureTextTest(ScriptTestCase):
    def test_no_descriptor_left_for_a_server_or_a_client(self):
        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (32, 32))

        result = self.run_script(TAKE_EVERY_DESCRIPTOR + """
            net_Server(2, %d)
            print(net_Connect("127.0.0.1", 1))
        """ % free_port(), preexec_fn=few_descriptors)
        self.assertEqual(result.stderr, "socket: errno=24\nsocket() failed (errno=24)\n", result)
        self.assertEqual(result.stdout, "\n")

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_failures_the_system_reports(self):
        cases = [
            ("listen", "net_Server(2, %d)" % free_port(), "EADDRINUSE", "listen: errno=98\n"),
            ("readlink", 'CreateService(nil, "vok", "vok")', "ENOENT", "GetModuleFileName failed (2)\n"),
        ]
        for call, source, error, stderr in cases:
            with self.subTest(call=call):
                result = run_traced(["-o", os.devnull, "-e", "trace=" + call,
                                     "-e", "inject=%s:error=%s" % (call, error)], [self.script(source)])
                if result is None:
                    self.skipTest("ptrace not permitted")
                self.assertEqual((result.stderr, result.returncode), (stderr, 0), result)


if __name__ == "__main__":
    unittest.main()
