"""Runs the real vokserver executable on small scripts for the integration tests."""
import os
import pty
import select
import shutil
import signal
import subprocess
import tempfile
import textwrap
import time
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


def run(args, argv0=None, timeout=30, exe=VOKSERVER, **popen_options):
    """Runs the executable `exe` with the given arguments; argv0 overrides what
    it sees as its name; other options go to subprocess.run."""
    popen_options.setdefault("stdin", subprocess.DEVNULL)
    completed = subprocess.run(
        [argv0 or exe] + list(args), executable=exe, capture_output=True,
        text=True, timeout=timeout, **popen_options)
    return Result(completed)


def private_executable(directory):
    """Copies the executable into `directory`, which then is its EXEDIR and working directory."""
    exe = os.path.join(directory, "vokserver")
    shutil.copy(VOKSERVER, exe)
    return exe


def run_in_terminal(args, exe=VOKSERVER, stdout_file=None, timeout=30):
    """Runs the executable as the session leader of a new pseudo-terminal, as
    when started from a terminal window, and returns (exit code, what the
    terminal showed). With `stdout_file`, standard output and error go there."""
    pid, master = pty.fork()
    if pid == 0:
        if stdout_file:
            log = os.open(stdout_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(log, 1)
            os.dup2(log, 2)
        os.execv(exe, [exe] + list(args))
    output = bytearray()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if select.select([master], [], [], 0.2)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal has hung up
                break
            if not chunk:
                break
            output += chunk
        elif os.waitpid(pid, os.WNOHANG)[0]:
            break
    else:
        os.kill(pid, signal.SIGKILL)
    os.close(master)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), output.decode(errors="replace").replace("\r\n", "\n")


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
