"""Many clients: 200 at once against a pool of 16, and 10,000 one after another.
Every exchange is answered, and the server's descriptors, threads and memory
come back to where they were."""
import re
import time
import unittest

from exchanges import Burst, OpenConversations, converse
from harness import ScriptTestCase, wait_until
from load_server import SANITIZED, EchoServer

POOL = 16

LOG_LINE = re.compile(r"connection (request from \S+|closed|closed unserved) \(socket (\d+)\)")


def misordered_lines(stdout):
    """The log lines that pair wrongly: a request for a socket number whose
    previous connection has no closed line yet, or a closed line with no request."""
    open_sockets, wrong = set(), []
    for line in stdout.splitlines():
        match = LOG_LINE.match(line)
        if not match:
            continue
        opening, socket = match.group(1).startswith("request"), match.group(2)
        if opening == (socket in open_sockets):
            wrong.append(line)
        (open_sockets.add if opening else open_sockets.discard)(socket)
    return wrong


class LoadTest(ScriptTestCase):
    def warm_up(self, server):
        """Starts every pool thread with overlapping conversations; returns the
        server's descriptor and thread counts afterwards."""
        OpenConversations(server.port, POOL).finish()
        server.wait_for_figures(busy=0, accepted=POOL)
        self.assertGreater(server.threads(), POOL)
        return server.open_descriptors(), server.threads()

    def assert_back_to(self, server, descriptors, threads):
        wait_until(lambda: server.open_descriptors() == descriptors, "%d descriptors" % descriptors, timeout=10,
                   seen=lambda: "%d descriptors" % server.open_descriptors())
        self.assertEqual(server.threads(), threads)

    def assert_clean_stop(self, server, conversations, burst=None):
        result = server.stop()
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.endswith("server returned\n"), result.stdout[-500:])
        # Every caller the server accepted was served to the end, or reset it.
        reset = burst.reset_after_accepted(result.stdout, conversations) if burst else 0
        self.assertEqual(result.stdout.count("connection closed"), conversations + reset)
        # A number is given to a new caller only after its closed line.
        self.assertEqual(misordered_lines(result.stdout)[:5], [])
        stderr = result.stderr.replace("recv error res=-1, errno=104\n", "", reset)
        # Before the stop request nothing else went to standard error.
        self.assertTrue(stderr.startswith("net_signal called with code 2\n"), result.stderr[:2000])
        self.assertNotIn("error", stderr)
        return reset

    def test_two_hundred_clients_at_once_against_sixteen_slots(self):
        with EchoServer(self.directory, POOL) as server:
            descriptors, threads = self.warm_up(server)
            started = time.monotonic()
            burst = Burst(server.port, 200, 5, pause=0.01)
            elapsed = time.monotonic() - started
            self.assertEqual(burst.failures, [])
            self.assert_back_to(server, descriptors, threads)
            reset = self.assert_clean_stop(server, POOL + 200, burst)
        print("200 clients x 5 exchanges on %d slots: %.1f s, %d connection attempts dropped by the kernel and "
              "repeated, %d of them accepted just before their reset" % (POOL, elapsed, burst.resets, reset))

    def test_ten_thousand_connections_in_sequence(self):
        with EchoServer(self.directory, POOL) as server:
            self.warm_up(server)
            for i in range(500):
                self.assertIsNone(converse(server.port, "w%d" % i, 1))
            server.wait_for_figures(busy=0, accepted=POOL + 500)
            descriptors, threads, rss = server.open_descriptors(), server.threads(), server.rss_kib()
            started = time.monotonic()
            for i in range(10000):
                self.assertIsNone(converse(server.port, "s%d" % i, 1))
            elapsed = time.monotonic() - started
            self.assert_back_to(server, descriptors, threads)
            growth = server.rss_kib() - rss
            if not SANITIZED:
                # A leak of 64 bytes per connection would come to 625 KiB.
                self.assertLess(growth, 512, "resident memory grew by %d KiB" % growth)
            self.assert_clean_stop(server, POOL + 10500)
        print("10,000 sequential connections: %.1f s, RSS %+d KiB from %d KiB, %d descriptors, %d threads"
              % (elapsed, growth, rss, descriptors, threads))


if __name__ == "__main__":
    unittest.main()
