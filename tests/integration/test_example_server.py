"""The example work server hands out units, collects results and re-issues lost units."""
import socket
import struct
import unittest

from example_job import ExampleJob, primes_below
from harness import FrameClient, ScriptTestCase


class ExampleServer(ScriptTestCase):
    def run_job(self, limit, unit, before_clients=lambda job: None):
        job = ExampleJob(limit, unit)
        self.addCleanup(job.kill)
        before_clients(job)
        clients = [job.start_client("worker-%d" % i) for i in (1, 2)]
        output = job.finish()
        client_lines = [client.communicate(timeout=60)[0] for client in clients]
        return output, client_lines

    def test_two_clients_compute_the_right_count(self):
        output, client_lines = self.run_job(100000, 5000)
        self.assertIn("primes below 100000: %d (20 units" % primes_below(100000), output)
        # Once no unit is left to hand out, an idle client works on one that is
        # still in flight elsewhere, so the clients may compute a few twice.
        done = [int(line.split()[1]) for line in client_lines]
        self.assertGreaterEqual(sum(done), 20, client_lines)

    def test_a_unit_whose_client_vanished_is_issued_again(self):
        def take_a_unit_and_vanish(job):
            with FrameClient(job.port) as lost:
                lost.send_frame(b"GET")
                self.assertRegex(lost.recv_frame(), rb"^WORK \d+ \d+ \d+$")
                # Reset the connection in the middle of the unit.
                lost.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

        output, _ = self.run_job(60000, 5000, take_a_unit_and_vanish)
        self.assertIn("primes below 60000: %d (12 units" % primes_below(60000), output)


if __name__ == "__main__":
    unittest.main()
