"""net_Server: foreground and background servers, the address filter, the pool
and the stop sequence, driven by real peers."""
import re
import socket
import time
import unittest

from harness import ERRNO, PORT, FrameClient, ScriptTestCase, free_port, wait_listening

# Greets each caller, echoes one frame, and on "stop" raises SIGINT itself.
ECHO = """
function OnConnect(s)
    net_Send(s, "hello " .. s)
    local m = net_Recv(s)
    net_Send(s, "echo " .. tostring(m))
    if m == "stop" then raise(SIGINT) end
end
"""


def lines_matching(pattern, text):
    return [line for line in text.splitlines() if re.search(pattern, line)]


class ServerRunTest(ScriptTestCase):
    def test_foreground_server_serves_in_turn_and_returns_after_a_stop(self):
        port = free_port()
        # true as the background argument still means the foreground; with
        # one slot the second caller is served once the first one is done
        with self.start_script(PORT + ECHO + """
            print("result", tostring((net_Server(1, port, true))))
        """, args=["-%d" % port]) as running:
            for count, message in enumerate(("one", "stop"), 1):
                with FrameClient(port) as client:
                    self.assertRegex(client.recv_frame(), rb"^hello \d+$")
                    client.send_frame(message)
                    self.assertEqual(client.recv_frame(), b"echo " + message.encode())
                    self.assertTrue(client.wait_closed())
                running.wait_for_stdout("connection closed", count)
            result = running.result()
        self.assertEqual(result.returncode, 0, result)
        out = result.stdout.splitlines()
        self.assertEqual(len(out), 5, result)
        self.assertRegex(out[0], r"^connection request from 100007f:\d+ \(socket \d+\)$")
        self.assertRegex(out[1], r"^connection closed \(socket \d+\)$")
        self.assertRegex(out[2], r"^connection request from 100007f:\d+ \(socket \d+\)$")
        self.assertEqual(out[4], "result\tnil")
        self.assertRegex(result.stderr,
                         r"^net_signal called with code 2\nshutting down listening socket\n"
                         r"accept: errno=\d+\n(waiting thread #0 exits\n)*thread #0 exited\n$")

    def test_background_server_stops_and_the_script_goes_on(self):
        port = free_port()
        with self.start_script(PORT + """
            function OnConnect(s) net_Send(s, "hi") end
            print("started", tostring((net_Server(2, port, 0.5))))
            sleep(1)
            raise(SIGINT)
            print("raise returned")
            sleep(2)
            print("script end")
        """, args=["-%d" % port]) as running:
            with FrameClient(port) as client:
                self.assertEqual(client.recv_frame(), b"hi")
            result = running.result()
        self.assertIn("started\tnil", result.stdout.splitlines())
        self.assertEqual(result.stdout.splitlines()[-2:], ["raise returned", "script end"])
        self.assertRegex(result.stderr,
                         r"^net_signal called with code 2\nshutting down listening socket\n"
                         r"accept: errno=\d+\n(waiting thread #0 exits\n)*thread #0 exited\n"
                         r"Listening server on port %d closed\n$" % port)

    def test_set_up_failures(self):
        with socket.socket() as taken:
            taken.bind(("0.0.0.0", 0))
            taken.listen(1)
            busy = taken.getsockname()[1]
            result = self.run_script("""
                print(net_Server(0, %d))
                print(tostring((net_Server(0, %d, 1))))
                print(net_Server(0, %d, 0, "no.such.host.invalid"))
                sleep(1)
            """ % (busy, busy, free_port()))
        self.assertEqual(result.stdout, "-1\nnil\n-1\n")
        self.assertEqual(sorted(result.stderr.splitlines()), sorted([
            "bind: errno=%d" % ERRNO["EADDRINUSE"], "bind: errno=%d" % ERRNO["EADDRINUSE"], "Listening server on port %d closed" % busy,
            "unknown host no.such.host.invalid"]))

    def test_a_second_server_takes_the_stop(self):
        first, second = free_port(), free_port()
        with self.start_script("""
            local done = SemaCreate(0, 1)
            function OnConnect(s) net_Recv(s); SemaSignal(done) end
            net_Server(1, -tonumber(arg[2]), 1)
            net_Server(1, -tonumber(arg[3]), 1)
            sleep(1)
            raise(SIGINT)
            SemaWait(done)
        """, args=["-%d" % first, "-%d" % second]) as running:
            running.wait_for_stderr("Listening server on port %d closed" % second)
            with socket.socket() as refused:
                self.assertRaises(ConnectionRefusedError, refused.connect, ("127.0.0.1", second))
            with FrameClient(first) as client:
                client.send_frame("done")
                self.assertTrue(client.wait_closed())
            result = running.result()
        self.assertNotIn("port %d closed" % first, result.stderr)


