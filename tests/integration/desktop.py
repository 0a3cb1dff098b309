"""A private X desktop for the tray tests: Xvfb on a free display number with
trayer as the system tray, xdotool to drive the pointer and keyboard, and
captures of windows as pixels or PNG files. Everything started is stopped again."""
import ctypes
import ctypes.util
import os
import re
import struct
import subprocess
import tempfile
import zlib

from harness import wait_until


# An address no bus listens on. The tests' desktop has no session bus unless a
# test starts one, so a developer's own desktop never hosts the tests' icons.
NO_BUS = "unix:path=/nonexistent/vokserver-test-bus"


def stop(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Image:
    """Pixels of a window as (r, g, b) tuples, row by row."""

    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows

    def pixel(self, x, y):
        return self.rows[y][x]

    def png(self):
        raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in self.rows)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def parse_xwd(data):
    """Reads an xwd dump of a true-colour window (24 or 32 bits per pixel)."""
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks, colours = fields[14:17], fields[19]
    offset = header_size + colours * 12
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return ((value & mask) >> shift) * 255 // (mask >> shift)
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line:]
        rows.append([tuple(channel(int.from_bytes(line[x * step:x * step + step], order), m)
                           for m in masks) for x in range(width)])
    return Image(width, height, rows)


class TrayDidNotStart(AssertionError):
    pass


class VirtualDesktop:
    """`with VirtualDesktop() as desktop:` a screen, with a system tray unless tray=False."""

    def __init__(self, tray=True, size="480x320"):
        self.tray, self.size = tray, size
        self.server = self.tray_host = None

    def __enter__(self):
        # Now and then a freshly started server turns away its first client
        # (seen with several servers starting at once): start afresh then.
        for attempt in range(3):
            try:
                self._start_server()
                if self.tray:
                    self._start_tray()
                return self
            except BaseException as failure:
                self.__exit__(None, None, None)
                if attempt == 2 or not isinstance(failure, TrayDidNotStart):
                    raise

    def __exit__(self, *exc):
        stop(self.tray_host)
        stop(self.server)
        if self.tray_host:
            self.tray_log.close()

    def _start_server(self):
        # Xvfb picks a free display number itself and writes it once it accepts clients.
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size + "x24",
             "-nolisten", "tcp"], pass_fds=[write_end],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as number:
            line = number.readline().strip()
        if not line:
            raise AssertionError("Xvfb did not start")
        self.display = ":" + line
        self.env = dict(os.environ, DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=NO_BUS)

    def _start_tray(self):
        self.tray_log = tempfile.TemporaryFile(mode="w+")
        self.tray_host = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
             "--height", "40", "--SetDockType", "false", "--SetPartialStrut", "false",
             "--transparent", "false"],
            env=self.env, stdout=self.tray_log, stderr=self.tray_log)
        wait_until(lambda: self.tray_owner() or self.tray_host.poll() is not None,
                 what="the system tray")
        if not self.tray_owner():
            self.tray_log.seek(0)
            raise TrayDidNotStart("exit %r: %s" % (self.tray_host.poll(), self.tray_log.read()))

    def tray_owner(self):
        """The window owning the system tray selection of screen 0, or 0."""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XGetSelectionOwner.restype = ctypes.c_ulong
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.display.encode())
        if not display:
            return 0
        owner = x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0))
        x11.XCloseDisplay(display)
        return owner

    def tool(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                              timeout=20).stdout

    def xdotool(self, *args):
        return self.tool("xdotool", *map(str, args))

    def windows_of_class(self, class_name):
        return [int(w) for w in self.xdotool("search", "--class", class_name).split()]

    def wait_for_windows(self, class_name, count=1):
        """Waits until exactly `count` windows of the class exist and returns them."""
        def found():
            windows = self.windows_of_class(class_name)
            return windows if len(windows) == count else None
        return wait_until(found, what="%d %s windows" % (count, class_name)) if count else \
            wait_until(lambda: not self.windows_of_class(class_name), what="no " + class_name)

    def name(self, window):
        return self.xdotool("getwindowname", window).rstrip("\n")

    def info(self, window):
        """Geometry, parent and visibility of a window: a dict with x, y (absolute), width,
        height, viewable, parent and root."""
        text = self.tool("xwininfo", "-id", str(window), "-tree") + self.tool("xwininfo", "-id", str(window))
        if not text:
            return None
        number = lambda label: int(re.search(label + r":\s+(-?\d+)", text).group(1))
        return {"x": number("Absolute upper-left X"), "y": number("Absolute upper-left Y"),
                "width": number("Width"), "height": number("Height"),
                "viewable": "IsViewable" in text,
                "parent": int(re.search(r"Parent window id: (0x[0-9a-f]+)", text).group(1), 16),
                "root": int(re.search(r"Root window id: (0x[0-9a-f]+)", text).group(1), 16)}

    def capture(self, window="root"):
        target = ["-root"] if window == "root" else ["-id", str(window)]
        data = subprocess.run(["xwd", "-silent"] + target, env=self.env, capture_output=True,
                              timeout=20).stdout
        return parse_xwd(data)

    def click(self, window, x, y, button=1):
        """Moves the pointer to (x, y) inside `window` and clicks there."""
        self.xdotool("mousemove", "--window", window, x, y)
        self.xdotool("click", button)
