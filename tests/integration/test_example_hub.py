"""The example work server's protocol, request by request: tickets, leases,
the quorum's disputes, and a worker that keeps one conversation."""
import os
import unittest

from example_job import ExampleJobTestCase, ask, primes_below, primes_between, read_text, wait_for_text, work_reply
from harness import FrameClient, linux_only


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

    def test_no_worker_name_and_no_address_holds_more_than_its_share(self):
        metrics = os.path.join(self.directory, "hub.prom")
        job = self.start_job(1000000, 100, ["--metrics", metrics])   # 10,000 units: none runs out
        # (caller address, its requests, each on a conversation of its own, the units it may hold)
        cases = [("127.0.0.2", lambda i: "GET", 32),
                 ("127.0.0.3", lambda i: "GET greedy", 8),
                 ("127.0.0.4", lambda i: "GET greedy-%d" % i, 32)]
        for address, request, most in cases:
            with self.subTest(address=address):
                replies = [ask(job.port, request(i), address) for i in range(most + 3)]
                self.assertTrue(all(reply.startswith("WORK ") for reply in replies[:most]), replies)
                self.assertEqual(replies[most:], ["WAIT 5"] * 3)
        work_reply(ask(job.port, "GET honest"))
        # The callers without a name at one address are one worker: 1 + 1 + 32 + 1.
        wait_for_text(metrics, r"^vok_job_workers\{[^}]*\} 35$")
        wait_for_text(metrics, r"^vok_server_slots\{[^}]*\} 16$")   # the pool's use is shown too

    def test_a_quorum_wider_than_the_workers_seen_is_shown_and_said(self):
        metrics = os.path.join(self.directory, "hub.prom")
        job = self.start_job(10000, 5000, ["--quorum", "3", "--metrics", metrics])
        for name in ("a", "b", "a", "b"):
            unit, first, last, ticket = work_reply(ask(job.port, "GET " + name))
            self.assertEqual(ask(job.port, "RESULT %d %d %s" % (unit, primes_between(first, last), ticket)), "OK")
        wait_for_text(metrics, r"^vok_job_units_waiting\{[^}]*\} 2$")
        job.server.kill()
        output = job.server.communicate()[0]
        self.assertRegex(output, r"progress: 0 of 2 units done, 0 out, 2 waiting for more answers, 0 in dispute, "
                                 r"2 workers")
        self.assertIn("warning: a unit counts once 3 workers agree, but 2 were seen within a lease: "
                      "2 units wait for another worker's answer", output)

    @linux_only("the links planted here are Unix symbolic links, which Wine's file calls follow; on Windows "
                "a user needs a privilege to make one, and the file is removed before it is renamed")
    def test_the_metrics_file_is_never_written_through_a_link(self):
        metrics = os.path.join(self.directory, "hub.prom")
        victim = os.path.join(self.directory, "victim")
        with open(victim, "w") as text:
            text.write("untouched\n")
        for planted in (metrics + ".tmp", metrics):
            os.symlink(victim, planted)
        job = self.start_job(10000, 5000, ["--metrics", metrics])
        wait_for_text(metrics, r"^vok_job_units\{[^}]*\} 2$")
        self.assertFalse(os.path.islink(metrics))
        self.assertEqual(read_text(victim), "untouched\n")
        self.finish_with_workers(job, 2)


if __name__ == "__main__":
    unittest.main()
