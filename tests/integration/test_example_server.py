"""The example work server computes the whole job with its workers: however
many join, whatever the pool, and whoever answers wrongly."""
import os
import re
import threading
import time
import unittest

from example_job import (ExampleJobTestCase, ask, primes_below, primes_between, read_text, stop_with_workers_on_linux_only,
                         units_computed, wait_for_text, work_reply)
from harness import FrameClient, wait_until

KEEPER_SECONDS_PER_UNIT = 0.2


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


def keeping_worker(port, name, replies, working):
    """Computes units, keeping each conversation until the server ends it
    (then opening the next), until the server says DONE; appends each reply
    to `replies` and sets `working` once a result was taken. A unit takes at
    least KEEPER_SECONDS_PER_UNIT, so that a conversation outlives the
    moment the test stops the server instead of reaching its request bound
    just then (the next connection would be refused)."""
    while True:
        try:
            conversation = FrameClient(port, timeout=30)
        except ConnectionRefusedError:
            replies.append("refused")
            return
        with conversation:
            while True:
                conversation.send_frame("GET " + name)
                reply = conversation.recv_frame()
                replies.append(reply)
                if reply == b"DONE":
                    return
                if reply is None:
                    break
                unit, first, last, ticket = work_reply(reply.decode())
                time.sleep(KEEPER_SECONDS_PER_UNIT)
                conversation.send_frame("RESULT %d %d %s" % (unit, primes_between(first, last), ticket))
                if conversation.recv_frame() is None:
                    break
                working.set()


def refreshing_squatter(port, stop, connected):
    """From 127.0.0.2, keeps a conversation open and asks for work every 3 s,
    opening the next when the server ends one, until `stop`; releases
    `connected` once its first connection is made."""
    while not stop.is_set():
        try:
            with FrameClient(port, "127.0.0.2", timeout=30) as conversation:
                connected.release()
                while not stop.is_set():
                    conversation.send_frame("GET squatter")
                    if conversation.recv_frame() is None:
                        break
                    stop.wait(3)
        except OSError:  # the server ended, or kept this connection waiting
            stop.wait(0.5)


class ExampleServer(ExampleJobTestCase):
    def test_two_workers_compute_the_right_count_in_one_conversation_a_unit(self):
        output, worker_lines = self.run_workers(self.start_job(100000, 5000), 2)
        self.assertIn("primes below 100000: %d (20 units" % primes_below(100000), output)
        self.assertEqual(sum(units_computed(line) for line in worker_lines), 20, worker_lines)
        # Each count goes with the request for the next unit: about one
        # conversation a unit (the first requests, and any after a WAIT, alone).
        conversations = output.count("connection request from")
        self.assertLess(conversations, 20 * 1.5, output)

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
        squatters = [FrameClient(job.port, "127.0.0.2") for _ in range(16)]
        for squatter in squatters:
            self.addCleanup(squatter.close)
            squatter.send_frame("GET squatter")
        # Well before the 120 s after which such callers used to be dropped.
        output, _ = self.run_workers(job, 1, timeout=60)
        self.assertIn("primes below 20000: %d (4 units" % primes_below(20000), output)

    def test_refreshing_conversations_from_one_address_do_not_lock_an_honest_worker_out(self):
        # Sixteen callers from one address fill the pool, each asking again
        # every 3 s, within the server's silence limit, so that only the
        # conversation bound (60 s) would end them; a worker from another
        # address is answered meanwhile, each time within its 10 s patience.
        job = self.start_job(100000, 5000, ["--lease", "2", "--pool", "16"])
        stop, connected = threading.Event(), threading.Semaphore(0)
        squatters = [threading.Thread(target=refreshing_squatter, args=(job.port, stop, connected))
                     for _ in range(16)]
        self.addCleanup(lambda: [thread.join() for thread in squatters])
        self.addCleanup(job.kill)  # ends the squatters' waits
        self.addCleanup(stop.set)
        for thread in squatters:
            thread.start()
        for _ in squatters:  # they stand ahead of the worker in the listen queue
            self.assertTrue(connected.acquire(timeout=30))
        for _ in range(5):
            unit, first, last, ticket = work_reply(ask(job.port, "GET honest"))
            self.assertEqual(ask(job.port, "RESULT %d %d %s" % (unit, primes_between(first, last), ticket)), "OK")

    def test_a_worker_answering_zero_cannot_change_the_total_with_a_quorum_of_two(self):
        job = self.start_job(100000, 5000, ["--quorum", "2"])
        stop, answered = threading.Event(), []
        liar = threading.Thread(target=lying_worker, args=(job.port, "liar", stop, answered))
        liar.start()
        self.addCleanup(liar.join)
        self.addCleanup(stop.set)
        wait_until(lambda: answered, "the liar to answer a unit")   # before honest workers take every unit
        output, _ = self.run_workers(job, 2)
        self.assertIn("primes below 100000: %d (20 units" % primes_below(100000), output)

    @stop_with_workers_on_linux_only
    def test_interrupt_with_workers_connected_stops_at_once_and_reports(self):
        metrics = os.path.join(self.directory, "vok.prom")
        job = self.start_job(3000000, 10000, ["--metrics", metrics], ctrl_c=True)
        workers = [job.start_client("worker-%d" % i) for i in (1, 2)]
        replies, working = [], threading.Event()
        keeper = threading.Thread(target=keeping_worker, args=(job.port, "keeper", replies, working))
        keeper.start()
        self.addCleanup(keeper.join)
        self.assertTrue(working.wait(60))
        wait_for_text(metrics, r"^vok_job_units_done\{[^}]*\} [1-9]")
        job.interrupt()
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
        self.assertEqual(len(samples), 11, samples)


if __name__ == "__main__":
    unittest.main()
