"""Runs the real vokserver executable on small scripts for the integration tests."""
import os
import subprocess
import tempfile
import textwrap
import unittest

VOKSERVER = os.environ.get(
    "VOKSERVER", os.path.join(os.path.dirname(__file__), "..", "..", "build", "vokserver"))
VOKSERVER = os.path.abspath(VOKSERVER)


class Result:
    def __init__(self, completed):
        self.returncode = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr

    def __repr__(self):
        return "rc=%r\n--- stdout\n%s--- stderr\n%s" % (self.returncode, self.stdout, self.stderr)


def write_script(directory, source, name="script.lua"):
    path = os.path.join(directory, name)
    with open(path, "w") as script:
        script.write(textwrap.dedent(source))
    return path


def run(args, argv0=None, timeout=30, cwd=None, env=None, stdin=subprocess.DEVNULL, exe=VOKSERVER):
    """Runs the executable `exe` with the given arguments; argv0 overrides what it sees as its name."""
    completed = subprocess.run(
        [argv0 or exe] + list(args), executable=exe, capture_output=True,
        text=True, timeout=timeout, cwd=cwd, env=env, stdin=stdin)
    return Result(completed)


class ScriptTestCase(unittest.TestCase):
    """A test case with a private directory for scripts."""

    def setUp(self):
        self._directory = tempfile.TemporaryDirectory()
        self.directory = self._directory.name

    def tearDown(self):
        self._directory.cleanup()

    def script(self, source, name="script.lua"):
        return write_script(self.directory, source, name)

    def run_script(self, source, args=(), timeout=30, **kwargs):
        """Writes `source` to a file and runs it with `args` after it. A plain
        argument (one not starting with '-') would itself be taken as the script."""
        return run([self.script(source)] + list(args), timeout=timeout, **kwargs)
