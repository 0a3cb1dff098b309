#!/usr/bin/env python3
"""A burst of callers against a small pool: CALLERS clients connect at once to
vokserver running burst_server.lua with SLOTS slots, each sends one frame and
waits up to 30 s for the answer. The baseline, measured in the same run, is a
thread-per-connection server speaking the same frames. Printed for each: how
many were answered, the median and the slowest caller's wait, and the ratios.

Usage: bench/burst_bench.py [--vokserver build/vokserver] [--callers 100] [--slots 2]
"""
import argparse
import os
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
REPLY_TIMEOUT_S = 30

from harness import MAGIC, frame, free_port, recv_exactly, wait_listening  # noqa: E402


def serve_one(conn):
    """The baseline's connection: one frame in, the same frame back."""
    with conn:
        header = recv_exactly(conn, 8)
        if header and header[:4] == MAGIC:
            payload = recv_exactly(conn, struct.unpack("<I", header[4:])[0])
            if payload is not None:
                conn.sendall(frame(payload))


def run_baseline_server(port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(socket.SOMAXCONN)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_one, args=(conn,), daemon=True).start()


def caller(port, start, index, waits):
    """Connects when released and records how long its answer took, or None."""
    payload = b"caller %d" % index
    start.wait()
    began = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT_S) as sock:
            sock.settimeout(max(0.001, REPLY_TIMEOUT_S - (time.monotonic() - began)))
            sock.sendall(frame(payload))
            header = recv_exactly(sock, 8)
            answered = header is not None and recv_exactly(sock, len(payload)) == payload
    except OSError:
        answered = False
    waits[index] = time.monotonic() - began if answered else None


def burst(port, callers):
    waits = [None] * callers
    start = threading.Barrier(callers)
    threads = [threading.Thread(target=caller, args=(port, start, i, waits)) for i in range(callers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    answered = [w for w in waits if w is not None]
    if not answered:
        return 0, float("nan"), float("nan")
    return len(answered), statistics.median(answered), max(answered)


def measure(command, port, callers):
    server = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(port)
        return burst(port, callers)
    finally:
        server.kill()
        server.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vokserver", default=os.path.join(HERE, "..", "build", "vokserver"))
    parser.add_argument("--callers", type=int, default=100)
    parser.add_argument("--slots", type=int, default=2)
    parser.add_argument("--baseline-server", type=int, metavar="PORT")
    options = parser.parse_args()
    if options.baseline_server:
        run_baseline_server(options.baseline_server)
    vok_port, base_port = free_port(), free_port()
    vok = measure([options.vokserver, os.path.join(HERE, "burst_server.lua"), "-%d" % vok_port,
                   "-%d" % options.slots], vok_port, options.callers)
    base = measure([sys.executable, os.path.abspath(__file__), "--baseline-server", str(base_port)],
                   base_port, options.callers)
    print("%d callers at once, vokserver with %d slots against a thread per connection"
          % (options.callers, options.slots))
    print("%-22s %10s %10s %10s" % ("", "answered", "median s", "slowest s"))
    print("%-22s %10d %10.3f %10.3f" % ("vokserver", *vok))
    print("%-22s %10d %10.3f %10.3f" % ("baseline", *base))
    print("%-22s %10.2f %10.1f %10.1f" % ("ratio vokserver/base", vok[0] / max(1, base[0]),
                                         vok[1] / base[1], vok[2] / base[2]))


if __name__ == "__main__":
    main()
