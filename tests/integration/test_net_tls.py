"""TLS on the listening server and on client sockets: a job over mutual TLS,
peers that are refused before they reach OnConnect, stalled handshakes that
hold no pool slot, and the peer's name as the script sees it."""
import os
import re
import socket
import struct
import time
import unittest

from harness import (MAGIC, FrameClient, RunningScript, ScriptTestCase, run, free_port, frame, recv_exactly,
                     resident_kib, wait_listening)
from tls_peers import WithCertificates, ask_or_refusal, tls_client

POOL = 2
JOBS = 20
TOTAL = sum(n * n for n in range(1, JOBS + 1))
EXIT_RUNS = 8

# Hands out the numbers 1..JOBS, one a connection, and adds up the squares the
# workers send back; a job whose worker fails goes back in the list.
HUB = r"""
local D = %(dir)r .. "/"
assert(net_TLS{certificate = D .. "server.crt", key = D .. "server.key", ca = D .. "ca.crt"})
local pending, total, answered, by = {}, 0, 0, {}
for n = %(jobs)d, 1, -1 do table.insert(pending, n) end
function OnConnect(s)
  if net_Recv(s) ~= "work?" then return end
  local job = table.remove(pending)
  if not job then net_Send(s, "done") return end
  net_Send(s, tostring(job))
  local answer = tonumber(net_Recv(s))
  if not answer then table.insert(pending, job) return end
  total, answered = total + answer, answered + 1
  local name = net_PeerName(s)
  by[name] = (by[name] or 0) + 1
  if answered == %(jobs)d then
    local names = {}
    for worker, count in pairs(by) do table.insert(names, worker .. "=" .. count) end
    table.sort(names)
    io.stderr:write("total ", total, " by ", table.concat(names, ","), "\n")
  end
end
net_Server(%(pool)d, %(port)d)
"""

WORKER = r"""
local D = %(dir)r .. "/"
assert(net_TLS{certificate = D .. %(name)r .. ".crt", key = D .. %(name)r .. ".key", ca = D .. "ca.crt"})
for attempt = 1, 100 do
  local s = net_Connect("127.0.0.1", %(port)d)
  if not s then break end
  if attempt == 1 then print("server is " .. tostring(net_PeerName(s))) end
  net_Send(s, "work?")
  local job = net_Recv(s)
  if job == "done" or not job then net_Close(s) break end
  net_Send(s, tostring(tonumber(job) ^ 2))
  net_Close(s)
end
"""


