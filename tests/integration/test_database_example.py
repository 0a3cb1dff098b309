"""The example work server keeps its job in MariaDB when given a database."""
import os
import unittest

from database import DatabaseTestCase
from example_job import ExampleJob, primes_below


class ExampleServerWithDatabase(DatabaseTestCase):
    def test_results_are_recorded_per_unit(self):
        s = self.settings
        job = ExampleJob(50000, 5000, [
            "--db", "%s:%s:%s:%s" % (s["VOK_DB_HOST"], s["VOK_DB_PORT"], s["VOK_DB_USER"],
                                     s["VOK_DB_NAME"])],
            env=dict(os.environ, VOK_DB_PASSWORD=s["VOK_DB_PASSWORD"]))
        self.addCleanup(job.kill)
        clients = [job.start_client("worker-%d" % i) for i in (1, 2)]
        output = job.finish()
        for client in clients:
            client.communicate(timeout=60)
        expected = primes_below(50000)
        self.assertIn("primes below 50000: %d" % expected, output)
        self.assertEqual(self.sql("SELECT COUNT(*), SUM(primes), MIN(first_number), "
                                  "MAX(last_number) FROM prime_job_units"),
                         "10\t%d\t0\t49999\n" % expected)


if __name__ == "__main__":
    unittest.main()
