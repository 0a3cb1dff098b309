"""Several example servers share one job through MariaDB: leases, tickets
and the end of the job hold across servers, killed servers and lost
workers."""
import os
import re
import subprocess
import unittest

from database import DatabaseTestCase
from example_job import ExampleJob, ask, first_work, primes_below, start_worker, units_computed
from harness import wait_until

LIMIT, UNIT, UNITS = 200000, 10000, 20
LEASE = 2   # seconds; short, so that units of lost servers and workers come back soon


class SharedJob(DatabaseTestCase):
    def start_servers(self, job, count, lease=LEASE, listen=True, unit=UNIT):
        """`count` servers on one job, started together."""
        s = self.settings
        options = ["--db", "%s:%s:%s:%s" % (s["VOK_DB_HOST"], s["VOK_DB_PORT"], s["VOK_DB_USER"],
                                            s["VOK_DB_NAME"]),
                   "--job", job, "--lease", str(lease)]
        env = dict(os.environ, VOK_DB_PASSWORD=s["VOK_DB_PASSWORD"])
        servers = [ExampleJob(LIMIT, unit, options, env=env, wait=False) for _ in range(count)]
        for server in servers:
            self.addCleanup(server.kill)
        for server in servers:
            if listen:
                server.wait_listening()
        return servers

    def start_workers(self, ports, count):
        workers = []
        for i in range(count):
            order = ports[i % len(ports):] + ports[:i % len(ports)]   # spread over the servers
            worker = start_worker(order, "worker-%d" % i)
            self.addCleanup(worker.kill)
            workers.append(worker)
        return workers

    def finish_workers(self, workers):
        # A worker tries a lost server for about 15 s per request (and after a
        # unit, for its count and then its next request) before it moves on;
        # after the job it may find every other server gone. A killed server's
        # port may answer in silence for a while (taken by another test's
        # server meanwhile, or, under Wine, still listening), and a silent
        # server costs the worker its 120 s reply limit.
        outputs = []
        for worker in workers:
            try:
                outputs.append(worker.communicate(timeout=300)[0])
            except subprocess.TimeoutExpired:
                worker.kill()
                printed, errors = worker.communicate()
                self.fail("a worker did not end within 300 s; it printed:\n%s--- standard error\n%s"
                          % (printed, errors))
        return outputs

    def assert_job_complete(self, job, units=UNITS):
        """The table holds every unit once with the right total, each unit's
        count on one of its tickets, and each unit settled by a server of the
        job whose figures hold exactly the units and primes the table gives
        it (a unit counted twice would add to them twice)."""
        self.assertEqual(self.sql("SELECT COUNT(*), COUNT(primes), SUM(primes) FROM prime_job_units "
                                  "WHERE job = '%s'" % job),
                         "%d\t%d\t%d\n" % (units, units, primes_below(LIMIT)))
        self.assertEqual(self.sql("SELECT COUNT(*) FROM prime_job_units u WHERE u.job = '%s' AND NOT EXISTS "
                                  "(SELECT 1 FROM prime_job_tickets t WHERE t.job = u.job AND t.unit = u.unit "
                                  "AND t.primes = u.primes AND t.revoked = 0)" % job), "0\n")
        self.assertEqual(self.sql("SELECT COUNT(*) FROM prime_job_units u LEFT JOIN prime_job_hubs h "
                                  "ON h.job = u.job AND h.hub = u.answered_by WHERE u.job = '%s' AND h.hub IS NULL"
                                  % job), "0\n")
        figures = self.sql("SELECT h.done, h.primes, COUNT(u.unit), COALESCE(SUM(u.primes), 0) FROM prime_job_hubs h "
                           "LEFT JOIN prime_job_units u ON u.job = h.job AND u.answered_by = h.hub "
                           "WHERE h.job = '%s' GROUP BY h.hub, h.done, h.primes" % job)
        for line in figures.splitlines():
            done, primes, settled, settled_primes = line.split("\t")
            self.assertEqual((done, primes), (settled, settled_primes), figures)

    def test_three_servers_finish_the_job_when_one_is_killed(self):
        # Small units make a job long enough to kill a server in its middle.
        units = 100
        servers = self.start_servers("killed-server", 3, unit=LIMIT // units)
        workers = self.start_workers([server.port for server in servers], 4)
        wait_until(lambda: int(self.sql("SELECT COUNT(primes) FROM prime_job_units WHERE job = 'killed-server'")
                               or 0) >= 10, "ten units computed", timeout=60)
        servers[0].server.kill()
        killed_output = servers[0].server.communicate()[0]
        self.assertNotIn("primes below %d: " % LIMIT, killed_output)   # killed in the middle of the job
        outputs = [server.finish() for server in servers[1:]]
        self.finish_workers(workers)
        for output in outputs:
            self.assertIn("primes below %d: %d (%d units" % (LIMIT, primes_below(LIMIT), units),
                          output)
        self.assert_job_complete("killed-server", units=units)

    def test_a_lost_unit_comes_back_when_its_lease_ends(self):
        # A worker that vanishes in the middle of a unit, and one whose answer
        # no unit can hold, lose their units to the lease only.
        for case in ("vanished", "impossible answer"):
            with self.subTest(case):
                job = "lost-worker-" + case.replace(" ", "-")
                server, = self.start_servers(job, 1)
                unit, _, _, ticket = first_work(server.port, "lost")
                if case == "impossible answer":   # more primes than the unit has numbers
                    self.assertEqual(ask(server.port, "RESULT %d 4294967296 %s" % (unit, ticket)), "REJECTED")
                self.finish_workers(self.start_workers([server.port], 2))
                output = server.finish()
                self.assertIn("primes below %d: %d" % (LIMIT, primes_below(LIMIT)), output)
                self.assert_job_complete(job)
                self.assertNotIn("lost", self.sql("SELECT DISTINCT worker FROM prime_job_tickets t "
                                                  "JOIN prime_job_units u ON u.job = t.job AND u.unit = t.unit "
                                                  "WHERE t.job = '%s' AND t.primes IS NOT NULL" % job))

    def test_servers_started_together_create_the_job_once(self):
        servers = self.start_servers("started-together", 2, lease=60)
        workers = self.finish_workers(self.start_workers([server.port for server in servers], 3))
        outputs = [server.finish() for server in servers]
        announced = sorted(re.match(r"(created|joined) job ", output).group(1) for output in outputs)
        self.assertEqual(announced, ["created", "joined"], outputs)
        # No lease ran out, so a unit handed out twice would be computed twice.
        self.assertEqual(sum(units_computed(w) for w in workers), UNITS, workers)
        self.assert_job_complete("started-together")

        # A server started for the finished job prints its total and stops.
        late, = self.start_servers("started-together", 1, listen=False)
        output = late.finish(timeout=30)
        self.assertIn("primes below %d: %d" % (LIMIT, primes_below(LIMIT)), output)
        self.assertNotIn("counting primes", output)


if __name__ == "__main__":
    unittest.main()
