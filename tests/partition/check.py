"""Checks a partition test's run: the job in the database, the workers'
records, the hubs' output and the run's events. One line per property with
PASS or FAIL, and the seed; exits 1 on any FAIL."""
import argparse
import glob
import os
import re
import subprocess
import sys


def sql(directory, node, statement):
    """The rows of a statement on a node, as lists of text, or None when it fails."""
    done = subprocess.run(
        ["mariadb", "--no-defaults", "--socket=%s/node%d/mysqld.sock" % (directory, node), "--user=root",
         "--batch", "--skip-column-names", "vok", "-e", statement],
        capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        return None
    return [line.split("\t") for line in done.stdout.splitlines()]


def events(directory):
    """(time, words) of each line of the run's events file."""
    with open(os.path.join(directory, "events")) as lines:
        return [(float(line.split()[0]), line.split()[1:]) for line in lines]


def records(directory):
    """The words of every line the workers recorded."""
    lines = []
    for path in sorted(glob.glob(os.path.join(directory, "worker*.rec"))):
        with open(path) as record:
            lines += [line.split() for line in record]
    return lines


class Run:
    def __init__(self, args):
        self.args = args
        self.dir = args.dir
        self.job = args.job
        self.node = next((n for n in (1, 2, 3) if self.state(n) == "Synced"), 1)

    def state(self, node):
        rows = sql(self.dir, node, "SHOW STATUS LIKE 'wsrep_local_state_comment'")
        return rows[0][1] if rows else "unreachable"

    def query(self, statement, node=None):
        return sql(self.dir, node or self.node, statement.replace("JOB", "'%s'" % self.job))

    def counted_once(self):
        rows = self.query("SELECT COUNT(*), COUNT(primes) FROM prime_job_units WHERE job = JOB")
        # A unit counted twice would add to its hub's figures twice.
        figures = self.query(
            "SELECT COUNT(*) FROM prime_job_hubs h WHERE h.job = JOB AND (h.done, h.primes) <> "
            "(SELECT COUNT(*), COALESCE(SUM(u.primes), 0) FROM prime_job_units u "
            "WHERE u.job = h.job AND u.answered_by = h.hub)")
        strays = self.query("SELECT COUNT(*) FROM prime_job_units WHERE job = JOB "
                            "AND answered_by NOT IN (SELECT hub FROM prime_job_hubs WHERE job = JOB)")
        units = "%d" % self.args.units
        return rows == [[units, units]] and figures == [["0"]] and strays == [["0"]], \
            "units and counts %s, hubs whose figures disagree %s, units of no hub %s" % (rows, figures, strays)

    def total_exact(self):
        rows = self.query("SELECT (SELECT SUM(primes) FROM prime_job_units WHERE job = JOB), "
                          "(SELECT total FROM prime_jobs WHERE job = JOB)")
        expected = "%d" % self.args.expected
        return rows == [[expected, expected]], "sum of the units and the job's total: %s" % rows

    def no_ok_lost(self):
        answers = [line for line in records(self.dir) if line[0] == "RESULT" and line[-1] == "OK"]
        counts = dict(self.query("SELECT unit, primes FROM prime_job_units WHERE job = JOB") or [])
        stored = dict(self.query("SELECT ticket, primes FROM prime_job_tickets WHERE job = JOB") or [])
        lost = [" ".join(line) for line in answers
                if counts.get(line[2]) != line[3] or stored.get(line[4]) != line[3]]
        return not lost, "%d answers taken with OK, %d not in the database with their count%s" % (
            len(answers), len(lost), (": " + "; ".join(lost[:5])) if lost else "")

    def no_hub_stuck(self):
        run = events(self.dir)
        heals = [at for at, words in run if words == ["heal"]]
        finished = [at for at, words in run if words == ["all-hubs-finished"]]
        if not finished:
            return False, "the hubs had not all finished %d s after the last heal" % self.args.bound
        took = finished[0] - (heals[-1] if heals else finished[0])
        return took <= self.args.bound, "every hub finished the job %.0f s after the last heal" % took

    def hubs_came_back(self):
        killed = {os.path.basename(words[1]) for _, words in events(self.dir) if words[0] == "killed"}
        logs = sorted(glob.glob(os.path.join(self.dir, "hub*.log")), key=run_order)
        last = {}
        for log in logs:
            last[os.path.basename(log).split(".")[0]] = log
        said, silent = 0, []
        for log in logs:
            with open(log) as output:
                text = output.read()
            if log in last.values():
                if "primes below %d: %d " % (self.args.limit, self.args.expected) not in text:
                    silent.append(os.path.basename(log) + " (the last run) has no total")
            elif re.search(r"^(stopped: )?database: ", text, re.M):
                said += 1
            elif os.path.basename(log) not in killed:
                silent.append(os.path.basename(log) + " stopped without a word")
        return not silent, "runs stopped on their database: %d, killed: %d%s" % (
            said, len(killed), (": " + "; ".join(silent)) if silent else "")

    def nodes_agree(self):
        states = [self.state(n) for n in (1, 2, 3)]
        rows = [self.query("SELECT COUNT(primes), SUM(primes) FROM prime_job_units WHERE job = JOB", n)
                for n in (1, 2, 3)]
        unjoined = [" ".join(words) for _, words in events(self.dir) if "rejoin" in words]
        return states == ["Synced"] * 3 and rows[0] == rows[1] == rows[2] and not unjoined, \
            "states %s, rows %s%s" % (states, rows, "; " + "; ".join(unjoined) if unjoined else "")


def run_order(path):
    """hubN.RUN.log in the order N, RUN."""
    hub, run = re.search(r"hub(\d+)\.(\d+)\.log$", path).groups()
    return int(hub), int(run)


PROPERTIES = [
    ("every unit counted exactly once", Run.counted_once),
    ("the total exact", Run.total_exact),
    ("no OK lost", Run.no_ok_lost),
    ("no hub stuck after the last heal", Run.no_hub_stuck),
    ("hubs that lost their database said so and came back", Run.hubs_came_back),
    ("the nodes synced and agreeing", Run.nodes_agree),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("--dir", "--job"):
        parser.add_argument(option, required=True)
    for option in ("--seed", "--units", "--limit", "--expected", "--bound"):
        parser.add_argument(option, type=int, required=True)
    args = parser.parse_args()
    run = Run(args)
    failed = 0
    for name, check in PROPERTIES:
        passed, detail = check(run)
        failed += not passed
        print("%s  %s (%s)" % ("PASS" if passed else "FAIL", name, detail))
    print("seed %d: %s" % (args.seed, "all properties hold" if not failed else "%d properties violated" % failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
