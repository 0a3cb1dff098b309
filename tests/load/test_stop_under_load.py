"""SIGINT while every slot of the pool is in a conversation: the conversations
finish, the server is shut down once and destroyed, and the process ends normally."""
import re
import socket
import unittest

from exchanges import OpenConversations, converse
from harness import MAGIC, FrameClient, ScriptTestCase, wait_until
from load_server import EchoServer

POOL = 16


class StopUnderLoadTest(ScriptTestCase):
    def test_sigint_while_sixteen_conversations_run(self):
        with EchoServer(self.directory, POOL) as server:
            with OpenConversations(server.port, POOL) as conversations:
                server.process.send_signal(2)
                server.wait_for_stderr("waiting thread #0 exits")
                # The listener is gone: nobody new gets in.
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", server.port), timeout=5)
                conversations.finish()
            result = server.result(60)
        self.assertEqual(result.returncode, 0, result)
        err = result.stderr
        self.assertTrue(err.startswith("net_signal called with code 2\nshutting down listening socket\n"
                                       "accept: errno="), err)
        self.assertEqual(err.count("shutting down listening socket"), 1, err)
        self.assertEqual(sorted(int(n) for n in re.findall(r"^thread #(\d+) exited$", err, re.M)),
                         list(range(POOL)), err)
        self.assertNotIn("error", err)
        self.assertEqual(result.stdout.count("connection closed"), POOL)
        self.assertTrue(result.stdout.endswith("server returned\n"), result.stdout)

    def test_a_stalled_peer_holds_the_stop_until_it_goes(self):
        with EchoServer(self.directory, 2) as server:
            self.assertIsNone(converse(server.port, "first", 1))
            server.wait_for_figures(busy=0, accepted=1)  # slot 0 is idle again
            descriptors = server.open_descriptors()
            stalled = FrameClient(server.port)
            self.addCleanup(stalled.close)
            stalled.send_raw(MAGIC[:2])  # slot 0 waits for the rest of the header
            wait_until(lambda: server.open_descriptors() == descriptors + 1, "the stalled peer's descriptor",
                       timeout=10, seen=lambda: "%d descriptors, %d before" % (server.open_descriptors(), descriptors))
            with OpenConversations(server.port, 1) as conversation:  # slot 1
                server.process.send_signal(2)
                server.wait_for_stderr("waiting thread #0 exits\nwaiting thread #0 exits\n")
                # the other conversation goes on meanwhile
                conversation.exchange(conversation.clients[0], "during the stop")
                stalled.close()
                conversation.finish()
            result = server.result(30)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stderr.count("recv error res=0, errno="), 1, result.stderr)
        self.assertEqual(sorted(re.findall(r"^thread #(\d) exited$", result.stderr, re.M)), ["0", "1"])
        self.assertTrue(result.stdout.endswith("server returned\n"), result.stdout)

if __name__ == "__main__":
    unittest.main()
