"""The example work server computes the whole job with its workers: however
many join, whatever the pool, and whoever answers wrongly."""
import os
import re
import signal
import threading
import time
import unittest

from example_job import ExampleJobTestCase, ask, primes_below, primes_between, read_text, units_computed, wait_for_text, work_reply
from harness import FrameClient, needs_sigint_from_outside


def lying_worker(port, name, stop, answered):
    """Answers every unit it is given with 0 primes, until DONE or `stop`;
    appends each unit it answered to `answered`."""
    while not stop.is_set():
        reply = ask(port, "GET " + name)
        if reply == "DONE":
            return
        if reply.startswith("WAIT"):
            time.sleep(0.2)
            continue
        unit, _, _, ticket = work_reply(reply)
        ask(port, "RESULT %d 0 %s" % (unit, ticket))
        answered.append(unit)


def keeping_worker(port, name, replies):
    """Computes units, keeping each conversation until the server ends it
    (then opening the next), until the server says DONE; appends each reply
    to `replies`."""
    while True:
        with FrameClient(port, timeout=30) as conversation:
            while True:
                conversation.send_frame("GET " + name)
                reply = conversation.recv_frame()
                replies.append(reply)
                if reply == b"DONE":
                    return
                if reply is None:
                    break
                unit, first, last, ticket = work_reply(reply.decode())
                conversation.send_frame("RESULT %d %d %s" % (unit, primes_between(first, last), ticket))
                if conversation.recv_frame() is None:
                    break


class ExampleServer(ExampleJobTestCase):
    def test_two_workers_compute_the_right_count(self):
        output, worker_lines = self.run_workers(self.start_job(100000, 5000), 2)
        self.assertIn("primes below 100000: %d (20 units" % primes_below(100000), output)
        self.assertEqual(sum(units_computed(line) for line in worker_lines), 20, worker_lines)

    def test_eight_workers_against_two_slots_all_get_work(self):
        output, worker_lines = self.run_workers(self.start_job(2000000, 10000, ["--pool", "2"]), 8)
        self.assertIn("primes below 2000000: %d (200 units" % primes_below(2000000), output)
        for line in worker_lines:
            self.assertGreater(units_computed(line), 0, worker_lines)

    def test_a_unit_whose_worker_vanished_goes_out_again_when_its_lease_ends(self):
        job = self.start_job(60000, 5000, ["--lease", "2"])
        vanished, _, _, _ = work_reply(ask(job.port, "GET vanishing"))
        # The conversation ended, but the unit stays leased: the next worker gets another.
        self.assertNotEqual(work_reply(ask(job.port, "GET other"))[0], vanished)
        output, _ = self.run_workers(job, 2)
        self.assertIn("primes below 60000: %d (12 units" % primes_below(60000), output)

    def test_silent_conversations_do_not_lock_an_honest_worker_out(self):
        # Sixteen callers fill the default pool, each with a GET it would
        # refresh every 100 s; an honest worker still gets the job done.
        job = self.start_job(20000, 5000, ["--lease", "2"])
        squatters = [FrameClient(job.port) for _ in range(16)]
        for squatter in squatters:
            self.addCleanup(squatter.close)
            squatter.send_frame("GET squatter")
        # Well before the 120 s after which such callers used to be dropped.
        output, _ = self.run_workers(job, 1, timeout=60)
        self.assertIn("primes below 20000: %d (4 units" % primes_below(20000), output)

    def test_a_worker_answering_zero_cannot_change_the_total_with_a_quorum_of_two(self):
        job = self.start_job(100000, 5000, ["--quorum", "2"])
        stop, answered = threading.Event(), []
        liar = threading.Thread(target=lying_worker, args=(job.port, "liar", stop, answered))
        liar.start()
        self.addCleanup(liar.join)
        self.addCleanup(stop.set)
        output, _ = self.run_workers(job, 2)
        self.assertIn("primes below 100000: %d (20 units" % primes_below(100000), output)
        self.assertTrue(answered)

    @needs_sigint_from_outside
    def test_interrupt_with_workers_connected_stops_at_once_and_reports(self):
        metrics = os.path.join(self.directory, "vok.prom")
        job = self.start_job(3000000, 10000, ["--metrics", metrics])
        workers = [job.start_client("worker-%d" % i) for i in (1, 2)]
        replies = []
        keeper = threading.Thread(target=keeping_worker, args=(job.port, "keeper", replies))
        keeper.start()
        self.addCleanup(keeper.join)
        wait_for_text(metrics, r"^vok_job_units_done\{[^}]*\} [1-9]")
        job.server.send_signal(signal.SIGINT)
        output = job.finish(timeout=30)
        self.assertEqual(job.server.returncode, 0, output)
        done = re.search(r"^stopped with (\d+) of 300 units done \(\d+ primes so far\)$", output, re.M)
        self.assertIsNotNone(done, output)
        self.assertLess(int(done.group(1)), 300)
        for worker in workers:
            self.assertRegex(worker.communicate(timeout=60)[0], r"units computed")
        keeper.join()
        # The worker that kept its conversation was told the job is over.
        self.assertEqual(replies[-1], b"DONE")
        samples = dict(re.findall(r"(?m)^(vok_\w+)\{job=\"primes-below-3000000\"\} (\S+)$", read_text(metrics)))
        self.assertEqual(samples["vok_job_units"], "300")
        self.assertEqual(len(samples), 8, samples)


if __name__ == "__main__":
    unittest.main()
