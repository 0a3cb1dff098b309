"""The example work server keeps its job in MariaDB when given a database:
the total, a quorum against a worker that lies, work handed out while the
database is stalled, answers that outlive a killed server, and a stop with
workers connected."""
import os
import re
import threading
import unittest

from database import DatabaseTestCase, TablesLocked
from example_job import ExampleJob, ask, first_work, primes_below, primes_between, stop_with_workers_on_linux_only, wait_for_text, work_reply
from harness import wait_until
from test_example_server import lying_worker


class ExampleServerWithDatabase(DatabaseTestCase):
    def start_job(self, limit, unit, options=(), ctrl_c=False):
        s = self.settings
        job = ExampleJob(limit, unit, [
            "--db", "%s:%s:%s:%s" % (s["VOK_DB_HOST"], s["VOK_DB_PORT"], s["VOK_DB_USER"], s["VOK_DB_NAME"])]
            + list(options), env=dict(os.environ, VOK_DB_PASSWORD=s["VOK_DB_PASSWORD"]), ctrl_c=ctrl_c)
        self.addCleanup(job.kill)
        return job

    def wait_for_sql(self, statement, least, timeout=30):
        """Waits until the statement's one number is at least `least`."""
        wait_until(lambda: int(self.sql(statement) or 0) >= least, "%s to reach %d" % (statement, least), timeout)

    def test_work_is_handed_out_while_the_database_is_stalled(self):
        # Workers' claims make the server lease units ahead of them, with
        # their tickets; with the job's tables locked, GETs are answered from
        # those, and each worker's name reaches its ticket once they are free.
        job = self.start_job(1000000, 1000, ["--job", "stalled"])
        first_work(job.port, "early")
        for n in range(10):
            ask(job.port, "GET warm-%d" % n)
        self.wait_for_sql("SELECT COUNT(*) FROM prime_job_tickets WHERE job = 'stalled' AND worker IS NULL", 5)
        with TablesLocked(self.settings, ["prime_job_units", "prime_job_tickets", "prime_job_hubs"]):
            units = [work_reply(ask(job.port, "GET stalled-%d" % n)) for n in range(5)]
        unit, first, last, ticket = units[0]
        self.assertEqual(ask(job.port, "RESULT %d %d %s" % (unit, primes_between(first, last), ticket)), "OK")
        self.assertEqual(self.sql("SELECT t.worker, t.primes, u.answered FROM prime_job_tickets t JOIN prime_job_units u "
                                  "ON u.job = t.job AND u.unit = t.unit WHERE t.ticket = '%s'" % ticket),
                         "stalled-0\t%d\t1\n" % primes_between(first, last))
        self.assertEqual(len({unit[0] for unit in units}), 5)

    def test_answers_taken_outlive_a_killed_server_whose_units_go_out_again(self):
        # The server holds units leased ahead of its workers when it dies:
        # the answer it said OK to is in the table, and a server started on
        # the job afterwards finishes it, those units included, after their lease.
        limit, unit_size = 100000, 5000
        killed = self.start_job(limit, unit_size, ["--job", "killed", "--lease", "2"])
        unit, first, last, ticket = first_work(killed.port, "w1")
        for n in range(5):
            ask(killed.port, "GET held-%d" % n)
        self.assertEqual(ask(killed.port, "RESULT %d %d %s" % (unit, primes_between(first, last), ticket)), "OK")
        killed.server.kill()
        killed.server.wait()
        self.assertEqual(self.sql("SELECT answered, primes FROM prime_job_units WHERE job = 'killed' AND unit = %d"
                                  % unit), "1\t%d\n" % primes_between(first, last))
        self.assertGreater(int(self.sql("SELECT COUNT(*) FROM prime_job_units WHERE job = 'killed' AND answered = 0 "
                                        "AND lease_until IS NOT NULL")), 0)
        second = self.start_job(limit, unit_size, ["--job", "killed", "--lease", "2"])
        worker = second.start_client("w2")
        output = second.finish()
        worker.communicate(timeout=60)
        self.assertIn("primes below %d: %d (20 units" % (limit, primes_below(limit)), output)

    def test_the_pool_is_larger_than_for_a_job_in_memory(self):
        # Each answer keeps its thread until its commit; the default pool
        # leaves room for many to share one.
        metrics = os.path.join(self.directory, "hub.prom")
        self.start_job(1000000, 1000, ["--job", "pool", "--metrics", metrics])
        wait_for_text(metrics, r"^vok_server_slots\{[^}]*\} 128$")

    def test_results_are_recorded_per_unit(self):
        job = self.start_job(50000, 5000, ["--job", "per-unit"])
        clients = [job.start_client("worker-%d" % i) for i in (1, 2)]
        output = job.finish()
        for client in clients:
            client.communicate(timeout=60)
        expected = primes_below(50000)
        self.assertIn("primes below 50000: %d" % expected, output)
        self.assertEqual(self.sql("SELECT COUNT(*), SUM(primes), MIN(first_number), "
                                  "MAX(last_number) FROM prime_job_units WHERE job = 'per-unit'"),
                         "10\t%d\t0\t49999\n" % expected)

    def test_a_worker_answering_zero_cannot_change_the_total_with_a_quorum_of_two(self):
        job = self.start_job(100000, 5000, ["--job", "quorum", "--quorum", "2"])
        stop, answered = threading.Event(), []
        liar = threading.Thread(target=lying_worker, args=(job.port, "liar", stop, answered))
        liar.start()
        self.addCleanup(liar.join)
        self.addCleanup(stop.set)
        wait_until(lambda: answered, "the liar to answer a unit")   # before honest workers take every unit
        workers = [job.start_client("worker-%d" % i) for i in (1, 2)]
        output = job.finish(timeout=120)
        for worker in workers:
            worker.communicate(timeout=60)
        self.assertIn("primes below 100000: %d (20 units" % primes_below(100000), output)

    def test_a_unit_marked_answered_outside_the_program_stops_the_hub_naming_it(self):
        self.start_job(50000, 5000, ["--job", "tampered"]).kill()   # the job's rows, made and left
        self.sql("UPDATE prime_job_units SET answered = 1 WHERE job = 'tampered' AND unit IN (3, 7)")
        job = self.start_job(50000, 5000, ["--job", "tampered"])
        worker = job.start_client("worker-1")
        output = job.finish()
        worker.communicate(timeout=60)
        self.assertRegex(output, r"stopped: database: units 3, 7 of job tampered are marked answered but hold no "
                                 r"count")

    @stop_with_workers_on_linux_only
    def test_interrupt_with_workers_connected_stops_at_once_and_reports(self):
        job = self.start_job(3000000, 10000, ["--job", "interrupted"], ctrl_c=True)
        workers = [job.start_client("worker-%d" % i) for i in (1, 2)]
        self.wait_for_sql("SELECT COALESCE(SUM(done), 0) FROM prime_job_hubs WHERE job = 'interrupted'", 1, timeout=60)
        job.interrupt()
        output = job.finish(timeout=30)
        self.assertEqual(job.server.returncode, 0, output)
        done = re.search(r"^stopped with (\d+) of 300 units done \(\d+ primes so far\)$", output, re.M)
        self.assertIsNotNone(done, output)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM prime_job_units WHERE job = 'interrupted' AND answered = 1"),
                         done.group(1) + "\n")
        for worker in workers:
            worker.communicate(timeout=60)


if __name__ == "__main__":
    unittest.main()