class TlsTest(WithCertificates, ScriptTestCase):
    def start_hub(self):
        port = free_port()
        hub = RunningScript(self.script(HUB % dict(dir=self.certificates.dir, jobs=JOBS, pool=POOL, port=port),
                                        "hub.lua"))
        wait_listening(port)
        return port, hub

    def run_worker(self, port, name="alice"):
        result = run([self.script(WORKER % dict(dir=self.certificates.dir, name=name, port=port), "worker.lua")],
                     timeout=60)
        self.assertEqual(result.returncode, 0, result)
        return result

    def test_a_job_over_mutual_tls_gets_the_exact_total_and_the_names_proven(self):
        port, hub = self.start_hub()
        with hub:
            worker = self.run_worker(port)
            hub.wait_for_stderr("total %d by alice=%d" % (TOTAL, JOBS))
        self.assertIn("server is server", worker.stdout)

    def test_refused_peers_get_no_work_and_the_job_completes(self):
        refused = [
            ("plaintext", None, None, "wrong version number"),
            ("no certificate", "tls", None, "peer did not return a certificate"),
            ("another authority", "tls", ("mallory", self.certificates.other), "unable to get local issuer"),
            ("expired", "tls", ("expired", None), "certificate has expired"),
        ]
        port, hub = self.start_hub()
        with hub:
            for what, kind, identity, reason in refused:
                if kind is None:
                    with FrameClient(port) as peer:
                        peer.send_raw(frame(b"work?"))
                        self.assertTrue(peer.wait_closed(), what)
                else:
                    name, directory = identity or (None, None)
                    with tls_client(port, self.certificates, name, directory) as peer:
                        answer = ask_or_refusal(peer, frame(b"work?"))
                        self.assertFalse(isinstance(answer, bytes) and answer.startswith(MAGIC), what)
                hub.wait_for_stderr(reason)
            self.run_worker(port)
            hub.wait_for_stderr("total %d by alice=%d" % (TOTAL, JOBS))
            lines = re.findall(r"TLS handshake failed from 100007f:\d+ \(socket \d+\): (.*)", hub.stderr_so_far())
            self.assertNotIn("OnConnect", hub.stderr_so_far())
        self.assertEqual(len(lines), len(refused), lines)
        for line, (what, _, _, reason) in zip(lines, refused):
            self.assertIn(reason, line, what)
            self.assertNotIn("work", line, what)

    def test_stalled_handshakes_three_times_the_pool_hold_no_slot(self):
        port, hub = self.start_hub()
        with hub:
            # Silent callers, and callers that stop in the middle of their hello.
            stalled = []
            for index in range(3 * POOL):
                peer = socket.create_connection(("127.0.0.1", port))
                if index % 2:
                    peer.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
                stalled.append(peer)
            self.run_worker(port)
            hub.wait_for_stderr("total %d by alice=%d" % (TOTAL, JOBS))
            self.assertNotIn("handshake timed out", hub.stderr_so_far())
            hub.wait_for_stderr("handshake timed out", timeout=30)
            for peer in stalled:
                peer.settimeout(10)
                self.assertEqual(peer.recv(1), b"")
                peer.close()

    def test_one_address_cannot_fill_the_handshakes_or_the_log(self):
        def connect_from(address):
            peer = socket.socket()
            peer.bind((address, 0))
            peer.connect(("127.0.0.1", port))
            return peer

        port, hub = self.start_hub()
        with hub:
            silent = [connect_from("127.0.0.2") for _ in range(40)]
            quiet = connect_from("127.0.0.3")
            # The other addresses' handshakes go on meanwhile.
            self.run_worker(port)
            hub.wait_for_stderr("total %d by alice=%d" % (TOTAL, JOBS))
            hub.wait_for_stderr("TLS handshake failed from 300007f:%d (socket " % quiet.getsockname()[1])
            self.assertRegex(hub.stderr_so_far(), r"300007f:\d+ \(socket \d+\): nothing received within 3 s")
            for peer in silent + [quiet]:
                peer.settimeout(10)
                self.assertEqual(peer.recv(1), b"")
                peer.close()
            # Five lines of that address in full; the rest are counted, and
            # the count comes with its next failure once the window is over.
            printed = re.findall(r"TLS handshake failed from 200007f:\d+ \(socket \d+\): (.*)", hub.stderr_so_far())
            self.assertEqual(printed, ["too many handshakes under way from this address"] * 5)
            summary = r"TLS handshake failed (\d+) more times from 200007f in \d+ s"
            for _ in range(200):   # the window is a few seconds
                if re.search(summary, hub.stderr_so_far()):
                    break
                with connect_from("127.0.0.2") as plaintext:
                    plaintext.sendall(frame(b"work?"))
                    plaintext.settimeout(10)
                    self.assertEqual(plaintext.recv(1), b"")
                time.sleep(0.1)
            self.assertRegex(hub.stderr_so_far(), summary)
            self.assertGreaterEqual(int(re.search(summary, hub.stderr_so_far()).group(1)), 35)

    def test_net_close_releases_a_sender_blocked_on_a_full_tls_socket(self):
        port = free_port()
        source = r"""
        local D = %(dir)r .. "/"
        assert(net_TLS{certificate = D .. "server.crt", key = D .. "server.key", ca = D .. "ca.crt"})
        function OnConnect(s)
          create_thread(function() sleep(1) net_Close(s) end)
          local sent = 0
          while net_Send(s, string.rep("x", 256)) do sent = sent + 1 end
          io.stderr:write("sender released after ", sent, " frames\n")
        end
        net_Server(2, %(port)d)
        """ % dict(dir=self.certificates.dir, port=port)
        with self.start_script(source) as server:
            wait_listening(port)
            with tls_client(port, self.certificates, "alice") as peer:
                server.wait_for_stderr("sender released after", timeout=20)
                sent = int(re.search(r"released after (\d+)", server.stderr_so_far()).group(1))
                self.assertGreater(sent, 100)

    def test_a_plain_socket_has_no_peer_name_and_tls_off_serves_plain_again(self):
        port = free_port()
        source = r"""
        local D = %(dir)r .. "/"
        assert(net_TLS{certificate = D .. "server.crt", key = D .. "server.key", ca = D .. "ca.crt"})
        print(net_TLS{certificate = D .. "missing.crt", key = D .. "server.key"})
        print(net_TLS("off"))
        print(net_TLS())
        function OnConnect(s)
          io.stderr:write("peer ", tostring(net_PeerName(s)), " says ", tostring(net_Recv(s)), "\n")
        end
        net_Server(2, %(port)d)
        """ % dict(dir=self.certificates.dir, port=port)
        with self.start_script(source) as server:
            wait_listening(port)
            with FrameClient(port) as peer:
                peer.send_frame(b"hello")
                server.wait_for_stderr("peer nil says hello")
            self.assertRegex(server.stdout_so_far(), r"nil\tcannot use certificate .*missing.crt: No such file or directory\n"
                                                     r"nil\tnet_TLS takes a table of options, or nothing\ntrue\n")

    def test_threads_that_used_tls_may_end_while_the_process_exits(self):
        # Threads still running end with the process; the TLS library must not
        # be torn down under them (ThreadSanitizer's exit status shows it when
        # it is, in about one run of two).
        source = r"""
        local D = %r .. "/"
        assert(net_TLS{certificate = D .. "server.crt", key = D .. "server.key", ca = D .. "ca.crt"})
        for i = 1, 4 do
          create_thread(function() net_TLS{certificate = D .. "missing.crt", key = D .. "server.key"} end)
        end
        sleep(0)
        """ % self.certificates.dir
        for _ in range(EXIT_RUNS):
            result = self.run_script(source)
            self.assertEqual(result.returncode, 0, result)

    @unittest.skipIf(os.environ.get("VOK_SANITIZE"), "sanitizers keep freed memory in quarantine")
    def test_connections_that_come_and_go_leave_no_memory_behind(self):
        # Each handshake runs on a thread of its own that then ends: what the
        # TLS library kept for that thread must go with it.
        port = free_port()
        source = r"""
        local D = %(dir)r .. "/"
        assert(net_TLS{certificate = D .. "server.crt", key = D .. "server.key", ca = D .. "ca.crt"})
        function OnConnect(s) net_Send(s, tostring(net_Recv(s))) end
        net_Server(2, %(port)d)
        """ % dict(dir=self.certificates.dir, port=port)
        with self.start_script(source) as server:
            wait_listening(port)

            def converse(count):
                for _ in range(count):
                    with tls_client(port, self.certificates, "alice") as peer:
                        peer.sendall(frame("hi"))
                        self.assertEqual(recv_exactly(peer, len(frame("hi"))), frame("hi"))
                return resident_kib(server.process.pid)

            settled = converse(300)
            grown = converse(600) - settled
        self.assertLess(grown, 1024, "KiB more after 600 more connections")


if __name__ == "__main__":
    unittest.main()
