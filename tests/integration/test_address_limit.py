"""net_AddressLimit: at most n conversations per caller address in the pool;
the further connections of that address wait, in order, in a bounded hold,
while other addresses are served."""
import socket
import unittest

from harness import FrameClient, ScriptTestCase, free_port

# Greets each caller and echoes one frame; the pool has room for everyone.
SERVER = """
local port = -tonumber(arg[2])
%s
function OnConnect(s)
    net_Send(s, "hello " .. s)
    net_Send(s, "echo " .. tostring(net_Recv(s)))
end
print("result", tostring((net_Server(8, port))))
"""

ONE = "127.0.0.2"
OTHER = "127.0.0.3"
HOLD_BOUND = 64


def nothing_received(client, wait=0.5):
    client.sock.settimeout(wait)
    try:
        client.sock.recv(1, socket.MSG_PEEK)
        return False
    except socket.timeout:
        return True
    finally:
        client.sock.settimeout(10)


class AddressLimitTest(ScriptTestCase):
    def start_server(self, setting):
        port = free_port()
        return port, self.start_script(SERVER % setting, args=["-%d" % port], ctrl_c=True)

    def converse(self, client):
        self.assertRegex(client.recv_frame(), rb"^hello")
        client.send_frame("done")
        self.assertEqual(client.recv_frame(), b"echo done")

    def test_an_address_at_its_limit_waits_while_others_are_served(self):
        # (setting, whether the second connection of one address is held)
        cases = [("", False), ("net_AddressLimit(1)", True), ("net_AddressLimit(1) net_AddressLimit(nil)", False)]
        for setting, held in cases:
            with self.subTest(setting=setting):
                port, running = self.start_server(setting)
                with running, FrameClient(port, ONE) as first:
                    self.assertRegex(first.recv_frame(), rb"^hello")
                    with FrameClient(port, ONE) as second:
                        running.wait_for_stdout("connection request from", 2)
                        with FrameClient(port, OTHER) as other:
                            self.converse(other)
                        self.assertEqual(nothing_received(second), held)
                        first.send_frame("done")
                        self.assertEqual(first.recv_frame(), b"echo done")
                        self.converse(second)

    def test_the_hold_is_bounded_and_a_stop_closes_it(self):
        port, running = self.start_server("net_AddressLimit(1)")
        with running, FrameClient(port, ONE) as first:
            self.assertRegex(first.recv_frame(), rb"^hello")
            held = [FrameClient(port, ONE) for _ in range(HOLD_BOUND)]
            try:
                with FrameClient(port, ONE) as refused:
                    self.assertTrue(refused.wait_closed())
                running.interrupt()
                for client in held:
                    self.assertTrue(client.wait_closed())
            finally:
                for client in held:
                    client.close()
            first.send_frame("done")
            self.assertEqual(first.recv_frame(), b"echo done")
            result = running.result()
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stdout.count("connection closed unserved"), HOLD_BOUND, result)
        self.assertEqual(result.stdout.count(
            "connection closed: %d connections from this address wait already" % HOLD_BOUND), 1, result)
        self.assertEqual(result.stdout.count("connection closed (socket"), 1, result)


if __name__ == "__main__":
    unittest.main()
