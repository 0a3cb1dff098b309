"""The listening server under more callers than slots, and when the system
runs out of descriptors or threads: callers wait in the queue and are served
as slots free, and nothing but a stop request ends the server."""
import os
import resource
import signal
import socket
import threading
import time
import unittest

from harness import PORT, FrameClient, ScriptTestCase, free_port, wait_listening, wait_until


# Each caller sends one frame and gets it back.
ANSWER_ONE = PORT + """
function OnConnect(s)
    local m = net_Recv(s)
    if m then net_Send(s, "re:" .. m) end
end
net_Server(tonumber(arg[3]) and -tonumber(arg[3]) or 2, port)
"""


def burst(port, callers, timeout):
    """`callers` clients released at once, each sending one frame; returns the
    replies that did not come back right and the slowest wait in seconds."""
    start = threading.Barrier(callers)
    failures, waits = [], []

    def caller(index):
        start.wait()
        began = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
                client = FrameClient.__new__(FrameClient)
                client.sock = sock
                client.send_frame("c%d" % index)
                reply = client.recv_frame()
        except OSError as error:
            reply = error
        if reply != b"re:c%d" % index:
            failures.append((index, reply))
        waits.append(time.monotonic() - began)

    threads = [threading.Thread(target=caller, args=(i,)) for i in range(callers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return failures, max(waits)


def no_leak_check():
    """The environment for a server that may start no thread: AddressSanitizer's
    leak check at the exit needs one."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


class BurstTest(ScriptTestCase):
    def test_callers_beyond_the_pool_wait_in_the_queue_and_are_all_served(self):
        for callers, slots in ((100, 2), (1000, 16)):
            with self.subTest(callers=callers, slots=slots):
                port = free_port()
                with self.start_script(ANSWER_ONE, args=["-%d" % port, "-%d" % slots]) as running:
                    wait_listening(port)
                    failures, slowest = burst(port, callers, timeout=30)
                    self.assertEqual(failures, [])
                    # Not stalled: a dropped handshake alone costs a caller 1 s, then 3 s, 7 s...
                    self.assertLess(slowest, 15 if callers > 100 else 5)
                    # A caller may have its answer before the server prints its closed line.
                    wait_until(lambda: running.stdout_so_far().count("connection closed") >= callers,
                               "%d closed lines" % callers, timeout=10, seen=lambda: running.stdout_so_far()[-400:])
                    self.assertEqual(running.stdout_so_far().count("connection closed"), callers)


class ExhaustionTest(ScriptTestCase):
    def test_running_out_of_descriptors_pauses_accepting_until_one_is_free(self):
        port = free_port()
        limit = 24

        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        with self.start_script(PORT + """
            function OnConnect(s)
                local m = net_Recv(s)
                if m then net_Send(s, "re:" .. m) end
            end
            net_Server(64, port)
            print("server returned")
        """, args=["-%d" % port], preexec_fn=few_descriptors) as running:
            wait_listening(port)
            idle = [FrameClient(port) for _ in range(limit + 10)]
            running.wait_for_stderr("accept: errno=24")
            time.sleep(0.5)  # the paused accept loop tries again meanwhile, failing silently
            # Ten callers leave: their descriptors are free, the queue moves on.
            for client in idle[:10]:
                client.close()
            for k, client in enumerate(idle[10:]):
                client.send_frame("m%d" % k)
                self.assertEqual(client.recv_frame(), b"re:m%d" % k)
                client.close()
            self.assertEqual(running.stderr_so_far().count("accept: errno=24"), 1)
            self.assertNotIn("server returned", running.stdout_so_far())
            self.assertIsNone(running.process.poll())

    def test_a_pool_thread_that_cannot_start_bounds_the_wait_and_honours_a_stop(self):
        if os.getuid() != 0:
            self.skipTest("needs root to run the server as another user with a thread limit")
        os.chmod(self.directory, 0o755)
        port = free_port()

        # A user of its own: the thread limit counts every process of the user,
        # and another run of this test must not free threads for this one.
        user = 50000 + os.getpid() % 10000

        def as_user_with_few_threads():
            resource.setrlimit(resource.RLIMIT_NPROC, (8, 8))
            os.setgid(user)
            os.setuid(user)

        # Script threads take every thread the limit allows before the server starts.
        with self.start_script(PORT + """
            local hold = SemaCreate(0, 1)
            local held = 0
            while create_thread(function() SemaWait(hold) end) ~= -1 do held = held + 1 end
            print("threads held", held)
            function OnConnect(s) net_Send(s, "served") end
            net_Server(2, port)
        """, args=["-%d" % port], preexec_fn=as_user_with_few_threads, env=no_leak_check()) as running:
            wait_listening(port)
            with FrameClient(port, timeout=30) as unserved:
                self.assertTrue(unserved.wait_closed(30))
            self.assertIn("thrd_create_thread failed", running.stderr_so_far())
            self.assertRegex(running.stdout_so_far(), r"connection closed unserved \(socket \d+\)")
            with FrameClient(port, timeout=30) as waiting:
                running.wait_for_stderr("thrd_create_thread failed\nthrd_create_thread failed")
                stop = time.monotonic()
                running.process.send_signal(signal.SIGINT)
                result = running.result(timeout=30)
                self.assertTrue(waiting.wait_closed(5))
            # Stopped at once, not after the caller's wait for a thread ran out.
            self.assertLess(time.monotonic() - stop, 8)
        self.assertEqual(result.returncode, 0, result)


if __name__ == "__main__":
    unittest.main()
