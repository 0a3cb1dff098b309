"""Start-up: which script runs, the globals it sees, how failures are reported."""
import os
import shutil
import unittest

from harness import ScriptTestCase, VOKSERVER, run

SHOW_ME = 'print("ran " .. SCRIPT_NAME)'


class ScriptChoice(ScriptTestCase):
    def setUp(self):
        super().setUp()
        # A private copy of the executable, so its own directory holds the default script.
        self.exe = os.path.join(self.directory, "vokserver")
        shutil.copy(VOKSERVER, self.exe)
        for name in ("vokserver.lua", "first.lua", "second.lua", "other.lua"):
            self.script('SCRIPT_NAME = "%s"\n%s\n' % (name, SHOW_ME), name)

    def test_last_plain_argument_before_the_first_option_wins(self):
        cases = [
            ([], "vokserver.lua"),
            (["first.lua", "second.lua"], "second.lua"),
            (["-v", "other.lua"], "vokserver.lua"),
            (["other.lua", "-v", "second.lua"], "other.lua"),
            (["first.lua", "-x", "-y"], "first.lua"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = run(args, argv0=self.exe, cwd="/", exe=self.exe)
                self.assertEqual(result.stdout, "ran %s\n" % expected, result)
                self.assertEqual(result.stderr, "")
                self.assertEqual(result.returncode, 0)

    def test_arg_holds_every_argument_and_nothing_else(self):
        self.script('''
            local keys = {}
            for k, v in pairs(arg) do table.insert(keys, k .. "=" .. v) end
            table.sort(keys)
            print(table.concat(keys, " "))
        ''', "show_args.lua")
        result = run(["show_args.lua", "-v", "x y", "later.lua"], argv0=self.exe, exe=self.exe)
        self.assertEqual(result.stdout, "0=%s 1=show_args.lua 2=-v 3=x y 4=later.lua\n" % self.exe)

    def test_exedir_and_script_path_for_each_way_of_starting(self):
        self.script('print(EXEDIR)', "show_exedir.lua")
        parent = os.path.dirname(self.directory)
        relative = os.path.join(os.path.basename(self.directory), "vokserver")
        cases = [
            ("bare name", "vokserver", "/", ""),
            ("absolute path", self.exe, "/", self.directory + "/"),
            ("relative path", relative, parent, self.directory + "/"),
            ("dot relative path", "./" + relative, parent, self.directory + "/"),
        ]
        for label, argv0, cwd, exedir in cases:
            with self.subTest(label):
                result = run(["show_exedir.lua"], argv0=argv0, cwd=cwd, exe=self.exe)
                self.assertEqual(result.stdout, exedir + "\n", result)

    def test_modules_are_found_beside_the_script(self):
        elsewhere = os.path.join(self.directory, "job")
        os.mkdir(elsewhere)
        with open(os.path.join(elsewhere, "beside.lua"), "w") as module:
            module.write('return "found beside"')
        with open(os.path.join(elsewhere, "main.lua"), "w") as script:
            script.write('print(require("beside"))')
        for label, script in [("absolute", os.path.join(elsewhere, "main.lua")), ("relative to EXEDIR", "job/main.lua")]:
            with self.subTest(label):
                result = run([script], argv0=self.exe, cwd="/", exe=self.exe)
                self.assertEqual(result.stdout, "found beside\n", result)

    def test_working_directory_is_the_executables(self):
        with open(os.path.join(self.directory, "marker.txt"), "w") as marker:
            marker.write("found")
        self.script('print(io.open("marker.txt"):read("*a"))', "read_marker.lua")
        result = run([os.path.join(self.directory, "read_marker.lua")], argv0=self.exe, cwd="/", exe=self.exe)
        self.assertEqual(result.stdout, "found\n", result)

    def test_missing_default_script(self):
        os.remove(os.path.join(self.directory, "vokserver.lua"))
        for argv0, path in (("vokserver", "vokserver.lua"),
                            (self.exe, os.path.join(self.directory, "vokserver.lua"))):
            with self.subTest(argv0=argv0):
                result = run([], argv0=argv0, cwd="/", exe=self.exe)
                self.assertEqual(result.stderr,
                                 "cannot read %s: No such file or directory\n" % path)
                self.assertEqual(result.returncode, 0)


class Globals(ScriptTestCase):
    def test_host_globals(self):
        result = self.run_script('''
            print(WIN32, type(WIN32), VOKversion)
            print(type(OnPrint), select("#", OnPrint("x")))
            print(type(loadlib), type(require), debug)
            print(pcall(table.setn, {}, 3))
            print(type(sleep), type(create_thread), type(schedule_thread))
            print(type(SemaCreate), type(SemaDelete), type(SemaWait), type(SemaSignal))
        ''')
        self.assertEqual(result.stdout.splitlines(), [
            "1\tnumber\t3.5.0",
            "function\t0",
            "function\tfunction\tnil",
            "true",
            "function\tfunction\tfunction",
            "function\tfunction\tfunction\tfunction",
        ], result)


class Failures(ScriptTestCase):
    def test_failures_are_reported_and_exit_code_stays_zero(self):
        # (label, source, what standard error shows, what _ALERT receives or None
        # when the failure comes before _ALERT can be defined)
        cases = [
            ("syntax error", "x = = 1\n", r"script\.lua:1: unexpected symbol near '='", None),
            ("run-time error", "\nerror('bad thing')\n", r"script\.lua:2: bad thing",
             r"script\.lua:2: bad thing"),
            ("error without text", "error({})\n", r"\(error object is a table value\)",
             r"table: 0x[0-9a-f]+"),
        ]
        alert = 'function _ALERT(m) print("ALERT: " .. tostring(m)) end '
        for label, source, stderr_message, alert_message in cases:
            with self.subTest(label):
                result = self.run_script(source)
                self.assertRegex(result.stderr, "^.*" + stderr_message + "\n$")
                self.assertEqual((result.stdout, result.returncode), ("", 0))
            with self.subTest(label, alert=True):
                result = self.run_script(alert + source)
                self.assertEqual(result.returncode, 0)
                if alert_message:
                    self.assertRegex(result.stdout, "^ALERT: .*" + alert_message + "\n$")
                    self.assertEqual(result.stderr, "")
                else:
                    self.assertRegex(result.stderr, "^.*" + stderr_message + "\n$")

    def test_failing_alert_still_reports_on_standard_error(self):
        result = self.run_script('function _ALERT(m) error("alert broke") end\nerror("first")\n')
        self.assertIn("alert broke", result.stderr)
        self.assertEqual(result.returncode, 0)

    def test_unreadable_script(self):
        result = run([self.directory])
        self.assertEqual(result.stderr, "cannot read %s: Is a directory\n" % self.directory)
        self.assertEqual(result.returncode, 0)

    def test_os_exit_ends_at_once_with_its_code(self):
        result = self.run_script('print("before")\nos.exit(3)\nprint("after")\n')
        self.assertEqual((result.returncode, result.stdout), (3, "before\n"))

    def test_shebang_line_is_skipped_and_line_numbers_kept(self):
        # First lines shorter and longer than one read of the file (8 KiB), and one
        # whose newline is the first byte of the second read.
        for first_line in ("#!/usr/bin/env vokserver", "#" + "x = 1 " * 4000, "#" + "y" * 8191):
            with self.subTest(length=len(first_line)):
                result = self.run_script(first_line + '\nprint("ok")\nerror("x")\n')
                self.assertEqual(result.stdout, "ok\n", result)
                self.assertIn("script.lua:3: x", result.stderr)


if __name__ == "__main__":
    unittest.main()
