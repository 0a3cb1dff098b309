#!/usr/bin/env python3
"""Fetch throughput of luasql against the mariadb command-line client.

Starts a private MariaDB server (scripts/test-mariadb.sh), fills a table of
100,000 rows and 4 columns, and reads it whole with the same SELECT:
  - vokserver, rows taken with cur:fetch() (separate values),
  - vokserver, rows taken with cur:fetch(t, "a") (one reused table, by name),
  - mariadb --batch, writing the rows to /dev/null (the baseline).
Each run is a fresh process that connects, runs the query and reads every row;
the best wall time of several runs counts. Prints rows per second and the
ratio of each vokserver form to the baseline.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QUERY = "SELECT id, name, amount, created FROM fetch_bench"

LUA_READER = """
local env = luasql.mysql()
local conn = assert(env:connect(os.getenv("VOK_DB_NAME"), os.getenv("VOK_DB_USER"),
  os.getenv("VOK_DB_PASSWORD"), os.getenv("VOK_DB_HOST"), tonumber(os.getenv("VOK_DB_PORT"))))
local cur = assert(conn:execute(os.getenv("BENCH_QUERY")))
local rows = 0
if os.getenv("BENCH_FORM") == "names" then
  local t = {}
  while cur:fetch(t, "a") do rows = rows + 1 end
else
  while cur:fetch() do rows = rows + 1 end
end
print(rows)
"""


def read_settings(path):
    settings = {}
    with open(path) as env_file:
        for line in env_file:
            key, _, value = line.strip().partition("=")
            settings[key] = value
    return settings


def mariadb_command(settings, *args):
    return ["mariadb", "--no-defaults", "--protocol=tcp", "-h", settings["VOK_DB_HOST"],
            "-P", settings["VOK_DB_PORT"], "-u", settings["VOK_DB_USER"]] + list(args)


def best_time(command, env, runs, expect_rows=None):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        completed = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
        elapsed = time.perf_counter() - start
        if expect_rows is not None and completed.stdout.strip() != str(expect_rows):
            sys.exit("unexpected output: %r %r" % (completed.stdout, completed.stderr))
        best = elapsed if best is None else min(best, elapsed)
    return best


def fill_table(settings, env, rows):
    statements = """
        DROP DATABASE IF EXISTS vok_bench; CREATE DATABASE vok_bench; USE vok_bench;
        CREATE TABLE fetch_bench (id INT PRIMARY KEY, name VARCHAR(32), amount DOUBLE,
                                  created DATETIME);
        INSERT INTO fetch_bench SELECT seq, CONCAT('name-', seq), seq * 1.25,
          '2026-01-01 00:00:00' + INTERVAL seq SECOND FROM seq_1_to_%d;
    """ % rows
    subprocess.run(mariadb_command(settings), input=statements, env=env, text=True, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="build directory holding vokserver (default: build)")
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5, help="runs per reader; the best counts")
    args = parser.parse_args()

    vokserver = os.path.join(os.path.abspath(args.build), "vokserver")
    server_dir = os.path.join(os.path.abspath(args.build), "mariadb-bench")
    server_script = os.path.join(ROOT, "scripts", "test-mariadb.sh")
    subprocess.run([server_script, "start", server_dir], check=True)
    try:
        settings = read_settings(os.path.join(server_dir, "server.env"))
        env = dict(os.environ, MYSQL_PWD=settings["VOK_DB_PASSWORD"], VOK_DB_NAME="vok_bench",
                   BENCH_QUERY=QUERY, **settings)
        fill_table(settings, env, args.rows)
        with tempfile.TemporaryDirectory() as directory:
            script = os.path.join(directory, "reader.lua")
            with open(script, "w") as reader:
                reader.write(LUA_READER)
            baseline = best_time(mariadb_command(settings, "--batch", "--skip-column-names",
                                                 "-e", QUERY, "vok_bench"), env, args.runs)
            values = best_time([vokserver, script], dict(env, BENCH_FORM="values"),
                               args.runs, args.rows)
            names = best_time([vokserver, script], dict(env, BENCH_FORM="names"),
                              args.runs, args.rows)
    finally:
        subprocess.run([server_script, "stop", server_dir], check=True)

    print("%d rows x 4 columns, best of %d runs, each a fresh process "
          "(connect, query, read every row)" % (args.rows, args.runs))
    print("%-32s %10s %14s %8s" % ("reader", "seconds", "rows/s", "ratio"))
    for name, seconds in (("mariadb --batch (baseline)", baseline),
                          ("vokserver cur:fetch()", values),
                          ("vokserver cur:fetch(t, \"a\")", names)):
        print("%-32s %10.3f %14.0f %8.2f" % (name, seconds, args.rows / seconds, baseline / seconds))


if __name__ == "__main__":
    main()
