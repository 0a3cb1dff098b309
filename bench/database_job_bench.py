#!/usr/bin/env python3
"""Units per second that the MariaDB job store coordinates, with one hub and with two.

Starts a private MariaDB server (scripts/test-mariadb.sh) and runs, on a new job
of 50,000 units of size 1 each time, 32 workers with no compute in all (script
threads of bench/database_job_bench.lua, 16 per hub with two hubs) for at most
--seconds, with:
  - the store as it was before tickets (examples/database_job.lua at --baseline,
    the baseline): one statement transaction per claim and per result, and a
    count over the whole job after each result;
  - the store of this tree: batches of units leased per transaction, writes
    queued behind the connection and committed together.
Rounds alternate the set-ups; the median of the rounds counts. Prints units per
second and the ratio to the baseline with one hub.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from fetch_bench import mariadb_command, read_settings  # noqa: E402

VOKSERVER = os.environ.get("VOKSERVER", os.path.join(ROOT, "build", "vokserver"))
HUB = os.path.join(ROOT, "bench", "database_job_bench.lua")
UNITS, WORKERS = 50000, 32
BASELINE = "fef3182"   # the last commit with the store before tickets


class Hub:
    """One vokserver running the bench hub; its lines are read as they come."""

    def __init__(self, env, go):
        self.go = go
        os.mkfifo(go)
        self.process = subprocess.Popen([VOKSERVER, HUB], env=dict(env, VOK_BENCH_GO=go),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.ready = threading.Event()
        self.recorded = None
        self.recorded_at = None
        self.lines = []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            if line == "ready\n":
                self.ready.set()
            elif line.startswith("recorded "):
                self.recorded, self.recorded_at = int(line.split()[1]), time.monotonic()
            elif not line.startswith("unit "):
                self.lines.append(line)
        self.ready.set()

    def finish(self):
        self.process.wait(timeout=600)
        self.reader.join()
        if self.recorded is None:
            sys.exit("a hub did not finish:\n" + "".join(self.lines))


def run_round(store, hubs, seconds, base_env, database, directory):
    subprocess.run(mariadb_command(database, "-e", "DROP DATABASE IF EXISTS vok_jobbench; "
                                                   "CREATE DATABASE vok_jobbench"),
                   env=base_env, check=True)
    env = dict(base_env, VOK_BENCH_STORE=store, VOK_BENCH_JOB="bench", VOK_BENCH_UNITS=str(UNITS),
               VOK_BENCH_WORKERS=str(WORKERS // hubs), VOK_BENCH_SECONDS=str(seconds))
    started = [Hub(env, os.path.join(directory, "go-%d-%d" % (hubs, n))) for n in range(hubs)]
    for hub in started:
        hub.ready.wait(120)
    go = time.monotonic()
    for hub in started:
        with open(hub.go, "w") as fifo:
            fifo.write("go\n")
    for hub in started:
        hub.finish()
        os.unlink(hub.go)
    return sum(hub.recorded for hub in started) / (max(hub.recorded_at for hub in started) - go)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3, help="rounds of every set-up; the median counts")
    parser.add_argument("--seconds", type=int, default=20, help="longest run of one set-up")
    parser.add_argument("--baseline", default=BASELINE, help="commit of the baseline store")
    args = parser.parse_args()

    server_dir = os.path.join(ROOT, "build", "mariadb-bench")
    server_script = os.path.join(ROOT, "scripts", "test-mariadb.sh")
    subprocess.run([server_script, "start", server_dir], check=True)
    try:
        with tempfile.TemporaryDirectory() as directory:
            baseline = os.path.join(directory, "baseline")
            os.mkdir(baseline)
            with open(os.path.join(baseline, "database_job.lua"), "w") as store:
                store.write(subprocess.run(["git", "-C", ROOT, "show", args.baseline + ":examples/database_job.lua"],
                                           capture_output=True, text=True, check=True).stdout)
            settings = read_settings(os.path.join(server_dir, "server.env"))
            env = dict(os.environ, MYSQL_PWD=settings["VOK_DB_PASSWORD"],
                       VOK_DB_PASSWORD=settings["VOK_DB_PASSWORD"], VOK_BENCH_DB_HOST=settings["VOK_DB_HOST"],
                       VOK_BENCH_DB_PORT=settings["VOK_DB_PORT"], VOK_BENCH_DB_USER=settings["VOK_DB_USER"],
                       VOK_BENCH_DB_NAME="vok_jobbench")
            setups = [("before tickets (baseline), 1 hub", baseline, 1),
                      ("this tree, 1 hub", os.path.join(ROOT, "examples"), 1),
                      ("before tickets, 2 hubs", baseline, 2),
                      ("this tree, 2 hubs", os.path.join(ROOT, "examples"), 2)]
            rates = {name: [] for name, _, _ in setups}
            for _ in range(args.rounds):
                for name, store, hubs in setups:
                    rates[name].append(run_round(store, hubs, args.seconds, env, settings, directory))
    finally:
        subprocess.run([server_script, "stop", server_dir], check=True)

    print("%d units of size 1, %d workers with no compute, at most %d s per run, median of %d rounds on %d cores"
          % (UNITS, WORKERS, args.seconds, args.rounds, os.cpu_count()))
    print("%-36s %10s %8s %16s" % ("store", "units/s", "ratio", "slowest-fastest"))
    reference = statistics.median(rates[setups[0][0]])
    for name, _, _ in setups:
        median = statistics.median(rates[name])
        print("%-36s %10.0f %8.2f %8.0f-%.0f" % (name, median, median / reference,
                                                  min(rates[name]), max(rates[name])))


if __name__ == "__main__":
    main()
