"""Script threads take turns at the interpreter lock; semaphores let them wait."""
import re
import unittest

from harness import PAUSE_COMMAND, ScriptTestCase


class ThreadStart(ScriptTestCase):
    def test_a_new_thread_runs_only_when_the_creator_releases_the_lock(self):
        for release in ("sleep(0)", "sleep()", "schedule_thread()", 'os.execute("%s")' % PAUSE_COMMAND,
                        'io.popen("%s"):close()' % PAUSE_COMMAND,
                        "local s = SemaCreate(0, 1); create_thread(function() SemaSignal(s) end); SemaWait(s)"):
            with self.subTest(release=release):
                result = self.run_script('''
                    print(select("#", create_thread(function() print("thread") end)))
                    print("creator before release")
                    %s
                    print("creator after release")
                ''' % release)
                self.assertEqual(result.stdout.splitlines(), [
                    "0", "creator before release", "thread", "creator after release"], result)
                self.assertEqual(result.stderr, "")

    def test_the_collector_closing_a_command_file_keeps_the_lock(self):
        # A finalizer runs inside an allocation of whatever function holds the lock.
        result = self.run_script('''
            local forgotten = io.popen("%s")
            create_thread(function() print("thread") end)
            forgotten = nil
            collectgarbage()
            print("collected")
            sleep(0)
        ''' % PAUSE_COMMAND)
        self.assertEqual(result.stdout.splitlines(), ["collected", "thread"], result)

    def test_thread_created_as_the_last_statement_never_runs(self):
        result = self.run_script('create_thread(function() print("thread") end)\n')
        self.assertEqual((result.stdout, result.stderr, result.returncode), ("", "", 0))

    def test_threads_share_globals_and_alternate_at_schedule_thread(self):
        result = self.run_script('''
            log = {}
            local done = SemaCreate(0, 2)
            for _, name in ipairs({"a", "b"}) do
                create_thread(function()
                    for i = 1, 3 do table.insert(log, name .. i); schedule_thread() end
                    SemaSignal(done)
                end)
            end
            SemaWait(done); SemaWait(done)
            print(table.concat(log, " "))
        ''')
        self.assertEqual(result.stdout, "a1 b1 a2 b2 a3 b3\n", result)

    def test_a_thread_can_start_threads(self):
        result = self.run_script('''
            local done = SemaCreate(0, 1)
            create_thread(function()
                create_thread(function() print("grandchild"); SemaSignal(done) end)
            end)
            SemaWait(done)
        ''')
        self.assertEqual(result.stdout, "grandchild\n", result)


class ThreadEnd(ScriptTestCase):
    def test_error_lines(self):
        cases = [
            ("error with text", "function() error('boom') end",
             r"lua_thread error : '.*script\.lua:\d+: boom'"),
            ("nil function", "nil", r"lua_thread error : 'attempt to call a nil value'"),
            ("number", "42", r"lua_thread error : 'attempt to call a number value'"),
            ("error object without text", "function() error({}) end",
             r"lua_thread error : '\(error object is a table value\)'"),
            ("yield", "function() coroutine.yield(); print('resumed') end", None),
            ("yield from a nested function", "function() (function() coroutine.yield() end)(); print('x') end", None),
        ]
        for label, function, line in cases:
            with self.subTest(label):
                result = self.run_script('''
                    create_thread(%s)
                    sleep(0)
                    print("script goes on")
                ''' % function)
                self.assertEqual(result.stdout, "script goes on\n", result)
                if line:
                    self.assertRegex(result.stderr, "^" + line + "\n$")
                else:
                    self.assertEqual(result.stderr, "")

    def test_other_threads_go_on_after_one_fails(self):
        result = self.run_script('''
            local done = SemaCreate(0, 1)
            create_thread(function() error("first fails") end)
            create_thread(function() print("second runs"); SemaSignal(done) end)
            SemaWait(done)
            print("main done")
        ''')
        self.assertEqual(result.stdout, "second runs\nmain done\n", result)
        self.assertEqual(len(result.stderr.splitlines()), 1)


class Semaphores(ScriptTestCase):
    def test_creation(self):
        result = self.run_script('''
            for _, counts in ipairs({{0, 1}, {3, 5}, {1}, {2, 1}, {-1, 1}, {0, 0}}) do
                print(type((SemaCreate(counts[1], counts[2]))))
            end
        ''')
        self.assertEqual(result.stdout.split(), [
            "userdata", "userdata", "nil", "nil", "nil", "nil"], result)

    def test_wait_blocks_until_another_thread_signals(self):
        result = self.run_script('''
            local s = SemaCreate(0, 1)
            create_thread(function() print("signaller runs"); SemaSignal(s) end)
            SemaWait(s)
            print("wait returned")
        ''')
        self.assertEqual(result.stdout, "signaller runs\nwait returned\n", result)

    def test_count_stops_at_the_maximum(self):
        # Two signals on a maximum of 1 leave one count: the second wait blocks
        # until the thread signals again.
        result = self.run_script('''
            local s = SemaCreate(0, 1)
            SemaSignal(s); SemaSignal(s)
            SemaWait(s)
            print("first wait")
            create_thread(function() print("thread signals"); SemaSignal(s) end)
            SemaWait(s)
            print("second wait")
        ''')
        self.assertEqual(result.stdout.splitlines(),
                         ["first wait", "thread signals", "second wait"], result)

    def test_bad_handles_do_nothing(self):
        result = self.run_script('''
            local deleted = SemaCreate(1, 1)
            SemaDelete(deleted)
            local bad = {nil, 0, "x", {}, deleted, io.stdout}
            for i = 1, 6 do
                for _, f in ipairs({SemaWait, SemaSignal, SemaDelete}) do
                    io.write(select("#", f(bad[i])), " ")
                end
            end
            print("survived")
        ''')
        self.assertEqual(result.stdout.split(), ["0"] * 18 + ["survived"], result)

    def test_delete_releases_a_waiting_thread(self):
        result = self.run_script('''
            local s = SemaCreate(0, 1)
            local done = SemaCreate(0, 1)
            create_thread(function() SemaWait(s); print("waiter released"); SemaSignal(done) end)
            sleep(0)
            SemaDelete(s)
            SemaWait(done)
        ''')
        self.assertEqual(result.stdout, "waiter released\n", result)


if __name__ == "__main__":
    unittest.main()