class ExternalStopTest(ScriptTestCase):
    """Servers stopped from outside: SIGINT, or on Windows the console's Ctrl+C."""

    def serve_then_interrupt(self, source, count, conversation):
        port = free_port()
        with self.start_script(PORT + source + """
            print("result", tostring((net_Server(%d, port))))
        """ % count, args=["-%d" % port], ctrl_c=True) as running:
            conversation(running, port)
            result = running.result()
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stdout.splitlines()[-1], "result\tnil")
        return result

    def test_missing_or_failing_on_connect_closes_the_connection(self):
        cases = [
            ("", r"attempt to call a nil value"),
            ("function OnConnect(s) error('boom') end", r"\S+/script\.lua:\d+: boom"),
            ("OnConnect = 5", r"attempt to call a number value"),
        ]

        def two_callers(running, port):
            for _ in range(2):
                with FrameClient(port) as client:
                    self.assertTrue(client.wait_closed())
            running.interrupt()

        for definition, message in cases:
            with self.subTest(definition=definition):
                # one slot: the second caller is served by the slot whose call failed
                result = self.serve_then_interrupt(definition, 1, two_callers)
                errors = lines_matching("OnConnect", result.stderr)
                self.assertEqual(len(errors), 2, result)
                for line in errors:
                    self.assertRegex(line, r"^OnConnect lua error : '%s'$" % message)
                self.assertEqual(lines_matching("exited", result.stderr), ["thread #0 exited"])

    def test_busy_pool_holds_the_next_caller(self):
        def held_then_served(running, port):
            with FrameClient(port) as first, FrameClient(port) as second:
                self.assertRegex(first.recv_frame(), rb"^hello")
                second.sock.settimeout(0.7)
                self.assertRaises(socket.timeout, second.recv_exactly, 1)
                first.send_frame("done")
                self.assertEqual(first.recv_frame(), b"echo done")
                second.sock.settimeout(5)
                started = time.monotonic()
                self.assertRegex(second.recv_frame(), rb"^hello")
                self.assertLess(time.monotonic() - started, 3)
                second.send_frame("done")
                self.assertEqual(second.recv_frame(), b"echo done")
            running.interrupt()

        result = self.serve_then_interrupt(ECHO, 1, held_then_served)
        out = result.stdout.splitlines()
        self.assertRegex(out[0], r"^connection request")
        self.assertRegex(out[1], r"^connection request")
        self.assertRegex(out[2], r"^connection closed")
        self.assertRegex(out[3], r"^connection closed")

    def test_stop_during_on_connect_waits_for_the_conversation(self):
        def interrupted_mid_conversation(running, port):
            with FrameClient(port) as client:
                self.assertRegex(client.recv_frame(), rb"^hello")
                running.interrupt()
                running.wait_for_stderr("waiting thread #0 exits\n" * 2)
                self.assertIsNone(running.process.poll())
                client.send_frame("late")
                self.assertEqual(client.recv_frame(), b"echo late")

        result = self.serve_then_interrupt(ECHO, 0, interrupted_mid_conversation)
        self.assertRegex(result.stderr,
                         r"^net_signal called with code 2\nshutting down listening socket\n"
                         r"accept: errno=\d+\n(waiting thread #0 exits\n){2,}thread #0 exited\n$")
        self.assertRegex(result.stdout, r"connection closed \(socket \d+\)\nresult\tnil\n$")


