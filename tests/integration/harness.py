"""Runs the real vokserver executable on small scripts for the integration tests."""
import fcntl
import os
import pty
import random
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import textwrap
import threading
import time
import unittest

VOKSERVER = os.environ.get(
    "VOKSERVER", os.path.join(os.path.dirname(__file__), "..", "..", "build", "vokserver"))
VOKSERVER = os.path.abspath(VOKSERVER)
# The Windows build runs under Wine: VOK_WINE names the loader (wine64), and
# VOKSERVER the .exe. Tests whose expectations hold only on Linux skip there.
WINE = os.environ.get("VOK_WINE")
ON_WINDOWS = WINE is not None


def command(exe=VOKSERVER):
    """The start of a command line that runs `exe`."""
    return [WINE, exe] if ON_WINDOWS else [exe]


# A shell command that takes a moment: sleep, or under cmd.exe one ping of
# this machine.
PAUSE_COMMAND = "ping -n 1 127.0.0.1 >NUL" if ON_WINDOWS else "sleep 0.2"


def linux_only(reason):
    """Skips a test (or class) under Wine, saying why it holds only on Linux."""
    return unittest.skipIf(ON_WINDOWS, "Linux only: " + reason)


def windows_only(reason):
    """Skips a test (or class) on Linux, saying why it needs the Windows build."""
    return unittest.skipUnless(ON_WINDOWS, "Windows only: " + reason)


# Ctrl+C from outside: SIGINT on Linux. Windows has it only through a console,
# and the one Wine gives a program started from Linux carries no control
# events, so there the program starts through console_ctrl_c.exe (built
# beside it from tests/windows/), which gives it a console of its own and
# sends that console Ctrl+C for each line on its input.
CONSOLE_CTRL_C = os.path.join(os.path.dirname(VOKSERVER), "console_ctrl_c.exe")


def interruptible(command_line):
    """The command line and standard input for a program that `interrupt` stops."""
    if not ON_WINDOWS:
        return command_line, subprocess.DEVNULL
    program = "Z:" + command_line[1].replace("/", "\\")
    return [WINE, CONSOLE_CTRL_C, program] + command_line[2:], subprocess.PIPE


def interrupt(process):
    """Ctrl+C for a program started with `interruptible`."""
    if ON_WINDOWS:
        process.stdin.write("\n")
        process.stdin.flush()
    else:
        process.send_signal(signal.SIGINT)


# How the C library prints a pointer (%p): 0x and lowercase hex digits on
# Linux; on Windows the digits alone, at full width.
POINTER_PATTERN = r"[0-9a-fA-F]+" if ON_WINDOWS else r"0x[0-9a-f]+"

# errno numbers in the pinned lines: Linux's, or those of the Windows C runtime.
ERRNO = ({"EADDRINUSE": 100, "ECONNREFUSED": 107, "ETIMEDOUT": 138} if ON_WINDOWS
         else {"EADDRINUSE": 98, "ECONNREFUSED": 111, "ETIMEDOUT": 110})


def wait_until(condition, what, timeout=15, seen=None):
    """Polls `condition()` until it returns something true, and returns that;
    otherwise fails naming `what`, with the text `seen()` returns (or the
    condition's last value) to show what there was instead."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %g s waiting for %s; saw %s"
                                 % (timeout, what, seen() if seen else repr(value)))
        time.sleep(0.05)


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
    if ON_WINDOWS:
        assert argv0 is None, "Wine starts the executable under its own name"
        completed = subprocess.run(command(exe) + list(args), capture_output=True,
                                   text=True, timeout=timeout, **popen_options)
        return Result(completed)
    completed = subprocess.run(
        [argv0 or exe] + list(args), executable=exe, capture_output=True,
        text=True, timeout=timeout, **popen_options)
    return Result(completed)


def run_traced(strace_options, args, timeout=30):
    """Runs the executable under strace with `strace_options` (to trace calls
    or make them fail); None when this machine does not permit ptrace."""
    # LeakSanitizer cannot work under ptrace; the rest of a sanitizer build can.
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    completed = subprocess.run(
        ["strace", "-f", "-qq"] + list(strace_options) + [VOKSERVER] + list(args),
        capture_output=True, text=True, timeout=timeout, env=env)
    if completed.returncode != 0 and "ptrace" in completed.stderr:
        return None
    return Result(completed)


def private_executable(directory):
    """Copies the executable into `directory`, which then is its EXEDIR and working directory."""
    exe = os.path.join(directory, os.path.basename(VOKSERVER))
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
    status = None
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
        elif status is None:
            # Reaping here keeps the status: the child cannot be waited for twice.
            reaped, reaped_status = os.waitpid(pid, os.WNOHANG)
            if reaped:
                status = reaped_status
        else:
            break  # ended, and what it wrote has been read
    else:
        if status is None:
            os.kill(pid, signal.SIGKILL)
    os.close(master)
    if status is None:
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

    def start_script(self, source, args=(), **popen_options):
        """Writes `source` to a file and starts it as a RunningScript."""
        return RunningScript(self.script(source), args, **popen_options)

    def start_connecting_script(self, source):
        """Starts `source` after lines that connect socket `s` to a listening
        socket of the test's on `port`; returns that listener and the
        RunningScript, both context managers."""
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(10)
        prologue = 'local port = %d\nlocal s = net_Connect("127.0.0.1", port)\n' % listener.getsockname()[1]
        return listener, self.start_script(prologue + textwrap.dedent(source))


def free_port():
    """A loopback TCP port that nothing listens on at the moment, taken below the
    system's range for outgoing connections: a port from that range can be handed
    to a client's own connection, which then reaches itself once nothing listens."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
        lowest_outgoing = int(ports.read().split()[0])
    for _ in range(1000):
        port = random.randrange(10000, lowest_outgoing)
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port below %d" % lowest_outgoing)


