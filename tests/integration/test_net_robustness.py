"""Faults a hostile peer or an unlucky script could cause in the network
core: a closed pool socket's number reused, a huge pool count, half a frame
on a non-blocking socket, a vanished server, output held back, a silent peer."""
import contextlib
import select
import socket
import struct
import subprocess
import time
import unittest

from harness import (ERRNO, MAGIC, PORT, PRINT_FIGURES, FrameClient, RunningScript, ScriptTestCase, command, free_port,
                     resident_kib, tcp_connection, unsent_bytes, wait_listening, wait_until)

KEEPALIVE_TIMER = 2  # the "tr" column of /proc/net/tcp


def tcp_timer(local_port, remote_port):
    """The kernel's timer kind for the loopback connection between the ports."""
    fields = tcp_connection(local_port, remote_port)
    if fields is None:
        raise AssertionError("no connection %d -> %d" % (local_port, remote_port))
    return int(fields[5].split(":")[0], 16)


class PoolSocketTest(ScriptTestCase):
    def test_a_socket_the_script_closed_is_not_closed_again_under_a_new_caller(self):
        port = free_port()
        with self.start_script(PORT + PRINT_FIGURES + """
            function OnConnect(s)
                local m = net_Recv(s)
                if m == "close" then
                    net_Close(s)
                    sleep(2)
                    return
                end
                net_Send(s, "re:" .. tostring(m))
                net_Send(s, "re:" .. tostring((net_Recv(s))))
            end
            net_Server(3, port)
        """, args=["-%d" % port]) as running:
            wait_listening(port)
            with FrameClient(port) as closing:
                closing.send_frame("close")
                self.assertTrue(closing.wait_closed())
            # The accept already waiting holds the next number; the one after
            # it is given the closed socket's number.
            callers = [FrameClient(port), FrameClient(port)]
            for k, caller in enumerate(callers):
                caller.send_frame("one%d" % k)
                self.assertEqual(caller.recv_frame(), b"re:one%d" % k)
            running.wait_for_figures(busy=2, accepted=3)  # the first callback has returned
            for k, caller in enumerate(callers):
                caller.send_frame("two%d" % k)
                self.assertEqual(caller.recv_frame(), b"re:two%d" % k)
                caller.close()
            # Each slot prints its closed line before it counts as idle, so
            # a fourth line, which would show a number closed twice, is out too.
            running.wait_for_figures(busy=0, accepted=3)
            closed = [line for line in running.stdout_so_far().splitlines() if line.startswith("connection closed")]
        self.assertEqual(len(closed), 3)
        self.assertEqual(len(set(closed)), 3, closed)

    def test_a_huge_pool_count_costs_nothing_until_used(self):
        for count in (2147483647, 50000000):
            with self.subTest(count=count):
                port = free_port()
                with self.start_script(PORT + """
                    function OnConnect(s) net_Send(s, "hi") end
                    net_Server(%d, port)
                """ % count, args=["-%d" % port]) as running:
                    wait_listening(port)
                    with FrameClient(port) as client:
                        self.assertEqual(client.recv_frame(), b"hi")
                    self.assertLess(resident_kib(running.process.pid), 200 * 1024)
                    self.assertIsNone(running.process.poll())


