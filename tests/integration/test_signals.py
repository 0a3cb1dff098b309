"""raise, net_signal's one-shot handling of SIGINT, SIGTERM and SIGABRT, and the
process functions."""
import signal
import unittest

from harness import ScriptTestCase, free_port, wait_listening


class RaiseTest(ScriptTestCase):
    # (numbers raised in turn, process end, standard error); "R" marks a raise
    # that returned
    CASES = [
        (["SIGINT", "SIGINT"], -signal.SIGINT, "net_signal called with code 2\nR"),
        (["SIGINT", "SIGTERM"], 0, "net_signal called with code 2\nR"
                                   "net_signal called with code 15\nRend"),
        (["SIGTERM", "SIGTERM"], -signal.SIGTERM, "net_signal called with code 15\nR"),
        (["SIGABRT", "SIGINT", "SIGABRT"], -signal.SIGABRT,
         "net_signal called with code 22\nRnet_signal called with code 2\nR"),
        # numbers that are not signals are refused; only the low 32 bits count
        (["3", "0", "-2", "23", "2 + 2^32"], 0, "RRRRnet_signal called with code 2\nRend"),
    ]

    def test_first_raise_runs_net_signal_and_the_second_ends_the_process(self):
        for numbers, end, stderr in self.CASES:
            with self.subTest(numbers=numbers):
                calls = "".join('raise(%s) io.stderr:write("R")\n' % n for n in numbers)
                result = self.run_script(calls + 'io.stderr:write("end")')
                self.assertEqual((result.returncode, result.stderr), (end, stderr))

    def test_other_signals_take_their_default_action(self):
        result = self.run_script('raise(8) io.stderr:write("returned")')
        self.assertNotEqual(result.returncode, 0)
        self.assertNotIn("returned", result.stderr)


class ExternalSignalTest(ScriptTestCase):
    def test_second_interrupt_from_outside_ends_the_process(self):
        # Ctrl+C, and the terminal's hang-up and Ctrl+\ as console events, all
        # arrive as SIGINT.
        for outside_signal in (signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=outside_signal.name):
                port = free_port()
                with self.start_script("""
                    io.stderr:write("server returned ", tostring((net_Server(0, %d))), "\\n")
                    sleep(20)
                    io.stderr:write("not reached\\n")
                """ % port) as running:
                    wait_listening(port)
                    running.process.send_signal(outside_signal)
                    running.wait_for_stderr("server returned nil\n")
                    running.process.send_signal(outside_signal)
                    result = running.result(timeout=10)
                self.assertEqual(result.returncode, -signal.SIGINT)
                self.assertRegex(result.stderr,
                                 r"^net_signal called with code 2\nshutting down listening socket\n"
                                 r"accept: errno=\d+\nserver returned nil\n$")

    # (signal, how the script waits for it, what net_signal prints); as at
    # start-up, while a script still connects to its database, no server listens.
    NO_SERVER_CASES = [
        (signal.SIGTERM, "sleep(2)", "net_signal called with code 15\n"),
        (signal.SIGINT, "while not net_StopRequested() do sleep(1) end", "net_signal called with code 2\n"),
    ]

    def test_a_signal_with_no_server_listening_only_prints(self):
        for outside_signal, waiting, printed in self.NO_SERVER_CASES:
            with self.subTest(signal=outside_signal.name):
                with self.start_script("""
                    io.stderr:write("ready\\n")
                    %s
                    io.stderr:write("end\\n")
                """ % waiting) as running:
                    running.wait_for_stderr("ready")
                    running.process.send_signal(outside_signal)
                    result = running.result()
                self.assertEqual((result.returncode, result.stderr), (0, "ready\n" + printed + "end\n"))


class StopRequestedTest(ScriptTestCase):
    # (what happens, what net_StopRequested says after it)
    CASES = [
        ("", "false"),
        ("raise(23) raise(8 - 8)", "false"),
        ("raise(SIGTERM)", "true"),
        ("raise(SIGABRT)", "true"),
    ]

    def test_says_whether_a_stop_was_requested(self):
        for calls, seen in self.CASES:
            with self.subTest(calls=calls):
                result = self.run_script(calls + " print(net_StopRequested())")
                self.assertEqual((result.returncode, result.stdout), (0, seen + "\n"), result)


class ProcessFunctionTest(ScriptTestCase):
    def test_results(self):
        result = self.run_script("""
            print(waitpid(1234), waitpid(1, 2), waitpid() == waitpid)
            print(select("#", detach()), select("#", bsystem("echo ran >&2")), select("#", system("exit 3")))
            print(SIGINT, SIGTERM, SIGABRT)
        """)
        self.assertEqual(result.stdout, "1234\t2\ttrue\n0\t0\t0\n2\t15\t22\n")
        self.assertEqual(result.stderr, "")

    def test_system_releases_the_lock_while_the_command_runs(self):
        result = self.run_script("""
            create_thread(function() io.stderr:write("thread ran\\n") end)
            system("sleep 1; echo command done >&2")
            io.stderr:write("system returned\\n")
        """)
        self.assertEqual(result.stderr, "thread ran\ncommand done\nsystem returned\n")

    def test_commands_inherit_no_socket(self):
        port = free_port()
        result = self.run_script("""
            net_Server(0, %d, 1)
            sleep(1)
            local connecting = net_Connect("127.0.0.1", %d, 1)
            system("ls /proc/self/fd >&2")
        """ % (port, free_port()))
        self.assertEqual(result.stderr.split(), ["0", "1", "2", "3"])

    def test_commands_run_with_signals_unblocked(self):
        result = self.run_script("""
            system("kill -INT $$; echo survived >&2")
            io.stderr:write("system returned\\n")
        """)
        self.assertEqual(result.stderr, "system returned\n")


if __name__ == "__main__":
    unittest.main()
