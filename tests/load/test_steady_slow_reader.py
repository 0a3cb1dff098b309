"""A peer that reads slowly but steadily is never taken for one that stopped:
the 60 s limit on a send counts from the last byte the peer took."""
import socket
import time
import unittest

from harness import ScriptTestCase

# Larger than the most the kernel buffers here (a 4 MiB send buffer, tcp_wmem),
# so that the send waits for the reader until its end.
FRAME_BYTES = 16 * 1024 * 1024
READ_PER_SECOND = 8 * 1024
# Longer than the limit, so that a send still waiting for room at its end fails.
SLOW_SECONDS = 70
# A receive buffer of fixed size, so that most of the frame waits in the
# sender's buffer, which reports room only once a third of it is free.
READER_BUFFER = 64 * 1024


class SteadySlowReaderTest(ScriptTestCase):
    def test_a_16_mib_frame_reaches_a_reader_taking_8_kib_a_second(self):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, READER_BUFFER)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(10)
        running = self.start_script("""
            local s = net_Connect("127.0.0.1", %d)
            print("sent", net_Send(s, string.rep("x", %d)))
        """ % (listener.getsockname()[1], FRAME_BYTES))
        with listener, running:
            conn, _ = listener.accept()
            # The first bytes come once the script has built the frame: under a
            # sanitizer on a busy machine that took more than 10 s.
            conn.settimeout(60)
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