class ClientSocketTest(ScriptTestCase):
    def test_a_non_blocking_socket_never_sends_half_a_frame(self):
        listener, running = self.start_connecting_script("""
            net_NonBlock(s, 1)
            local sent, refused = 0, 0
            for i = 1, 400 do
                if net_Send(s, string.rep("n", 30000)) then sent = sent + 1 else refused = refused + 1 end
            end
            print("sent", sent, "refused", refused)
            net_Close(s)
        """)
        with listener, running:
            conn, _ = listener.accept()
            # the socket's buffers fill meanwhile
            wait_until(lambda: unsent_bytes(conn.getpeername()[1], listener.getsockname()[1]), "the frames to back up")
            conn.settimeout(30)
            stream = bytearray()
            while chunk := conn.recv(65536):
                stream += chunk
            conn.close()
            result = running.result()
        sent, refused = (int(n) for n in result.stdout.split()[1::2])
        self.assertEqual(sent + refused, 400, result)
        offset = 0
        for _ in range(sent):
            self.assertEqual(stream[offset:offset + 4], MAGIC)
            self.assertEqual(struct.unpack("<I", stream[offset + 4:offset + 8])[0], 30000)
            offset += 8 + 30000
        self.assertEqual(offset, len(stream))

    def test_a_client_socket_probes_a_quiet_server(self):
        listener, running = self.start_connecting_script("""
            print(tostring((net_Recv(s))))
        """)
        with listener, running:
            conn, peer = listener.accept()
            with conn:
                self.assertEqual(tcp_timer(peer[1], listener.getsockname()[1]), KEEPALIVE_TIMER)
                conn.sendall(MAGIC + b"\x02\0\0\0ok")
                self.assertEqual(running.result().stdout, "ok\n")

    def test_net_timeout_ends_a_receive_without_a_complete_frame(self):
        listener, running = self.start_connecting_script("""
            net_Timeout(s, 1)
            print("first", tostring((net_Recv(s))))
            print("dribbled", tostring((net_Recv(s))))
            net_Close(s)
            s = net_Connect("127.0.0.1", port)
            net_Timeout(s, 1)
            net_Timeout(s, 0)
            print("after 0", tostring((net_Recv(s))))
            net_Timeout(s, 1)
            net_Timeout(s, nil)
            print("after nil", tostring((net_Recv(s))))
            s = net_Connect("127.0.0.1", port)
            net_Timeout(s, 0.0004)  -- less than a millisecond is still a limit
            print("tiny", tostring((net_Recv(s))))
        """)
        with listener, running:
            conn, _ = listener.accept()
            with conn:
                conn.sendall(MAGIC + b"\x02\0\0\0ok")
                # A byte now and then, never a complete frame in time.
                conn.sendall(MAGIC + b"\x05\0\0\0")
                with contextlib.suppress(OSError):  # the script may have closed meanwhile
                    for _ in range(4):
                        time.sleep(0.4)
                        conn.sendall(b"x")
            conn, _ = listener.accept()
            with conn:
                for payload in (b"a", b"b"):
                    time.sleep(1.5)  # no limit any more: the receive waits
                    conn.sendall(MAGIC + b"\x01\0\0\0" + payload)
            conn, _ = listener.accept()
            with conn:  # silent until the script ends
                result = running.result(timeout=10)
        self.assertEqual(result.stdout.splitlines(),
                         ["first\tok", "dribbled\tnil", "after 0\ta", "after nil\tb", "tiny\tnil"], result)
        self.assertEqual(result.stderr, "recv error res=-1, errno=%d\n" % ERRNO["ETIMEDOUT"] * 2)


# Writes one line each way a script can, then waits for ever.
WRITER = r"""
print("by print")
io.write("by io.write\n")
io.stdout:write("by io.stdout\n")
io.stderr:write("by io.stderr\n")
local s = SemaCreate(0, 1)
SemaWait(s)
"""


class OutputTest(ScriptTestCase):
    def test_progress_lines_reach_a_pipe_while_the_server_runs(self):
        port = free_port()
        with subprocess.Popen(command() + [self.script(PORT + """
            function OnConnect(s) end
            net_Server(1, port)
        """), "-%d" % port], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as server:
            try:
                wait_listening(port)
                with FrameClient(port) as client:
                    client.wait_closed()
                readable, _, _ = select.select([server.stdout], [], [], 10)
                self.assertTrue(readable)
                self.assertRegex(server.stdout.readline(), rb"^connection request from 100007f:\d+ \(socket \d+\)\r?\n$")
            finally:
                server.kill()

    def test_what_a_script_writes_reaches_a_pipe_while_it_runs(self):
        with RunningScript(self.script(WRITER, "writer.lua")) as writer:
            for line in ("by print", "by io.write", "by io.stdout"):
                writer.wait_for_stdout(line)
            writer.wait_for_stderr("by io.stderr")


if __name__ == "__main__":
    unittest.main()
