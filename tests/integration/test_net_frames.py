"""net_Recv, net_Send and net_SendTable against a peer that speaks raw bytes."""
import re
import socket
import time
import unittest

from harness import MAGIC, PeerServer, ScriptTestCase, frame, read_until_closed

# The script connects once per case, in order, and reports what it got.
RECEIVER = """
local port = -tonumber(arg[2])
for i = 1, CASES do
    io.stderr:write("case ", i, "\\n")
    local s = net_Connect("127.0.0.1", port)
    local results = {}
    for n = 1, 2 do
        local payload = net_Recv(s)
        results[n] = payload and string.format("%q", payload) or "nil"
    end
    print(i, results[1], results[2])
    net_Close(s)
end
"""


def send_slowly(data):
    def act(conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for byte in data:
            conn.sendall(bytes([byte]))
            time.sleep(0.02)
    return act


def send(data):
    return lambda conn: conn.sendall(data)


# (peer's action, first net_Recv, second net_Recv, stderr pattern)
RECEIVE_CASES = [
    (send(frame(b"")), '""', "nil", "recv error res=0, errno=0\n"),
    (send(frame(b"x" * 256)), '"%s"' % ("x" * 256), "nil", r"recv error res=0"),
    # 257 is refused before any payload byte is read: the payload holds a frame of its own.
    (send(MAGIC + b"\x01\x01\0\0" + frame(b"inner") + b"p" * 244), "nil", '"inner"',
     r"net_Recv : received a too long message \(len = 257, socket = \d+\), probably\n"
     r" someone is trying to hack onto your computer\. No worries, the connection\n"
     r" will be closed shortly with no harm done\.\n"),
    (send(MAGIC + b"\x01\0\0\x80"), "nil", "nil", r"len = -2147483647, socket"),
    (send(b"BAD!\x05\0\0\0" + frame(b"next")), "nil", '"next"', r"net_Recv : bad header 'BAD!'\n"),
    # A terminal escape sequence (clear screen) as magic never reaches the console.
    (send(b"\x1b[2J\x05\0\0\0" + frame(b"next")), "nil", '"next"', r"net_Recv : bad header '\?\[2J'\n"),
    (send(b"V\x07\x9b\0\x05\0\0\0" + frame(b"next")), "nil", '"next"', r"net_Recv : bad header 'V\?\?\?'\n"),
    (send_slowly(frame(b"slow")), '"slow"', "nil", r"recv error res=0"),
    (send(MAGIC + b"\x05\0\0\0"), "nil", "nil", r"^recv error res=0, errno=\d+\n"),
    (send(frame(b"a") + frame(b"b")), '"a"', '"b"', r"^$"),
    (send(frame(b"a\0b")), r'"a\000b"', "nil", r"recv error res=0"),
]

# (Lua call on socket s, result printed, bytes the peer receives)
SEND_CASES = [
    ('net_Send(s, "")', "0", frame(b"")),
    ("net_Send(s, 12.5)", "4", frame(b"12.5")),
    ("net_Send(s, nil)", "0", frame(b"")),
    ("net_Send(s)", "0", frame(b"")),
    ('net_Send(s, string.rep("y", 300))', "300", frame(b"y" * 300)),
    ('net_Send(s, "a\\0b")', "3", frame(b"a\0b")),
    ('net_SendTable(s, {"a", 5, "bc"})', "4", frame(b"a") + frame(b"5") + frame(b"bc")),
    ('net_SendTable(s, {"a", true, "b"})', "1", frame(b"a")),
    ("net_SendTable(s, {1e15, -0.5})", "9", frame(b"1e+15") + frame(b"-0.5")),
    ("net_SendTable(s, {})", "0", b""),
    ('net_SendTable(s, setmetatable({}, {__index = function() return "z" end}))', "0", b""),
    ("net_SendTable(s, 5)", "nil", b""),
]

SENDER = """
local port = -tonumber(arg[2])
local calls = {CALLS}
for i, call in ipairs(calls) do
    local s = net_Connect("127.0.0.1", port)
    print(i, tostring((call(s))))
    net_Close(s)
end
"""


class Peer:
    """Gives each connection, in the order they arrive, its own action and
    records what it sends."""

    def __init__(self, actions=()):
        self.actions = list(actions)
        self.received = {}

    def __call__(self, conn, index):
        if index < len(self.actions):
            self.actions[index](conn)
            return
        self.received[index] = read_until_closed(conn)


def stderr_sections(stderr):
    """Standard error split at the script's "case N" lines."""
    parts = re.split(r"^case \d+\n", stderr, flags=re.M)
    return parts[1:]


class ReceiveTest(ScriptTestCase):
    def test_frames_as_received(self):
        peer = Peer(case[0] for case in RECEIVE_CASES)
        with PeerServer(peer) as server:
            result = self.run_script(RECEIVER.replace("CASES", str(len(RECEIVE_CASES))),
                                     args=["-%d" % server.port])
        lines = result.stdout.splitlines()
        sections = stderr_sections(result.stderr)
        self.assertEqual(len(lines), len(RECEIVE_CASES), result)
        for i, (_, first, second, pattern) in enumerate(RECEIVE_CASES):
            with self.subTest(case=i + 1):
                self.assertEqual(lines[i].split("\t")[1:], [first, second])
                self.assertRegex(sections[i], pattern)

    def test_nonblocking_socket_without_data_fails_at_once(self):
        peer = Peer([lambda conn: conn.recv(1)])
        with PeerServer(peer) as server:
            result = self.run_script("""
                local s = net_Connect("127.0.0.1", -tonumber(arg[2]))
                print(tostring((net_NonBlock(s, 1))), tostring((net_Recv(s))))
                net_Close(s)
            """, args=["-%d" % server.port])
        self.assertEqual(result.stdout, "nil\tnil\n")
        self.assertRegex(result.stderr, r"^recv error res=-1, errno=11\n$")


class SendTest(ScriptTestCase):
    def test_frames_as_sent(self):
        peer = Peer()
        calls = ", ".join("function(s) return %s end" % case[0] for case in SEND_CASES)
        with PeerServer(peer) as server:
            result = self.run_script(SENDER.replace("{CALLS}", "{%s}" % calls),
                                     args=["-%d" % server.port])
        self.assertEqual(result.stderr, "")
        lines = result.stdout.splitlines()
        for i, (call, printed, data) in enumerate(SEND_CASES):
            with self.subTest(call=call):
                self.assertEqual(lines[i], "%d\t%s" % (i + 1, printed))
                self.assertEqual(peer.received.get(i), data)

    def test_send_to_a_peer_that_has_gone_fails_without_killing(self):
        with PeerServer(lambda conn, index: None) as server:
            result = self.run_script("""
                local s = net_Connect("127.0.0.1", -tonumber(arg[2]))
                sleep(1)
                local results = {}
                for i = 1, 20 do results[i] = tostring((net_Send(s, "after close"))) end
                print(table.concat(results, " "))
                net_Close(s)
            """, args=["-%d" % server.port])
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("nil", result.stdout)


if __name__ == "__main__":
    unittest.main()
