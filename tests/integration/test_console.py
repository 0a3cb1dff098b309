"""The terminal as the program's console: adopting it, opening it, leaving it."""
import os
import signal
import unittest

from harness import ScriptTestCase, private_executable, run, run_in_terminal


class ConsoleTestCase(ScriptTestCase):
    def setUp(self):
        super().setUp()
        self.exe = private_executable(self.directory)

    def in_directory(self, name):
        return os.path.join(self.directory, name)

    def run_detached(self, source):
        """Runs a script in a session of its own, with no terminal at all."""
        return run([self.script(source)], exe=self.exe, start_new_session=True)


class HasConsole(ConsoleTestCase):
    def test_started_from_a_terminal_or_without_one(self):
        script = self.script('print("has console", HasConsole(), select("#", HasConsole(1, 2)))')
        code, shown = run_in_terminal([script], exe=self.exe)
        self.assertEqual((code, shown), (0, "has console\t1\t1\n"))
        result = self.run_detached('print("has console", HasConsole())')
        self.assertEqual(result.stdout, "has console\t0\n", result)

    def test_streams_keep_what_the_parent_gave_them(self):
        log = self.in_directory("log")
        script = self.script('print("to the log", HasConsole()) io.stdout:flush() io.stderr:write("error too\\n")')
        code, shown = run_in_terminal([script], exe=self.exe, stdout_file=log)
        self.assertEqual((code, shown), (0, ""))
        with open(log) as written:
            self.assertEqual(written.read(), "to the log\t1\nerror too\n")

    def test_windows_numbers(self):
        result = self.run_detached('''
            for _, name in ipairs({"SERVICE_CONTROL_SHUTDOWN", "SERVICE_CONTROL_STOP",
                "SERVICE_RUNNING", "SERVICE_STOP_PENDING", "SERVICE_STOPPED",
                "WM_WTSSESSION_CHANGE", "WTS_SESSION_LOGON", "WTS_SESSION_LOGOFF"}) do
              io.write(name, "=", _G[name], " ")
            end
        ''')
        self.assertEqual(result.stdout.split(), [
            "SERVICE_CONTROL_SHUTDOWN=5", "SERVICE_CONTROL_STOP=1", "SERVICE_RUNNING=4",
            "SERVICE_STOP_PENDING=3", "SERVICE_STOPPED=1", "WM_WTSSESSION_CHANGE=689",
            "WTS_SESSION_LOGON=5", "WTS_SESSION_LOGOFF=6"], result)


class ControlEvents(ScriptTestCase):
    def test_after_leaving_the_terminal_a_hang_up_is_ignored(self):
        with self.start_script("""
            FreeConsole()
            io.stderr:write("left\\n")
            sleep(2)
            io.stderr:write("still running\\n")
        """) as running:
            running.wait_for_stderr("left")
            running.process.send_signal(signal.SIGHUP)
            result = running.result(timeout=10)
        self.assertEqual((result.returncode, result.stderr), (0, "left\nstill running\n"))


class FreeConsole(ConsoleTestCase):
    def test_without_redirection_no_file_is_created(self):
        for argument in ("", "0", "true", "nil", "'0'"):
            with self.subTest(argument=argument):
                result = self.run_detached(
                    'FreeConsole(%s) print("after", HasConsole())' % argument)
                self.assertEqual(result.stdout, "after\t0\n", result)
                self.assertFalse(os.path.exists(self.in_directory("stdout.txt")))

    def test_redirection_appends_both_streams_to_stdout_txt(self):
        for argument in ("1", "'2'", "0/0"):
            with self.subTest(argument=argument):
                if os.path.exists(self.in_directory("stdout.txt")):
                    os.remove(self.in_directory("stdout.txt"))
                result = self.run_detached('''
                    print("before")
                    FreeConsole(%s)
                    print("first") io.stdout:flush()
                    io.stderr:write("diagnostic\\n")
                    FreeConsole(1)
                    print("second")
                ''' % argument)
                self.assertEqual((result.stdout, result.stderr), ("before\n", ""), result)
                with open(self.in_directory("stdout.txt")) as written:
                    self.assertEqual(written.read(), "first\ndiagnostic\nsecond\n")

    def test_unopenable_redirection_file_is_reported_and_output_kept(self):
        os.mkdir(self.in_directory("stdout.txt"))
        result = self.run_detached('FreeConsole(1) print("still here")')
        self.assertEqual(result.stdout, "still here\n", result)
        self.assertEqual(result.stderr,
                         "FreeConsole: cannot open stdout.txt: Is a directory\n")

    def test_leaving_the_terminal(self):
        script = self.script('''
            print("on the terminal")
            FreeConsole()
            print("gone")
            local marker = io.open("alive", "w") marker:write("alive") marker:close()
        ''')
        code, shown = run_in_terminal([script], exe=self.exe)
        self.assertEqual((code, shown), (0, "on the terminal\n"))
        with open(self.in_directory("alive")) as marker:
            self.assertEqual(marker.read(), "alive")


class AllocConsole(ConsoleTestCase):
    def test_titles_the_terminal_and_sets_the_flag(self):
        script = self.script('''
            FreeConsole(0)
            AllocConsole("t")
            AllocConsole("a\\027]0;evil\\007b")
            print("attached", HasConsole())
        ''')
        code, shown = run_in_terminal([script], exe=self.exe)
        self.assertEqual(code, 0)
        self.assertEqual(shown, "")  # FreeConsole left the terminal for good

        script = self.script('''
            AllocConsole("t")
            AllocConsole("a\\027]0;evil\\007b")
            print("attached", HasConsole())
        ''')
        code, shown = run_in_terminal([script], exe=self.exe)
        self.assertEqual((code, shown), (0, "\033]0;t\007\033]0;a]0;evilb\007attached\t1\n"))

    def test_without_a_terminal_the_streams_stay(self):
        result = self.run_detached('AllocConsole("title") print("attached", HasConsole())')
        self.assertEqual(result.stdout, "attached\t1\n", result)


if __name__ == "__main__":
    unittest.main()