class ServerFiguresTest(ScriptTestCase):
    def test_a_script_sees_how_busy_its_server_is(self):
        port = free_port()
        with self.start_script("""
            local before = tostring(net_ServerFigures())   -- no server yet
            net_AddressLimit(1)
            function OnConnect(s)
                if net_Recv(s) ~= "figures?" then return end
                local f = net_ServerFigures()
                net_Send(s, string.format("%%s %%d %%d %%d %%d %%d %%d", before, f.slots, f.busy, f.held,
                                          f.handshakes, f.accepted, f.refused))
            end
            net_Server(3, %d, 0, "255.255.255.0", "127.0.0.0")
        """ % port):
            wait_listening(port)
            # One conversation from 127.0.0.2, a second one held (one a caller
            # address), and a caller outside the filter.
            with FrameClient(port, source="127.0.0.2"), FrameClient(port, source="127.0.0.2"), \
                    FrameClient(port, source="127.1.0.1") as rejected:
                self.assertTrue(rejected.wait_closed())
                for asked in range(1, 101):
                    with FrameClient(port) as asker:
                        asker.send_frame("figures?")
                        before, *figures = asker.recv_frame().decode().split()
                        slots, busy, held, handshakes, accepted, refused = map(int, figures)
                    if held == 1:
                        break
                    time.sleep(0.05)
                # Busy: the silent caller's slot and the asker's own.
                self.assertEqual((before, slots, busy, held, handshakes, accepted, refused),
                                 ("nil", 3, 2, 1, 0, 3 + asked, 1))


class AddressFilterTest(ScriptTestCase):
    # (mask, network, [(caller address, let in)]); the first server's pool
    # count is negative, which gives the default pool
    CASES = [
        (None, None, [("127.0.0.2", True), ("127.0.0.1", True)]),
        ("255.255.255.0", "192.168.1.0", [("127.0.0.1", True), ("127.0.0.2", False)]),
        ("0.0.0.0", "10.0.0.1", [("127.0.0.1", True), ("127.0.0.3", False)]),
        ("255.0.0.0", "127.0.0.0", [("127.0.0.2", True)]),
    ]

    def test_callers_are_filtered_and_every_caller_is_reported(self):
        ports = [free_port() for _ in self.CASES]
        starts = "\n".join(
            "net_Server(%d, %d, 1%s)" % (-3 if port == ports[0] else 2, port, "" if mask is None else ', "%s", "%s"' % (mask, network))
            for port, (mask, network, _) in zip(ports, self.CASES))
        expected = []
        with self.start_script("""
            local done = SemaCreate(0, 1)
            function OnConnect(s)
                net_Send(s, "in")
                if net_Recv(s) == "done" then SemaSignal(done) end
            end
            %s
            SemaWait(done)
        """ % starts) as running:
            for port, (mask, network, callers) in zip(ports, self.CASES):
                for address, let_in in callers:
                    with self.subTest(mask=mask, caller=address):
                        with FrameClient(port, source=address) as client:
                            if let_in:
                                self.assertEqual(client.recv_frame(), b"in")
                                client.send_frame("next")
                            self.assertTrue(client.wait_closed())
                    expected.append((address, let_in))
            with FrameClient(ports[0]) as client:
                client.recv_frame()
                client.send_frame("done")
                client.wait_closed()
            result = running.result()
        requests = re.findall(r"connection request from ([0-9a-f]+):\d+ \(socket \d+\)\n"
                              r"( --> address rejected \n)?", result.stdout)
        printed = ["%d.%d.%d.%d" % tuple(int(address, 16).to_bytes(4, "little")) for address, _ in requests]
        self.assertEqual(list(zip(printed, [not rejected for _, rejected in requests])),
                         expected + [("127.0.0.1", True)])


if __name__ == "__main__":
    unittest.main()
