"""Runs the example work server and its clients, as the README's main job does."""
import os
import re
import subprocess

from harness import (FrameClient, command, ScriptTestCase, free_port, interrupt, interruptible, linux_only, wait_listening,
                     wait_until)

EXAMPLES = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "examples"))


def primes_below(limit):
    sieve = bytearray([1]) * limit
    sieve[:2] = b"\0\0"
    for n in range(2, int(limit ** 0.5) + 1):
        if sieve[n]:
            sieve[n * n::n] = bytearray(len(sieve[n * n::n]))
    return sum(sieve)


def primes_between(first, last):
    """The primes from first to last inclusive."""
    return primes_below(last + 1) - primes_below(first)


def ask(port, request, source="127.0.0.1"):
    """One request in a conversation of its own, as the example worker makes
    it, from the loopback address `source`; the server's answer as text."""
    with FrameClient(port, source) as conversation:
        conversation.send_frame(request)
        return conversation.recv_frame().decode()


def work_reply(reply):
    """(unit, first, last, ticket) of a WORK answer; fails on any other."""
    match = re.match(r"^WORK (\d+) (\d+) (\d+) ([0-9a-f]{16,})$", reply)
    if not match:
        raise AssertionError("not a WORK answer: %r" % reply)
    return int(match.group(1)), int(match.group(2)), int(match.group(3)), match.group(4)


def first_work(port, name, timeout=30):
    """(unit, first, last, ticket) of the first WORK for `name`, asking again
    after each WAIT: a server with its job in MariaDB leases units once
    workers ask, so its first answers may be WAIT."""
    def answer():
        reply = ask(port, "GET " + name)
        return None if reply.startswith("WAIT") else reply
    return work_reply(wait_until(answer, "an answer but WAIT to GET " + name, timeout))


def read_text(path):
    """What the file holds; empty while it does not exist."""
    try:
        with open(path) as text:
            return text.read()
    except FileNotFoundError:
        return ""


def wait_for_text(path, pattern, timeout=60):
    """Waits until the file holds a match of the regular expression; fails after `timeout` s."""
    wait_until(lambda: re.search(pattern, read_text(path), re.M), "%s to hold %r" % (path, pattern), timeout)


def start_worker(ports, name, options=()):
    """The example client, working with the servers on `ports` in that order."""
    servers = ",".join("127.0.0.1:%d" % port for port in ports)
    return subprocess.Popen(
        command() + [os.path.join(EXAMPLES, "client.lua"), "--servers", servers, "--name", name]
        + list(options),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def units_computed(worker_output):
    """The number of units a client says it computed."""
    return int(re.search(r": (\d+) units computed$", worker_output, re.M).group(1))


# Under Wine, in the full Windows stage on a loaded machine, the example
# server stopped by Ctrl+C with workers connected printed its last line and
# then did not end within 30 s; alone it ends at once. Until that is
# understood, those stops are tested on Linux only (the stop sequence itself
# runs under Wine in test_net_server's ExternalStopTest).
stop_with_workers_on_linux_only = linux_only("under load Wine's stopped example server has not always ended")


class ExampleJob:
    """The example server on a free port, counting primes below `limit`.
    With wait=False, the caller waits for it to listen (wait_listening)."""

    def __init__(self, limit, unit, server_options=(), env=None, wait=True, ctrl_c=False):
        """With ctrl_c, `interrupt` can stop the server."""
        self.limit = limit
        self.port = free_port()
        command_line = command() + [os.path.join(EXAMPLES, "vokserver.lua"), "--port", str(self.port),
                                    "--limit", str(limit), "--unit", str(unit)] + list(server_options)
        command_line, stdin = interruptible(command_line) if ctrl_c else (command_line, None)
        self.server = subprocess.Popen(command_line, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       text=True, env=env)
        if wait:
            self.wait_listening()

    def wait_listening(self):
        wait_listening(self.port, timeout=30)

    def interrupt(self):
        interrupt(self.server)

    def start_client(self, name, options=()):
        return start_worker([self.port], name, options)

    def finish(self, timeout=60):
        """Waits for the server to end; returns its standard output and, for
        failure reports, standard error after it."""
        try:
            stdout, stderr = self.server.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.server.kill()
            stdout, stderr = self.server.communicate()
            raise AssertionError("the server did not end within %d s; it printed:\n%s--- standard error\n%s"
                                 % (timeout, stdout, stderr)) from None
        return "%s--- server's standard error (exit code %d)\n%s" % (
            stdout, self.server.returncode, stderr)

    def kill(self):
        if self.server.poll() is None:
            self.server.kill()
        self.server.communicate()   # also closes its pipes


class ExampleJobTestCase(ScriptTestCase):
    """A test case that runs example jobs, each killed at the end if still running."""

    def start_job(self, limit, unit, options=(), ctrl_c=False):
        job = ExampleJob(limit, unit, options, ctrl_c=ctrl_c)
        self.addCleanup(job.kill)
        return job

    def run_workers(self, job, count, timeout=120):
        """Starts `count` example workers and waits for the job and them to end;
        returns the server's output and each worker's."""
        workers = [job.start_client("worker-%d" % i) for i in range(1, count + 1)]
        output = job.finish(timeout=timeout)
        return output, [worker.communicate(timeout=60)[0] for worker in workers]
