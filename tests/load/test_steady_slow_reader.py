"""A peer that reads slowly but steadily is never taken for one that stopped:
the 60 s limit on a send counts from the last byte the peer took."""
import socket
import time
import unittest

from harness import ScriptTestCase

FRAME_BYTES = 4 * 1024 * 1024
READ_PER_SECOND = 8 * 1024
# Longer than the limit, so that a send still waiting for room at its end fails.
SLOW_SECONDS = 70


class SteadySlowReaderTest(ScriptTestCase):
    def test_a_large_frame_reaches_a_reader_taking_8_kib_a_second(self):
        listener, running = self.start_connecting_script("""
            print("sent", net_Send(s, string.rep("x", %d)))
        """ % FRAME_BYTES)
        with listener, running:
            conn, _ = listener.accept()
            conn.settimeout(10)
            received = 0
            started = time.monotonic()
            while time.monotonic() - started < SLOW_SECONDS:
                chunk = conn.recv(READ_PER_SECOND, socket.MSG_WAITALL)
                self.assertTrue(chunk, "stream ended after %.0f s" % (time.monotonic() - started))
                received += len(chunk)
                time.sleep(1)
            self.assertNotIn("sent", running.stdout_so_far())
            while True:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    break
                received += len(chunk)
            conn.close()
            result = running.result()
        self.assertEqual(received, 8 + FRAME_BYTES, result)
        self.assertEqual(result.stdout, "sent\t%d\n" % FRAME_BYTES, result)


if __name__ == "__main__":
    unittest.main()
