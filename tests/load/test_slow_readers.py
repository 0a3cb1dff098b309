"""A peer that stops reading: the sender waiting for it lets every other
script thread run, frames from two threads on one socket stay whole, and
closing the socket releases a waiting sender."""
import socket
import struct
import unittest

from harness import MAGIC, PORT, FrameClient, ScriptTestCase, free_port, unsent_bytes, wait_listening, wait_until


def small_receive_buffer(client):
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)


class SlowReaderTest(ScriptTestCase):
    def test_a_peer_that_stops_reading_does_not_freeze_the_others(self):
        port = free_port()
        with self.start_script(PORT + """
            function OnConnect(s)
                local m = net_Recv(s)
                if m == "flood" then
                    for i = 1, 20000 do
                        if not net_Send(s, string.rep("f", 250)) then break end
                    end
                    print("flood ended")
                else
                    net_Send(s, "re:" .. tostring(m))
                end
            end
            net_Server(4, port)
        """, args=["-%d" % port]) as running:
            wait_listening(port)
            with FrameClient(port) as flooded:
                small_receive_buffer(flooded)
                flooded.send_frame("flood")
                wait_until(lambda: unsent_bytes(port, flooded.sock.getsockname()[1]), "the flood to back up")
                for k in range(3):
                    with FrameClient(port, timeout=10) as other:
                        other.send_frame("ping%d" % k)
                        self.assertEqual(other.recv_frame(), b"re:ping%d" % k)
                # The flood is still going: the sender waits for its reader.
                self.assertNotIn("flood ended", running.stdout_so_far())
                for _ in range(100):
                    self.assertEqual(flooded.recv_frame(), b"f" * 250)
            # The reader has gone: the waiting send fails and the flood ends.
            running.wait_for_stdout("flood ended")

    def test_two_threads_sending_on_one_socket_keep_their_frames_whole(self):
        count = 50000
        listener, running = self.start_connecting_script("""
            local done = SemaCreate(0, 2)
            -- Now and then a large frame, which the socket takes only in parts.
            local function sender(name)
                return function()
                    local small, large = string.rep(name, 100), string.rep(name, 65536)
                    for i = 1, %d do
                        local payload = math.mod(i, 100) == 0 and large or small
                        if not net_Send(s, payload) then print("send failed", name, i) break end
                    end
                    SemaSignal(done)
                end
            end
            create_thread(sender("a"))
            create_thread(sender("b"))
            SemaWait(done)
            SemaWait(done)
            net_Close(s)
            print("both sent")
        """ % count)
        with listener, running:
            conn, _ = listener.accept()
            conn.settimeout(30)
            # Reads late, so that the senders wait for room.
            wait_until(lambda: unsent_bytes(conn.getpeername()[1], listener.getsockname()[1]), "the frames to back up")
            stream = bytearray()
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                stream += chunk
            conn.close()
            result = running.result()
        self.assertIn("both sent", result.stdout, result)
        frames = {ord("a"): 0, ord("b"): 0}
        offset = 0
        while offset < len(stream):
            self.assertEqual(stream[offset:offset + 4], MAGIC, "frame boundary lost at %d" % offset)
            length = struct.unpack("<I", stream[offset + 4:offset + 8])[0]
            payload = stream[offset + 8:offset + 8 + length]
            self.assertIn(length, (100, 65536))
            self.assertEqual(payload.count(payload[0]), length, "frames mixed at %d" % offset)
            frames[payload[0]] += 1
            offset += 8 + length
        self.assertEqual(list(frames.values()), [count, count])

    def test_closing_the_socket_releases_a_waiting_sender(self):
        listener, running = self.start_connecting_script("""
            create_thread(function()
                local sent = 0
                while net_Send(s, string.rep("x", 250)) do sent = sent + 1 end
                print("sender released after", sent)
            end)
            sleep(2)
            print("closing")
            net_Close(s)
            sleep(1)
            print("end")
        """)
        with listener, running:
            conn, _ = listener.accept()
            with conn:
                result = running.result(timeout=20)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "closing", result)
        self.assertRegex(lines[1], r"^sender released after\t\d+$")
        self.assertEqual(lines[2], "end")


if __name__ == "__main__":
    unittest.main()