MAGIC = b"VOK\0"

# A script's first line when the test passes the port as "-N" after the script.
PORT = "local port = -tonumber(arg[2])\n"


def wait_listening(port, timeout=10):
    """Waits until something listens on the loopback TCP port; fails otherwise."""
    def listening():
        with open("/proc/net/tcp") as table:
            return any(":%04X " % port in line and line.split()[3] == "0A" for line in table)
    wait_until(listening, "port %d to listen" % port, timeout)


# Lines for a test's server script, before it starts its server: a script
# thread that prints the server's figures (net_ServerFigures) once a second
# while it runs, for RunningScript.wait_for_figures. The process ends with
# the main script, this thread with it.
PRINT_FIGURES = """
create_thread(function()
    while true do
        local f = net_ServerFigures()
        if f then
            print(string.format("figures slots=%d busy=%d held=%d handshakes=%d accepted=%d refused=%d",
                                f.slots, f.busy, f.held, f.handshakes, f.accepted, f.refused))
        end
        sleep(1)
    end
end)
"""
FIGURES_LINE = re.compile(r"^figures ((?:\w+=\d+ ?)+)$", re.M)


def tcp_connection(local_port, remote_port):
    """The fields of /proc/net/tcp's line for the loopback connection between
    the ports, or None while there is none."""
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1].endswith(":%04X" % local_port) and fields[2].endswith(":%04X" % remote_port):
                return fields
    return None


def unsent_bytes(local_port, remote_port):
    """What the connection's sending end holds that its peer has not taken yet
    (0 while the kernel lists no such connection)."""
    fields = tcp_connection(local_port, remote_port)
    return int(fields[4].split(":")[0], 16) if fields else 0


def frame(payload):
    """One net frame: the magic, the length least significant byte first, the payload."""
    if isinstance(payload, str):
        payload = payload.encode()
    return MAGIC + struct.pack("<I", len(payload)) + payload


def recv_exactly(sock, count):
    """`count` bytes from `sock`, or None when the peer closes first."""
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def resident_kib(pid):
    """The resident size of process `pid` in KiB."""
    with open("/proc/%d/status" % pid) as status:
        return int(next(line for line in status if line.startswith("VmRSS:")).split()[1])


def read_until_closed(conn):
    """Every byte a peer sends on `conn` until it closes."""
    data = b""
    while True:
        chunk = conn.recv(4096)
        if not chunk:
            return data
        data += chunk


