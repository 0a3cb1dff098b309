"""Callbacks of a script that guards its globals: a callback the script does
not define fails with that callback's error line, and the process goes on."""
import unittest

from harness import FrameClient, ScriptTestCase, free_port, wait_listening

# The common "strict" idiom: reading an undeclared global raises.
STRICT = """
setmetatable(_G, {__index = function(_, name)
    error("undeclared global '" .. name .. "'", 2)
end})
"""


class GuardedGlobals(ScriptTestCase):
    def test_a_server_without_OnConnect_keeps_serving(self):
        port = free_port()
        with self.start_script(STRICT + """
            net_Server(1, %d)
            print("server returned")
        """ % port, ctrl_c=True) as running:
            wait_listening(port)
            for _ in range(2):
                with FrameClient(port) as client:
                    self.assertTrue(client.wait_closed())
            running.wait_for_stderr("OnConnect lua error", timeout=10)
            running.interrupt()
            result = running.result()
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.endswith("server returned\n"), result)
        self.assertEqual(result.stdout.count("connection closed"), 2, result)
        self.assertEqual(result.stderr.count(
            "OnConnect lua error : 'undeclared global 'OnConnect''\n"), 2, result)


if __name__ == "__main__":
    unittest.main()
