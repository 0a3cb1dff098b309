"""The example work server's protocol, request by request: tickets, leases,
the quorum's disputes, and a worker that keeps one conversation."""
import os
import unittest

from example_job import ExampleJobTestCase, ask, primes_below, primes_between, wait_for_text, work_reply
from harness import FrameClient


class ExampleHub(ExampleJobTestCase):
    def finish_with_workers(self, job, units, count=1):
        output, _ = self.run_workers(job, count, timeout=60)
        self.assertIn("primes below %d: %d (%d units" % (job.limit, primes_below(job.limit), units), output)

    def test_only_a_ticket_issued_for_the_unit_counts(self):
        job = self.start_job(20000, 5000, ["--lease", "2"])
        with FrameClient(job.port) as conversation:
            def say(request):
                conversation.send_frame(request)
                return conversation.recv_frame().decode()

            first_ticket = work_reply(say("GET a"))[3]
            # A GET while the conversation holds a unit gives that unit back.
            unit, first, last, ticket = work_reply(say("GET a"))
            other_ticket = work_reply(ask(job.port, "GET b"))[3]
            count = primes_between(first, last)
            cases = [  # (answer, reply); none of the REJECTED ones may change the total
                ("RESULT %d 0" % unit, "REJECTED"),                                # missing
                ("RESULT %d 0 %s" % (unit, "0123456789abcdef" * 2), "REJECTED"),   # forged
                ("RESULT %d 0 %s" % (unit, other_ticket), "REJECTED"),             # another unit's
                ("RESULT %d 0 %s" % (unit, first_ticket), "REJECTED"),             # given back
                ("RESULT %d %d %s" % (unit, last - first + 1, ticket), "REJECTED"),  # no range holds it
                ("RESULT 99 0 %s" % ticket, "REJECTED"),                           # no such unit
                ("RESULT %d %d %s" % (unit, count, ticket), "OK"),
                ("RESULT %d 0 %s" % (unit, ticket), "REJECTED"),                   # a replay
                ("RESULT %d %d %s" % (unit, count, ticket), "REJECTED"),           # the same, again
            ]
            for answer, reply in cases:
                with self.subTest(answer=answer):
                    self.assertEqual(say(answer), reply)
        self.finish_with_workers(job, 4)

    def test_a_worker_keeping_one_conversation_is_served(self):
        job = self.start_job(20000, 5000)
        units = []
        with FrameClient(job.port) as conversation:
            while True:
                conversation.send_frame("GET keeper")
                reply = conversation.recv_frame().decode()
                if reply == "DONE":
                    break
                unit, first, last, ticket = work_reply(reply)
                conversation.send_frame("RESULT %d %d %s" % (unit, primes_between(first, last), ticket))
                self.assertEqual(conversation.recv_frame(), b"OK")
                units.append(unit)
        self.assertEqual(sorted(units), [1, 2, 3, 4])
        self.assertIn("primes below 20000: %d (4 units" % primes_below(20000), job.finish())

    def test_a_worker_waits_while_every_unit_is_out_and_disagreement_is_shown(self):
        metrics = os.path.join(self.directory, "hub.prom")
        job = self.start_job(10000, 5000, ["--quorum", "2", "--lease", "5", "--metrics", metrics])
        held = [work_reply(ask(job.port, "GET %s" % name)) for name in ("a", "b", "c", "d")]
        # Two names hold each unit; none is handed to a name twice.
        self.assertEqual(sorted(unit for unit, _, _, _ in held), [1, 1, 2, 2])
        self.assertRegex(ask(job.port, "GET a"), r"^WAIT [1-9]\d*$")
        unit, first, last, ticket = held[0]
        self.assertEqual(ask(job.port, "RESULT %d 0 %s" % (unit, ticket)), "OK")
        self.assertEqual(ask(job.port, "RESULT %d %d %s" % (unit, primes_between(first, last), held[1][3])), "OK")
        wait_for_text(metrics, r"^vok_job_units_disputed\{[^}]*\} 1$")
        self.finish_with_workers(job, 2, count=2)


if __name__ == "__main__":
    unittest.main()
