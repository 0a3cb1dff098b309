"""A private D-Bus session bus for the tray tests, and a StatusNotifierWatcher
and host on it (status_notifier_host.py, run by a Python that has the dbus
module). Everything started is stopped again."""
import json
import os
import queue
import subprocess
import sys
import threading

from desktop import stop

HERE = os.path.dirname(os.path.abspath(__file__))


def dbus_python():
    """sys.executable when it has the dbus and gi modules, else Debian's own Python."""
    probe = subprocess.run([sys.executable, "-c", "import dbus, gi"], capture_output=True)
    return sys.executable if probe.returncode == 0 else "/usr/bin/python3"


class PrivateSessionBus:
    """`with PrivateSessionBus() as bus:` a dbus-daemon of our own; bus.env names it.
    Services it starts on demand get `env` (by default this process's)."""

    def __init__(self, env=None):
        self.base_env = env or os.environ

    def __enter__(self):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            env=self.base_env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            stop(self.daemon)
            raise AssertionError("dbus-daemon did not start")
        self.env = dict(self.base_env, DBUS_SESSION_BUS_ADDRESS=self.address)
        return self

    def __exit__(self, *exc):
        stop(self.daemon)
        self.daemon.stdout.close()


class StatusNotifierHost:
    """The watcher and host process: expect() its next event, command() to ask it."""
    ANSWERS = ("properties", "returned", "error", "answered")

    def __init__(self, env, hold=False):
        """With hold, registrations wait for answer() or refuse()."""
        self.events, self.answers = queue.Queue(), queue.Queue()
        self.process = subprocess.Popen(
            [dbus_python(), os.path.join(HERE, "status_notifier_host.py")] + ["--hold"] * hold, env=env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("ready")

    def _read(self):
        for line in self.process.stdout:
            line = json.loads(line)
            (self.answers if line[0] in self.ANSWERS else self.events).put(line)
        self.events.put(None)
        self.answers.put(None)

    def next(self, lines, timeout=15):
        try:
            line = lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the status notifier host said nothing")
        if line is None:
            raise AssertionError("the status notifier host ended: " + self.process.stderr.read())
        return line

    def expect(self, *start):
        """Returns the next event, which must begin with `start`."""
        line = self.next(self.events)
        if tuple(line[:len(start)]) != start:
            raise AssertionError("expected %r, got %r" % (start, line))
        return line

    def command(self, *fields, timeout=15):
        self.process.stdin.write(json.dumps(fields) + "\n")
        self.process.stdin.flush()
        return self.next(self.answers, timeout)

    def properties(self, service):
        return self.command("properties", service)[1]

    def call(self, service, method, *args):
        answer = self.command("call", service, method, *args)
        if answer != ["returned", method]:
            raise AssertionError("%s failed: %r" % (method, answer))

    def flood(self, service, count):
        """Sends `count` Activate calls at once; returns once the item has had them all."""
        if self.command("flood", service, count, timeout=300) != ["returned", "flood"]:
            raise AssertionError("the flood failed")

    def menu(self, service, method, *args):
        """Calls a method of the item's menu, as a tray that draws the menu does; returns its result."""
        answer = self.command("menu", service, method, *args)
        if answer[:2] != ["returned", method]:
            raise AssertionError("%s failed: %r" % (method, answer))
        return answer[2]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        stop(self.process)
        self.process.stdout.close()
        self.process.stderr.close()
