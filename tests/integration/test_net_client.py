"""net_Connect, net_Close, net_NonBlock and net_Shutdown, and socket numbers that are not ours."""
import os
import shutil
import unittest

from harness import ERRNO, PeerServer, ScriptTestCase, free_port, frame, linux_only, read_until_closed, run_traced


def receive_all(received):
    def handler(conn, index):
        received[index] = read_until_closed(conn)
    return handler


class ConnectTest(ScriptTestCase):
    # (host expression, stderr) for connections that cannot be made
    FAILURES = [
        ('"127.0.0.1"', ""),
        ('"255.255.255.255"', ""),
        ('"no.such.host.invalid"', "unknown host no.such.host.invalid\n"),
        ("nil", ""),
    ]

    def test_failed_connects_return_nothing(self):
        port = free_port()
        for host, stderr in self.FAILURES:
            with self.subTest(host=host):
                result = self.run_script("print(tostring((net_Connect(%s, %d))))" % (host, port))
                self.assertEqual((result.stdout, result.stderr), ("nil\n", stderr))

    def test_numeric_host_and_the_low_16_bits_of_the_port(self):
        received = {}
        with PeerServer(receive_all(received)) as server:
            # the number is used as its text, which inet_addr reads as 127.0.0.1
            result = self.run_script("""
                local s = net_Connect(2130706433, 65536 + -tonumber(arg[2]))
                print(type(s), net_Send(s, "hi"))
                net_Close(s)
            """, args=["-%d" % server.port])
        self.assertEqual(result.stdout, "number\t2\n", result)
        self.assertEqual(received, {0: frame("hi")})

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    @linux_only("strace follows Linux system calls")
    def test_blocking_connect_makes_five_attempts_on_fresh_sockets(self):
        trace = os.path.join(self.directory, "trace")
        script = self.script("print(tostring((net_Connect('127.0.0.1', %d))))" % free_port())
        completed = run_traced(["-e", "trace=socket,connect,close", "-o", trace], [script])
        if completed is None:
            self.skipTest("ptrace not permitted")
        self.assertEqual((completed.stdout, completed.stderr), ("nil\n", ""))
        with open(trace) as lines:
            calls = [line.split(None, 1)[1] for line in lines if "SOCK_STREAM" in line or "connect(" in line]
        kinds = [call.split("(")[0] for call in calls]
        self.assertEqual(kinds, ["socket", "connect"] * 5)
        self.assertTrue(all("ECONNREFUSED" in call for call in calls if call.startswith("connect")))

    def test_nonblocking_connect_returns_a_socket_and_fails_later(self):
        result = self.run_script("""
            local s = net_Connect("127.0.0.1", %d, 1)
            sleep(1)
            print(type(s), tostring((net_Recv(s))))
        """ % free_port())
        self.assertEqual(result.stdout, "number\tnil\n")
        self.assertEqual(result.stderr, "recv error res=-1, errno=%d\n" % ERRNO["ECONNREFUSED"])

    def test_nonblock_switches_modes_and_returns_last_argument_when_refused(self):
        with PeerServer(lambda conn, index: conn.recv(1)) as server:
            result = self.run_script("""
                local s = net_Connect("127.0.0.1", -tonumber(arg[2]))
                print(tostring((net_NonBlock(s, 1))), tostring((net_NonBlock(s, 0))))
                print(net_NonBlock(12345, 7), net_NonBlock(12345, 7, "last"), net_NonBlock() == net_NonBlock)
                net_Close(s)
            """, args=["-%d" % server.port])
        self.assertEqual(result.stdout, "nil\tnil\n7\tlast\ttrue\n", result)

    def test_shutdown_ends_what_the_peer_reads_and_the_answer_still_comes(self):
        received = {}

        def answer_after_the_end(conn, index):
            received[index] = read_until_closed(conn)
            conn.sendall(frame("seen the end"))

        with PeerServer(answer_after_the_end) as server:
            result = self.run_script("""
                local s = net_Connect("127.0.0.1", -tonumber(arg[2]))
                net_Timeout(s, 5)
                net_Send(s, "last request")
                net_Shutdown(s)
                print(net_Recv(s))
                net_Close(s)
            """, args=["-%d" % server.port])
        self.assertEqual((result.stdout, received), ("seen the end\n", {0: frame("last request")}), result)


class ForeignDescriptorTest(ScriptTestCase):
    def test_numbers_that_are_not_our_sockets_are_never_touched(self):
        data = os.path.join(self.directory, "data.txt")
        with open(data, "w") as prepared:
            prepared.write("first line\n")
        with PeerServer(lambda conn, index: conn.recv(1)) as server:
            with open(data) as stdin:
                result = self.run_script("""
                    local s = net_Connect("127.0.0.1", -tonumber(arg[2]))
                    net_Close(s)
                    local f = io.open(arg[3]:sub(2), "a")
                    local results = {}
                    for _, n in ipairs({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, s, -1}) do
                        table.insert(results, tostring((net_Send(n, "x"))))
                        table.insert(results, tostring((net_SendTable(n, {"x"}))))
                        table.insert(results, tostring((net_Recv(n))))
                        net_Shutdown(n)
                        net_Close(n)
                    end
                    f:write("appended\\n")
                    f:close()
                    print(table.concat(results, " "))
                    print(io.read("*l"))
                """, args=["-%d" % server.port, "-" + data], stdin=stdin)
        self.assertEqual(result.stdout, " ".join(["nil"] * 36) + "\nfirst line\n", result)
        self.assertEqual(result.stderr, "recv error res=-1, errno=9\n" * 12)
        with open(data) as written:
            self.assertEqual(written.read(), "first line\nappended\n")


if __name__ == "__main__":
    unittest.main()
