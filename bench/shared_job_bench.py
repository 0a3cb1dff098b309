#!/usr/bin/env python3
"""Wall time of the main job with 1, 2 and 3 servers sharing it through MariaDB.

Starts a private MariaDB server (scripts/test-mariadb.sh) and runs the example
job (primes below 2,000,000 in 40 units) with four workers spread over the
servers:
  - one server keeping the job in memory (the baseline),
  - 1, 2 and 3 servers keeping it in the database, each job new.
The wall time runs from the workers' start to the last server's end; the
median of several runs counts. Prints seconds and the ratio of the baseline's
time to each.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
os.environ.setdefault("VOKSERVER", os.path.join(ROOT, "build", "vokserver"))

from example_job import ExampleJob, primes_below, start_worker  # noqa: E402
from fetch_bench import mariadb_command, read_settings  # noqa: E402

LIMIT, UNIT, WORKERS = 2000000, 50000, 4


def run_job(server_options, servers, env):
    jobs = [ExampleJob(LIMIT, UNIT, server_options, env=env, wait=False) for _ in range(servers)]
    try:
        for job in jobs:
            job.wait_listening()
        ports = [job.port for job in jobs]
        start = time.perf_counter()
        workers = [start_worker(ports[i % servers:] + ports[:i % servers], "worker-%d" % i)
                   for i in range(WORKERS)]
        outputs = [job.finish(timeout=300) for job in jobs]
        elapsed = time.perf_counter() - start
        for worker in workers:
            worker.communicate(timeout=60)
    finally:
        for job in jobs:
            job.kill()
    expected = "primes below %d: %d " % (LIMIT, primes_below(LIMIT))
    if not all(expected in output for output in outputs):
        sys.exit("a server did not finish with the known answer:\n" + "\n".join(outputs))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3, help="runs per set-up; the median counts")
    args = parser.parse_args()

    server_dir = os.path.join(ROOT, "build", "mariadb-bench")
    server_script = os.path.join(ROOT, "scripts", "test-mariadb.sh")
    subprocess.run([server_script, "start", server_dir], check=True)
    try:
        settings = read_settings(os.path.join(server_dir, "server.env"))
        env = dict(os.environ, MYSQL_PWD=settings["VOK_DB_PASSWORD"],
                   VOK_DB_PASSWORD=settings["VOK_DB_PASSWORD"])
        subprocess.run(mariadb_command(settings, "-e", "DROP DATABASE IF EXISTS vok_bench; "
                                                       "CREATE DATABASE vok_bench"),
                       env=env, check=True)
        database = "%s:%s:%s:vok_bench" % (settings["VOK_DB_HOST"], settings["VOK_DB_PORT"],
                                           settings["VOK_DB_USER"])
        timings = [("1 server, job in memory (baseline)",
                    [run_job([], 1, env) for _ in range(args.runs)])]
        for servers in (1, 2, 3):
            times = [run_job(["--db", database, "--job", "bench-%d-%d-%d" % (servers, run, os.getpid())],
                             servers, env) for run in range(args.runs)]
            timings.append(("%d server%s, job in MariaDB" % (servers, "s" if servers > 1 else ""),
                            times))
    finally:
        subprocess.run([server_script, "stop", server_dir], check=True)

    print("primes below %d in %d units, %d workers, median of %d runs on %d cores"
          % (LIMIT, LIMIT // UNIT, WORKERS, args.runs, os.cpu_count()))
    print("%-36s %10s %8s %14s" % ("servers", "seconds", "ratio", "fastest-slowest"))
    baseline = statistics.median(timings[0][1])
    for name, times in timings:
        median = statistics.median(times)
        print("%-36s %10.2f %8.2f %7.2f-%.2f" % (name, median, baseline / median, min(times), max(times)))


if __name__ == "__main__":
    main()
