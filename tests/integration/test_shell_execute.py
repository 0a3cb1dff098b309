"""ShellExecute starts programs directly and hands documents to xdg-open; no
shell ever reads the texts."""
import os
import stat
import unittest

from harness import ScriptTestCase, private_executable, run, wait_until

# Writes its working directory and then each argument on a line of `log`.
RECORDER = '''#!/bin/sh
{ pwd; for a in "$@"; do printf '[%%s]\\n' "$a"; done; } > "%s.tmp" && mv "%s.tmp" "%s"
'''


class ShellExecute(ScriptTestCase):
    def setUp(self):
        super().setUp()
        self.bin = os.path.join(self.directory, "bin")
        self.work = os.path.join(self.directory, "work dir")
        os.mkdir(self.bin)
        os.mkdir(self.work)
        self.env = dict(os.environ, PATH=self.bin + ":" + os.environ["PATH"])

    def recorder(self, path, log):
        with open(path, "w") as program:
            program.write(RECORDER % (log, log, log))
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def shell_execute(self, arguments, log):
        result = self.run_script('ShellExecute(%s) print("returned")' % arguments, env=self.env)
        self.assertEqual((result.stdout, result.stderr), ("returned\n", ""), result)
        wait_until(lambda: os.path.exists(log), what=log)
        with open(log) as recorded:
            return recorded.read().splitlines()

    def test_programs_get_their_parameters_split_in_their_directory(self):
        program = os.path.join(self.bin, "program")
        self.recorder(program, os.path.join(self.directory, "log"))
        parameters = r'one "two three" a\\\"b c\\d "" $HOME;touch` x'
        split = ["[one]", "[two three]", '[a\\"b]', r"[c\\d]", "[]", "[$HOME;touch`]", "[x]"]
        for how, operation, file in [("path", '"open"', program), ("search path", "nil", "program"),
                                     ("explore", '"explore"', program)]:
            with self.subTest(how=how):
                log = os.path.join(self.directory, "log")
                if os.path.exists(log):
                    os.remove(log)
                recorded = self.shell_execute("nil, %s, %r, %r, %r, 1" % (
                    operation, file, parameters, self.work), log)
                self.assertEqual(recorded, [self.work] + split)

    def test_a_program_found_in_a_relative_directory_runs_there(self):
        log = os.path.join(self.directory, "log")
        self.recorder(os.path.join(self.work, "tool"), log)
        # The working directory is the executable's: a copy here makes it ours.
        result = run([self.script('ShellExecute(nil, "open", "tool", \'x "y z"\', "work dir", 1)')],
                     exe=private_executable(self.directory), env=self.env)
        self.assertEqual((result.stdout, result.stderr), ("", ""), result)
        wait_until(lambda: os.path.exists(log), what=log)
        with open(log) as recorded:
            self.assertEqual(recorded.read().splitlines(), [self.work, "[x]", "[y z]"])

    def test_documents_and_addresses_go_to_xdg_open_as_one_argument(self):
        log = os.path.join(self.directory, "log")
        self.recorder(os.path.join(self.bin, "xdg-open"), log)
        for file, handed in [("notes; rm -rf x.txt", "notes; rm -rf x.txt"),
                             ("https://localhost/a b?c=$d", "https://localhost/a b?c=$d"),
                             ("-option.txt", "./-option.txt")]:
            with self.subTest(file=file):
                if os.path.exists(log):
                    os.remove(log)
                recorded = self.shell_execute("nil, nil, %r, 'ignored parameters', %r" % (
                    file, self.work), log)
                self.assertEqual(recorded, [self.work, "[%s]" % handed])


if __name__ == "__main__":
    unittest.main()
