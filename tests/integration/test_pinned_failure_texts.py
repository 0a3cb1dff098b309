"""The failure lines that only a broken or exhausted system brings out: no
descriptor left for a socket, a port that cannot be listened on, no path to
the executable. strace makes the system call fail."""
import os
import shutil
import unittest

from harness import ScriptTestCase, free_port, run_traced


@unittest.skipUnless(shutil.which("strace"), "needs strace")
class PinnedFailureTextTest(ScriptTestCase):
    def test_failures_the_system_reports(self):
        cases = [
            ("socket", "net_Server(2, %d)" % free_port(), "EMFILE", "socket: errno=24\n"),
            ("socket", 'print(net_Connect("127.0.0.1", %d))' % free_port(), "EMFILE",
             "socket() failed (errno=24)\n"),
            ("listen", "net_Server(2, %d)" % free_port(), "EADDRINUSE", "listen: errno=98\n"),
            ("readlink", 'CreateService(nil, "vok", "vok")', "ENOENT", "GetModuleFileName failed (2)\n"),
        ]
        for call, source, error, stderr in cases:
            with self.subTest(source=source):
                result = run_traced(["-o", os.devnull, "-e", "trace=" + call,
                                     "-e", "inject=%s:error=%s" % (call, error)], [self.script(source)])
                if result is None:
                    self.skipTest("ptrace not permitted")
                # A sanitizer build's runtime warns ("==pid==WARNING") when it cannot read its own path.
                lines = [line for line in result.stderr.splitlines(True) if not line.startswith("==")]
                self.assertEqual(("".join(lines), result.returncode), (stderr, 0), result)


if __name__ == "__main__":
    unittest.main()