class FrameClient:
    """A peer speaking net frames over one TCP connection."""

    def __init__(self, port, source="127.0.0.1", timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            self.sock = socket.socket()
            self.sock.settimeout(timeout)
            self.sock.bind((source, 0))
            try:
                self.sock.connect(("127.0.0.1", port))
                return
            except ConnectionRefusedError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.sock.close()

    def send_raw(self, data):
        self.sock.sendall(data)

    def send_frame(self, payload):
        self.sock.sendall(frame(payload))

    def recv_exactly(self, count):
        return recv_exactly(self.sock, count)

    def recv_frame(self):
        """The next frame's payload, or None when the peer closes."""
        header = self.recv_exactly(8)
        if header is None:
            return None
        if header[:4] != MAGIC:
            raise AssertionError("bad magic %r" % header)
        return self.recv_exactly(struct.unpack("<I", header[4:])[0])

    def wait_closed(self, timeout=10):
        """True when the peer closes the connection without sending anything more."""
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True


class PeerServer:
    """A listening socket on a free loopback port; each connection runs
    handler(conn, index) on a thread of its own, index counting connections in
    the order they were accepted. Use as a context manager."""

    def __init__(self, handler):
        self.handler = handler
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.threads = []
        self.accepter = threading.Thread(target=self._accept, daemon=True)

    def _accept(self):
        index = 0
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            thread = threading.Thread(target=self._serve, args=(conn, index), daemon=True)
            index += 1
            thread.start()
            self.threads.append(thread)

    def _serve(self, conn, index):
        with conn:
            conn.settimeout(10)
            self.handler(conn, index)

    def __enter__(self):
        self.accepter.start()
        return self

    def __exit__(self, *exc):
        # Connections still waiting in the listen queue are served first.
        deadline = time.monotonic() + 10
        while select.select([self.listener], [], [], 0)[0] and time.monotonic() < deadline:
            time.sleep(0.01)
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.accepter.join(10)
        for thread in self.threads:
            thread.join(10)


def appending_temporary_file():
    """A temporary file for a child's output that the test may read meanwhile:
    the child shares its offset, so without O_APPEND a read that moves the
    offset back makes the child overwrite what it wrote before."""
    output = tempfile.TemporaryFile(mode="w+")
    fcntl.fcntl(output.fileno(), fcntl.F_SETFL, fcntl.fcntl(output.fileno(), fcntl.F_GETFL) | os.O_APPEND)
    return output


class RunningScript:
    """vokserver (or `exe`) running a script in the background while a test
    talks to it. Use as a context manager; `result()` or `finish()` waits for
    the end. Its output goes to files the test may read meanwhile, whole or
    line by line with `wait_line`."""

    def __init__(self, path, args=(), env=None, ctrl_c=False, exe=VOKSERVER, **popen_options):
        """With ctrl_c, `interrupt` can stop the program."""
        self._out = appending_temporary_file()
        self._err = appending_temporary_file()
        self.seen = []  # the standard output lines `wait_line` went through
        command_line = command(exe) + [path] + list(args)
        command_line, stdin = interruptible(command_line) if ctrl_c else (command_line, subprocess.DEVNULL)
        self.process = subprocess.Popen(command_line, stdin=stdin, stdout=self._out, stderr=self._err,
                                        text=True, env=env, **popen_options)

    def interrupt(self):
        interrupt(self.process)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process.stdin:
            self.process.stdin.close()
        self._out.close()
        self._err.close()

    def stderr_so_far(self):
        self._err.seek(0)
        return self._err.read()

    def stdout_so_far(self):
        self._out.seek(0)
        return self._out.read()

    def wait_for_stderr(self, text, timeout=10):
        """Waits until `text` appears on standard error; fails the test otherwise."""
        self._wait_for(self.stderr_so_far, "stderr", text, 1, timeout)

    def wait_for_stdout(self, text, count=1, timeout=10):
        """Waits until `text` has appeared `count` times on standard output."""
        self._wait_for(self.stdout_so_far, "stdout", text, count, timeout)

    def _wait_for(self, read, name, text, count, timeout):
        self._wait_output(lambda: read().count(text) >= count, "%r on %s" % (text, name),
                          lambda: "\n" + read(), timeout)

    def wait_line(self, pattern, timeout=15):
        """The match of the first standard output line after those in `seen`
        that matches `pattern` whole; the lines up to it join `seen`."""
        def next_match():
            lines = self.stdout_so_far().split("\n")[:-1]  # the last is not whole yet
            for line in lines[len(self.seen):]:
                self.seen.append(line)
                match = re.fullmatch(pattern, line)
                if match:
                    return match
            return None
        return self._wait_output(next_match, "a line matching %r" % pattern,
                                 lambda: "%r; stderr %r" % (self.seen, self.stderr_so_far()), timeout)

    def _wait_output(self, found, what, seen, timeout):
        """Waits until `found()` gives something true and returns it; fails at
        once when the program ends without it."""
        def check():
            ended = self.process.poll() is not None
            value = found()
            if value or not ended:
                return value
            raise AssertionError("the program ended while waiting for %s; saw %s" % (what, seen()))
        return wait_until(check, what, timeout, seen)

    def server_figures(self):
        """The server's figures as PRINT_FIGURES last printed them: a dict of
        numbers, None before the first line."""
        lines = FIGURES_LINE.findall(self.stdout_so_far())
        return dict((name, int(value)) for name, value in
                    (pair.split("=") for pair in lines[-1].split())) if lines else None

    def wait_for_figures(self, timeout=10, **expected):
        """Waits until the server's figures show the `expected` values (such as
        busy=0, accepted=4); fails the test otherwise."""
        def reached():
            figures = self.server_figures()
            return figures and all(figures[name] == value for name, value in expected.items())
        self._wait_output(reached, "server figures with %s" % expected, lambda: repr(self.server_figures()),
                          timeout)

    def open_descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def result(self, timeout=30):
        self.process.wait(timeout)
        return Result(subprocess.CompletedProcess(
            self.process.args, self.process.returncode, self.stdout_so_far(), self.stderr_so_far()))

    def finish(self, timeout=15):
        """Waits for the end; returns (exit code, standard error)."""
        result = self.result(timeout)
        return result.returncode, result.stderr
