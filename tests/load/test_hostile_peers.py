"""Slow and hostile peers beside ordinary ones: the server prints the right
line for each, keeps serving the others with the slots left, and stops cleanly."""
import re
import socket
import struct
import unittest

from exchanges import Burst, OpenConversations, converse, reset
from harness import MAGIC, FrameClient, ScriptTestCase, wait_until
from load_server import EchoServer

POOL = 4
TCP_REPAIR = 19  # from linux/tcp.h


def vanish(client):
    """Drops `client`'s end without telling the server, as a peer whose machine
    is lost does: in repair mode the kernel closes a socket silently. Needs
    CAP_NET_ADMIN."""
    try:
        client.sock.setsockopt(socket.IPPROTO_TCP, TCP_REPAIR, 1)
    except PermissionError:
        client.close()
        raise unittest.SkipTest("a silent close needs CAP_NET_ADMIN")
    client.close()


class HostilePeerTest(ScriptTestCase):
    def test_hostile_peers_while_others_are_served(self):
        # Each refused header ends its conversation at once; the server closes the connection.
        refused = [
            (MAGIC + struct.pack("<I", 257), r"too long message \(len = 257, socket = \d+\)"),
            (MAGIC + b"\xff\xff\xff\xff", r"too long message \(len = -1, socket = \d+\)"),
            (MAGIC + struct.pack("<I", 0x80000000), r"too long message \(len = -2147483648, socket = \d+\)"),
            (b"BAD!" + struct.pack("<I", 3) + b"abc", r"net_Recv : bad header 'BAD!'"),
        ]
        with EchoServer(self.directory, POOL) as server:
            OpenConversations(server.port, POOL).finish()  # every pool thread started
            server.wait_for_figures(busy=0, accepted=POOL)
            descriptors = server.open_descriptors()
            stalled_half_header = FrameClient(server.port)
            stalled_half_header.send_raw(MAGIC + b"\x05")
            stalled_silent = FrameClient(server.port)
            server.wait_for_stdout("connection request", POOL + 2)  # both stalled peers hold a slot
            for header, _ in refused:
                with FrameClient(server.port) as hostile:
                    hostile.send_raw(header)
                    self.assertTrue(hostile.wait_closed())
            resetting = FrameClient(server.port)
            resetting.send_raw(MAGIC + struct.pack("<I", 100) + b"partial")
            # reset once it holds a slot beside the two stalled peers
            server.wait_for_figures(busy=3, accepted=POOL + 2 + len(refused) + 1)
            reset(resetting)
            # Two slots are held by the stalled peers; the other two serve everyone else.
            burst = Burst(server.port, 40, 3)
            self.assertEqual(burst.failures, [])
            server.wait_for_stderr("errno=104")
            stalled_half_header.close()
            stalled_silent.close()
            wait_until(lambda: server.open_descriptors() == descriptors, "%d descriptors" % descriptors, timeout=10,
                       seen=lambda: "%d; stderr:\n%s" % (server.open_descriptors(), server.stderr_so_far()))
            result = server.stop()
        self.assertEqual(result.returncode, 0, result)
        for _, line in refused:
            self.assertEqual(len(re.findall(line, result.stderr)), 1, line + "\n" + result.stderr)
        reset_after_accepted = burst.reset_after_accepted(result.stdout, POOL + 2 + len(refused) + 1 + 40)
        self.assertEqual(result.stderr.count("recv error res=-1, errno=104\n"), 1 + reset_after_accepted,
                         result.stderr)
        # the two stalled peers, ended by their own close
        self.assertEqual(result.stderr.count("recv error res=0, errno="), 2, result.stderr)
        self.assertEqual(result.stdout.count("connection request"), result.stdout.count("connection closed"))
        self.assertTrue(result.stdout.endswith("server returned\n"))
        print("hostile inputs: %d refused headers, 1 reset mid-frame, 2 stalled peers; 40 clients served "
              "beside them (%d attempts repeated, %d of them accepted just before their reset)"
              % (len(refused), burst.resets, reset_after_accepted))

    def test_a_vanished_peer_gives_back_its_slot(self):
        with EchoServer(self.directory, 1) as server:
            gone = FrameClient(server.port)
            OpenConversations.exchange(gone, "hello")
            vanish(gone)
            # The only slot waits for the vanished peer until a probe finds it gone.
            self.assertIsNone(converse(server.port, "next", 1, timeout=90))
            result = server.stop()
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("recv error res=-1, errno=104\n", result.stderr)
        self.assertEqual(result.stdout.count("connection closed"), 2, result.stdout)


if __name__ == "__main__":
    unittest.main()
