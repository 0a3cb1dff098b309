"""The console and the shell on Windows' own calls, under Wine."""
import os
import unittest

from harness import (PORT, FrameClient, ScriptTestCase, free_port, private_executable, run, wait_listening,
                     wait_until, windows_only)


@windows_only("Windows' console and shell")
class ConsoleAndShell(ScriptTestCase):
    def setUp(self):
        super().setUp()
        self.exe = private_executable(self.directory)

    def read(self, name):
        with open(os.path.join(self.directory, name)) as written:
            return written.read()

    def test_alloc_console_takes_the_streams_and_free_console_sends_them_to_stdout_txt(self):
        # Started with its output piped, the program has no console; once it
        # opens one, what it prints goes there rather than to the pipe.
        result = run([self.script('''
            local before = HasConsole()
            AllocConsole("vokserver console")
            local opened = HasConsole()
            print("shown on the console")
            FreeConsole(1)
            print(before, opened, HasConsole())
            io.stderr:write("error line\\n")
        ''')], exe=self.exe)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""), result)
        self.assertEqual(self.read("stdout.txt"), "0\t1\t0\nerror line\n")

    def test_shell_execute_starts_a_program_with_its_arguments(self):
        self.script('''
            local log = io.open(EXEDIR .. "arguments.tmp", "w")
            for i = 1, table.getn(arg) do log:write(arg[i], "\\n") end
            log:close()
            os.rename(EXEDIR .. "arguments.tmp", EXEDIR .. "arguments.log")
        ''', name="record.lua")
        result = run([self.script('''
            ShellExecute(nil, "open", EXEDIR .. "vokserver.exe", 'record.lua -x "two words" a\\\\"b', EXEDIR, 1)
            print("returned")
        ''')], exe=self.exe)
        self.assertEqual((result.stdout, result.stderr), ("returned\n", ""), result)
        log = os.path.join(self.directory, "arguments.log")
        wait_until(lambda: os.path.exists(log), what=log)
        self.assertEqual(self.read("arguments.log").splitlines(), ["record.lua", "-x", "two words", 'a"b'])

    def test_a_program_started_to_take_ctrl_c_ends_when_the_test_kills_it(self):
        # Such a program runs under a console of its own, as the child of the
        # process the test holds; a kill of that one must not leave it serving.
        port = free_port()
        running = self.start_script(PORT + """
            function OnConnect(s) net_Recv(s) end
            net_Server(2, port)
        """, args=["-%d" % port], ctrl_c=True)
        wait_listening(port)
        with running, FrameClient(port) as client:
            running.process.kill()
            running.process.wait()
            self.assertTrue(client.wait_closed(), "the program still holds the connection")


if __name__ == "__main__":
    unittest.main()
