"""Runs the example work server and its clients, as the README's main job does."""
import os
import subprocess

from harness import VOKSERVER, free_port, wait_listening

EXAMPLES = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "examples"))


def primes_below(limit):
    sieve = bytearray([1]) * limit
    sieve[:2] = b"\0\0"
    for n in range(2, int(limit ** 0.5) + 1):
        if sieve[n]:
            sieve[n * n::n] = bytearray(len(sieve[n * n::n]))
    return sum(sieve)


class ExampleJob:
    """The example server on a free port, counting primes below `limit`."""

    def __init__(self, limit, unit, server_options=(), env=None):
        self.limit = limit
        self.port = free_port()
        self.server = subprocess.Popen(
            [VOKSERVER, os.path.join(EXAMPLES, "vokserver.lua"), "--port", str(self.port),
             "--limit", str(limit), "--unit", str(unit)] + list(server_options),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        wait_listening(self.port)

    def start_client(self, name):
        return subprocess.Popen(
            [VOKSERVER, os.path.join(EXAMPLES, "client.lua"), "--port", str(self.port),
             "--name", name], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def finish(self, timeout=60):
        """Waits for the server to end; returns its standard output and, for
        failure reports, standard error after it."""
        stdout, stderr = self.server.communicate(timeout=timeout)
        return "%s--- server's standard error (exit code %d)\n%s" % (
            stdout, self.server.returncode, stderr)

    def kill(self):
        if self.server.poll() is None:
            self.server.kill()
            self.server.wait()
