"""The MariaDB job store, driven directly as the work server drives it:
tickets, the quorum, hubs sharing a job, and tables of an earlier version."""
import unittest

from database import PRELUDE, DatabaseTestCase, mariadb_client
from example_job import primes_below
from job_store import STORE, store_env

FORGED = "0123456789abcdef0123456789abcdef"

# Tables as the store before tickets wrote them, with a job half done.
EARLIER_TABLES = """
CREATE TABLE prime_jobs (job VARCHAR(64) NOT NULL PRIMARY KEY, limit_number BIGINT NOT NULL,
  unit_size BIGINT NOT NULL, units INT NOT NULL, total BIGINT NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, finished_at DATETIME NULL) ENGINE=InnoDB;
CREATE TABLE prime_job_units (job VARCHAR(64) NOT NULL, unit INT NOT NULL,
  first_number BIGINT NOT NULL, last_number BIGINT NOT NULL, leased_by VARCHAR(100) NULL,
  lease_until DATETIME(3) NULL, primes INT NULL, answered_by VARCHAR(100) NULL,
  PRIMARY KEY (job, unit)) ENGINE=InnoDB;
INSERT INTO prime_jobs (job, limit_number, unit_size, units) VALUES ('earlier', 20, 10, 2);
INSERT INTO prime_job_units (job, unit, first_number, last_number, primes)
  VALUES ('earlier', 1, 0, 9, 4), ('earlier', 2, 10, 19, NULL);
"""


class JobStore(DatabaseTestCase):
    def store_lines(self, source, database=None):
        settings = dict(self.settings, VOK_DB_NAME=database or self.settings["VOK_DB_NAME"])
        result = self.run_script(PRELUDE + STORE + source, env=store_env(settings), timeout=120)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stderr, "", result)
        return result.stdout.splitlines()

    def test_answers_count_only_with_their_units_tickets(self):
        lines = self.store_lines("""
            local job = open_store("tickets", 100, 10)
            assert(job.open())
            local a, b = claim(job, "w1"), claim(job, "w1")
            local right = primes(a.first, a.last)
            local function try(case, number, count, ticket, worker)
              print(case, (job.record(number, count, ticket, worker or "w1")))
            end
            try("forged", a.number, right, "%s")
            try("missing", a.number, right, nil)
            try("not a ticket", a.number, right, "' OR ''='")
            try("another unit's", a.number, right, b.ticket)
            try("more than a row holds", a.number, 2 ^ 40, a.ticket)
            try("another worker's", a.number, right, a.ticket, "w2")
            try("its own", a.number, right, a.ticket)
            try("sent again", a.number, right, a.ticket)
            try("changed", a.number, right + 1, a.ticket)
            job.give_back(b)
            try("given back", b.number, primes(b.first, b.last), b.ticket)
            local long = claim(job, string.rep("n", 1000))
            print("long name", (job.record(long.number, primes(long.first, long.last), long.ticket)))
            print("done", job.progress().done)
            work(job, "w2")
            local p = job.progress()
            print("finished", p.done, p.total, p.out)
            """ % FORGED)
        self.assertEqual(lines, [
            "forged\tfalse", "missing\tfalse", "not a ticket\tfalse", "another unit's\tfalse",
            "more than a row holds\tfalse", "another worker's\tfalse", "its own\ttrue", "sent again\tfalse",
            "changed\tfalse", "given back\tfalse", "long name\ttrue", "done\t2", "finished\t10\t%d\t0" % primes_below(100)])
        self.assertEqual(self.sql("SELECT COUNT(*), SUM(primes) FROM prime_job_units "
                                  "WHERE job = 'tickets' AND answered = 1"),
                         "10\t%d\n" % primes_below(100))

    def test_a_unit_goes_out_again_when_its_lease_ends_and_a_late_answer_changes_nothing(self):
        lines = self.store_lines("""
            local job = open_store("late", 10, 10, {lease = 1})
            assert(job.open())
            local late = claim(job, "slow")
            sleep(2)   -- its lease runs out
            local again = claim(job, "quick")
            print("same unit", again.number == late.number, again.ticket ~= late.ticket)
            print("quick", (job.record(again.number, primes(again.first, again.last), again.ticket, "quick")))
            print("slow", (job.record(late.number, 7, late.ticket, "slow")))
            work(job, "quick")
            local p = job.progress()
            print("finished", p.done, p.total)
            """)
        self.assertEqual(lines, ["same unit\ttrue\ttrue", "quick\ttrue", "slow\ttrue",
                                 "finished\t1\t%d" % primes_below(10)])

    def test_a_quorum_outvotes_a_worker_that_lies(self):
        # Every answer of the liar is 0; with a quorum of 2, a unit counts
        # only when two names agree, and never goes to one name twice.
        lines = self.store_lines("""
            local job = open_store("quorum", 3000, 100, {quorum = 2})
            assert(job.open())
            local first = claim(job, "liar")   -- heard at least once, however the threads take turns
            job.record(first.number, 0, first.ticket, "liar")
            work_together(job, {"honest-1", "honest-2", "liar"}, {liar = function() return 0 end})
            local p = job.progress()
            print("finished", p.done, p.total, p.disputed)
            """)
        self.assertEqual(lines, ["finished\t30\t%d\t0" % primes_below(3000)])
        self.assertEqual(self.sql("SELECT COUNT(*), SUM(primes) FROM prime_job_units "
                                  "WHERE job = 'quorum' AND answered = 1"),
                         "30\t%d\n" % primes_below(3000))
        self.assertEqual(self.sql("SELECT COUNT(*) FROM (SELECT unit FROM prime_job_tickets "
                                  "WHERE job = 'quorum' AND worker IS NOT NULL GROUP BY unit, worker HAVING COUNT(*) > 1) twice"),
                         "0\n")
        lies = int(self.sql("SELECT COUNT(*) FROM prime_job_tickets t JOIN prime_job_units u "
                            "ON u.job = t.job AND u.unit = t.unit WHERE t.job = 'quorum' "
                            "AND t.worker = 'liar' AND t.primes <> u.primes"))
        self.assertGreater(lies, 0)   # the liar was heard, and outvoted

    def test_under_a_quorum_a_name_counts_once_per_unit_and_an_unnamed_ticket_not_at_all(self):
        # Tickets as a lease lost while a hand-out's name was on its way, or
        # a hub killed before it wrote the name, leave them behind.
        lines = self.store_lines("""
            local job = open_store("names", 100, 10, {quorum = 2})
            assert(job.open())
            local unit = claim(job, "w1")
            local right = primes(unit.first, unit.last)
            local conn = DB.connect()
            local function try(case, ticket, worker)
              if ticket ~= unit.ticket then
                assert(conn:execute(string.format("INSERT INTO prime_job_tickets (ticket, job, unit, worker, hub) "
                  .. "VALUES ('%s', 'names', %d, %s, 'elsewhere')", ticket, unit.number, worker)))
              end
              print(case, (job.record(unit.number, right, ticket)), job.progress().done)
            end
            try("its own", unit.ticket)
            try("the same name's second", string.rep("a", 32), "'w1'")
            try("never named", string.rep("b", 32), "NULL")
            try("another name's", string.rep("c", 32), "'w2'")
            """)
        self.assertEqual(lines, ["its own\ttrue\t0", "the same name's second\tfalse\t0",
                                 "never named\tfalse\t0", "another name's\ttrue\t1"])

    def test_hubs_of_one_job_accept_each_others_tickets(self):
        lines = self.store_lines("""
            local a, b = open_store("two-hubs", 1000, 100), open_store("two-hubs", 1000, 100)
            assert(a.open()) assert(b.open())
            print("created", a.created, b.created)
            local from_a, from_b = claim(a, "w1"), claim(b, "w2")
            print("a's ticket at b", (b.record(from_a.number, primes(from_a.first, from_a.last), from_a.ticket)))
            print("b's ticket at a", (a.record(from_b.number, primes(from_b.first, from_b.last), from_b.ticket)))
            print("forged at b", (b.record(from_b.number, 0, "%s")))
            print("again at a", (a.record(from_a.number, primes(from_a.first, from_a.last), from_a.ticket)))
            local done = SemaCreate(0, 2)
            create_thread(function() work(a, "w1") SemaSignal(done) end)
            create_thread(function() work(b, "w2") SemaSignal(done) end)
            SemaWait(done) SemaWait(done)
            sleep(1)   -- the figures are read again after a second
            local pa, pb = a.progress(), b.progress()
            print("finished", pa.done, pa.total, pb.done, pb.total)
            """ % FORGED)
        total = primes_below(1000)
        self.assertEqual(lines, ["created\ttrue\tfalse", "a's ticket at b\ttrue", "b's ticket at a\ttrue",
                                 "forged at b\tfalse", "again at a\tfalse",
                                 "finished\t10\t%d\t10\t%d" % (total, total)])
        # No lease ran out, so no unit went out twice.
        self.assertEqual(self.sql("SELECT COUNT(*), COUNT(DISTINCT unit) FROM prime_job_tickets "
                                  "WHERE job = 'two-hubs'"), "10\t10\n")

    def test_tables_of_an_earlier_version_are_refused_as_they_are(self):
        database = self.settings["VOK_DB_NAME"] + "_earlier"
        mariadb_client(self.settings, "-e", "DROP DATABASE IF EXISTS %s; CREATE DATABASE %s"
                       % (database, database))
        mariadb_client(self.settings, database, stdin=EARLIER_TABLES)
        lines = self.store_lines("""
            local job = open_store("earlier", 20, 10)
            print(job.open(), job.failure())
            """, database=database)
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^false\tthe tables prime_jobs and prime_job_units in \S+ were written "
                                   r"by an earlier version of database_job\.lua.*finish their jobs with that "
                                   r"version, or move the tables aside \(RENAME TABLE prime_jobs TO "
                                   r"prime_jobs_old, prime_job_units TO prime_job_units_old\)")
        unchanged = mariadb_client(self.settings, "--batch", "--skip-column-names", database, "-e",
                                   "SELECT unit, primes FROM prime_job_units ORDER BY unit; SHOW TABLES")
        self.assertEqual(unchanged, "1\t4\n2\tNULL\nprime_job_units\nprime_jobs\n")


if __name__ == "__main__":
    unittest.main()
